// Parses a JSON file into the program's JSON document and prints it again,
// sorted keys indented by four: the work of a listing printed as JSON.
// With --rss, prints the peak resident size in KiB on standard error.
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "base/json/write.h"

using namespace ombrix::json;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: json_reprint FILE [--rss]\n");
    return 2;
  }
  std::string buf;
  {
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 1;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    buf.reserve(static_cast<std::size_t>(size) + 64);
    {
      // As the REST client does for a large body: huge pages for fresh memory.
      constexpr std::uintptr_t kHuge = 2u << 20;
      auto b = (reinterpret_cast<std::uintptr_t>(buf.data()) + kHuge - 1) & ~(kHuge - 1);
      auto e = (reinterpret_cast<std::uintptr_t>(buf.data()) + buf.capacity()) & ~(kHuge - 1);
      if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
    }
    buf.resize(static_cast<std::size_t>(size));
    std::size_t got = std::fread(buf.data(), 1, buf.size(), f);
    std::fclose(f);
    buf.resize(got);
  }
  // The document takes the text over: strings are views into it.
  auto v = Parse(std::move(buf));
  if (!v) {
    std::fprintf(stderr, "%s\n", v.error().c_str());
    return 1;
  }
  WriteStream(*v, {.indent = "    "},
              [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
  std::fputc('\n', stdout);
  if (argc > 2 && std::strcmp(argv[2], "--rss") == 0) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::fprintf(stderr, "%ld\n", ru.ru_maxrss);
  }
  return 0;
}
