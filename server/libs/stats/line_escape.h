// The one escaper of line-protocol names, tag keys and tag values, shared by
// the statistics reporter and the flow-metrics tag writers.
//
// Interface
//   LineName       where the text stands: a measurement name (an equals sign
//                  needs no escape there) or a key or tag value.
//   EscapeLine     hands the escaped text to `put` in pieces.
//
// Outside text never breaks a line or a point: comma and blank (and, but in
// a measurement name, the equals sign) are escaped with a backslash; a line
// feed or carriage return becomes an escaped blank, since the protocol has no
// escape for a line break; and a text ending in a backslash gets an escaped
// blank after it. InfluxDB 1.x takes a separator as escaped whenever the byte
// before it is a backslash, pair or no pair, so doubling the last backslash
// would not help; the blank keeps the backslash and reads back as "\ ".
#pragma once

#include <string_view>

namespace ombrix::stats {

enum class LineName { measurement, key_or_value };

// `put` is called with string_view pieces, in order; nothing is allocated.
template <class Put>
void EscapeLine(std::string_view s, LineName where, Put&& put) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool lineBreak = c == '\n' || c == '\r';
    if (!lineBreak && c != ',' && c != ' ' && !(c == '=' && where == LineName::key_or_value)) continue;
    if (i > start) put(s.substr(start, i - start));
    put(lineBreak ? std::string_view("\\ ") : std::string_view("\\"));
    start = lineBreak ? i + 1 : i;
  }
  if (s.size() > start) put(s.substr(start));
  if (!s.empty() && s.back() == '\\') put(std::string_view("\\ "));
}

}  // namespace ombrix::stats
