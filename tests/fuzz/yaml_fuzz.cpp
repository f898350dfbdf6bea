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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = common::YAMLToJSON(text);
  if (!v) return 0;
  std::string yaml = common::JSONToYAML(*v);
  auto back = common::YAMLToJSON(yaml);
  if (!back) std::abort();
  if (canonical(*back) != canonical(*v)) std::abort();
  return 0;
}
