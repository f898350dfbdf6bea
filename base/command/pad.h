// Padding by characters: what a printf-style column width means for the
// tables and lists that print UTF-8 texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix::command {

// The number of characters (code points) of UTF-8 text; a byte that starts
// no valid sequence counts as one.
std::size_t CharCount(std::string_view text);
// `text` with blanks added at its end up to `width` characters (what a
// printf-style "%-*s" column means here); unchanged when already as wide.
std::string PadRight(std::string_view text, std::size_t width);
// The same with the blanks in front ("%*s").
std::string PadLeft(std::string_view text, std::size_t width);

}  // namespace ombrix::command
