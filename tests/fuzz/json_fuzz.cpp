// The JSON document: any text parses or fails cleanly; what parses writes
// out, and the written text parses to the same written text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json/document.h"
#include "base/json/write.h"

using namespace ombrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (auto mode : {json::ParseMode::first, json::ParseMode::whole}) {
    auto doc = json::Parse(std::string_view(text), mode);
    if (!doc) continue;
    std::string once = json::Write(doc->Root());
    auto again = json::Parse(std::string_view(once), json::ParseMode::whole);
    if (!again) std::abort();
    if (json::Write(again->Root()) != once) std::abort();
    (void)json::Write(doc->Root().ToValue(), json::WriteOptions{.indent = "  "});
  }
  auto value = json::ParseValue(std::string_view(text));
  if (value) (void)json::Write(*value);
  return 0;
}
