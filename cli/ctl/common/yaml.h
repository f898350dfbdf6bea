// YAML through JSON: YAML documents are read into the JSON value, and JSON
// values are written as YAML.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/json/write.h"

namespace ombrix::common {

// Reads the first YAML document of `text` as a JSON value. Quoted scalars
// stay text; plain scalars resolve to null ("", "~", null), booleans
// (true/false, yes/no, on/off in their three casings), integers (decimal,
// 0x, 0o, underscores allowed) and floats; everything else is text. Mapping
// keys become text. An empty document is null. The error is the YAML
// reader's text.
std::expected<json::Value, std::string> YAMLToJSON(std::string_view text);

// Writes `v` as block YAML ending in a line feed, members in their order:
// null as "null", empty lists as "[]", empty objects as "{}", numbers as
// their text, strings quoted when they would read back as another kind,
// multi-line strings as literal blocks.
std::string JSONToYAML(const json::Value& v);

// JSON text to YAML text (the first value of `json`); the error is the JSON
// parser's.
std::expected<std::string, std::string> JSONTextToYAML(std::string_view json);

// What `list -o yaml` prints: `data` (null when missing) with keys sorted,
// as YAML.
std::string DataToYAML(json::Node data);
// The same text in pieces of about 64 KiB, so a large listing never sits in
// memory as a whole; PrintDataYAML writes them to standard output.
void WriteDataYAML(json::Node data, const std::function<void(std::string_view)>& sink);
void PrintDataYAML(json::Node data);

// Reads a whole file ("-" is not special) or all of standard input, with no
// line-length limit. Error: "open <path>: <reason>" or "read <path>: <reason>"
// ("open a.yaml: no such file or directory").
std::expected<std::string, std::string> ReadFile(const std::string& path);
std::expected<std::string, std::string> ReadStdin();

}  // namespace ombrix::common
