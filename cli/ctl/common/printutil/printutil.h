// Coloured warning and error lines, and padding by characters.
//
// Each coloured line goes to standard output: ESC "[0;0;<colour>m", the
// text, ESC "[0m", a line feed. Yellow (33) for "WARNING: ", red (31) for
// "ERROR: ".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace ombrix::printutil {

inline constexpr int kYellow = 33;
inline constexpr int kRed = 31;

// The coloured form of `text` (no line feed), for a line or a table cell.
std::string ColorText(int colour, std::string_view text);

void WarnWithColor(std::string_view message);
void ErrorWithColor(std::string_view message);

// "WARNING: " / "ERROR: " and the formatted text. The values fill the
// format; texts from replies must be values, never the format.
template <typename... A>
void WarnfWithColor(fmt::format_string<A...> format, A&&... args) {
  WarnWithColor(fmt::format(format, std::forward<A>(args)...));
}
template <typename... A>
void ErrorfWithColor(fmt::format_string<A...> format, A&&... args) {
  ErrorWithColor(fmt::format(format, std::forward<A>(args)...));
}

// The number of characters (code points) of UTF-8 text; a byte that starts
// no valid sequence counts as one.
std::size_t CharCount(std::string_view text);
// `text` with blanks added at its end up to `width` characters (what a
// printf-style "%-*s" column means here); unchanged when already as wide.
std::string PadRight(std::string_view text, std::size_t width);
// The same with the blanks in front ("%*s").
std::string PadLeft(std::string_view text, std::size_t width);

}  // namespace ombrix::printutil
