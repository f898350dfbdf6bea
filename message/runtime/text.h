// The protobuf text form of records: the compact one-line form (`String`)
// and the multi-line form printed by the diagnostics.
//
// Compact: `name:value ` per field, nested records as `name:<...> `.
// Multi-line: `name: value` per line, nested records as `name: <` ... `>`,
// two spaces of indent per level. Unknown fields follow the known ones, each
// as its field number and value; the multi-line form puts
// "/* N unknown bytes */" before them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ombrix::proto {

using EnumNames = std::unordered_map<int32_t, std::string_view>;
using EnumValues = std::unordered_map<std::string_view, int32_t>;

enum class TextStyle { compact, multiline };

class TextWriter {
 public:
  explicit TextWriter(TextStyle style) : style_(style) {}

  void Int(std::string_view name, int64_t v);
  void Uint(std::string_view name, uint64_t v);
  void Bool(std::string_view name, bool v);
  void Float(std::string_view name, float v);
  void Double(std::string_view name, double v);
  void Bytes(std::string_view name, std::string_view v);  // strings too
  void Enum(std::string_view name, int32_t v, const EnumNames& names);
  void BeginMessage(std::string_view name);
  void EndMessage();
  void Unknown(std::string_view bytes);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void Name(std::string_view name);
  void End();
  void Raw(std::string_view s) { out_.append(s); }

  TextStyle style_;
  int depth_ = 0;
  std::string out_;
};

// Text-form helpers, also used by the JSON and enum code.
std::string QuoteText(std::string_view bytes);  // "..." with text-form escapes
std::string FormatFloatText(double v, bool is_float);  // shortest, %g style
std::string EnumString(int32_t v, const EnumNames& names);  // name, or decimal

}  // namespace ombrix::proto
