#include "cli/ctl/common/yaml.h"

namespace ombrix::common {
// Interface stub; the implementation follows.
std::expected<jsonparser::Value, std::string> YAMLToJSON(std::string_view) {
  return std::unexpected("todo");
}
std::string JSONToYAML(const jsonparser::Value&) { return {}; }
std::expected<std::string, std::string> JSONTextToYAML(std::string_view) {
  return std::unexpected("todo");
}
std::string DataToYAML(const jsonparser::Value&) { return {}; }
std::expected<std::string, std::string> ReadFile(const std::string&) { return std::unexpected("todo"); }
std::expected<std::string, std::string> ReadStdin() { return std::unexpected("todo"); }
}  // namespace ombrix::common
