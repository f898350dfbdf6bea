// The ingester road's value encoding: a reply datagram read as the debug
// client reads it (one message record), and as the texts and lists of texts
// its commands decode from the record's arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/libs/debug/debug.h"
#include "server/libs/gob/gob.h"

using namespace ombrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto m = debug::DecodeMessage(in)) {
    // What decodes encodes again and reads back the same.
    auto back = debug::DecodeMessage(debug::EncodeRequest(*m));
    if (!back || back->Module != m->Module || back->Operate != m->Operate || back->Result != m->Result ||
        back->Args != m->Args) {
      std::abort();
    }
  }
  {
    gob::Decoder d(in);
    std::string text;
    for (int i = 0; i < 64 && d.Decode(text); ++i) {
    }
  }
  {
    gob::Decoder d(in);
    std::vector<std::string> list;
    for (int i = 0; i < 64 && d.Decode(list); ++i) {
    }
  }
  if (auto t = gob::DecodeText(in)) {
    auto back = gob::DecodeText(gob::EncodeText(*t));
    if (!back || *back != *t) std::abort();
  }
  return 0;
}
