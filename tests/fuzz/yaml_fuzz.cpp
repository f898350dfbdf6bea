// The YAML bridge: any text reads or fails cleanly; what reads is written
// as YAML again, and that text reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/write.h"
#include "cli/ctl/common/yaml.h"

using namespace ombrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = common::YAMLToJSON(text);
  if (!v) return 0;
  std::string yaml = common::JSONToYAML(*v);
  auto back = common::YAMLToJSON(yaml);
  if (!back) std::abort();
  if (json::Write(*back) != json::Write(*v)) std::abort();
  return 0;
}
