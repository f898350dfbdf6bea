// Coloured warning and error lines.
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

#include "base/command/pad.h"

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

// Padding by characters lives with the command frame, below the libraries
// that print lists too.
using command::CharCount;
using command::PadLeft;
using command::PadRight;

}  // namespace ombrix::printutil
