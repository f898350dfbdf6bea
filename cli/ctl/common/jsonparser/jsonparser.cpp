/*
 * Column widths and exact integer text for formatted command output, read from a parsed JSON
 * document through json::Node.
 */
#include "cli/ctl/common/jsonparser/jsonparser.h"

#include <algorithm>

namespace ombrix::jsonparser {

// Widths are byte lengths, not characters: in the test, the two-character text "中文" measures 6 and
// sets the width.
std::size_t GetTheMaxSizeOfAttr(json::Node doc, std::string_view key) {
  if (!doc.IsArray()) return 0;
  std::size_t widest = 0;
  for (json::Node item : doc.Items()) widest = std::max(widest, item.Get(key).AsString().size());
  return std::max(widest, key.size());
}

std::optional<std::string_view> IntegerText(json::Node v) {
  std::string_view t = v.NumberTextOf();
  if (t.empty()) return std::nullopt;
  for (char c : t) {
    // Any fraction or exponent marker rules the text out, even for 12.0, whose value is whole.
    if (c == '.' || c == 'e' || c == 'E') return std::nullopt;
  }
  if (t == "-0") return "0";  // no integer of its own
  return t;
}

std::string IntegerOrZero(json::Node v) {
  if (auto t = IntegerText(v)) return std::string(*t);
  return std::to_string(v.AsInt());
}

}  // namespace ombrix::jsonparser
