// The YAML bridge: any text reads or fails cleanly; what reads is written
// as YAML again, and that text reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/document.h"
#include "base/json/write.h"
#include "cli/ctl/common/yaml.h"

using namespace ombrix;

namespace {

// The JSON text of a value, with bytes that are not UTF-8 already replaced
// (the writer escapes them as U+FFFD; the YAML emitter writes U+FFFD).
std::string canonical(const json::Value& v) {
  auto again = json::ParseValue(json::Write(v));
  if (!again) std::abort();
  return json::Write(*again);
}

// Whether the text is UTF-8 throughout (no overlongs, surrogates or values
// past U+10FFFF).
bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto x = static_cast<unsigned char>(s[i + k]);
      if ((x & 0xC0) != 0x80) return false;
      c = c << 6 | (x & 0x3F);
    }
    if ((n == 3 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) || (n == 4 && (c < 0x10000 || c > 0x10FFFF))) {
      return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = common::YAMLToJSON(text);
  if (!v) return 0;
  std::string yaml = common::JSONToYAML(*v);
  auto back = common::YAMLToJSON(yaml);
  if (!back) std::abort();
  if (canonical(*back) == canonical(*v)) return 0;
  // Bytes that are not UTF-8 are written as U+FFFD, so two keys that differ
  // only there become one; what was read back must then come back exactly.
  if (validUTF8(text)) std::abort();
  auto again = common::YAMLToJSON(common::JSONToYAML(*back));
  if (!again || canonical(*again) != canonical(*back)) std::abort();
  return 0;
}
