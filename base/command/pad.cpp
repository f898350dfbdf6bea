/*
 * Counts UTF-8 code points by stepping over sequences whose length comes from the lead byte, then
 * pads with blanks up to a width counted in those characters.
 */
#include "base/command/pad.h"

namespace ombrix::command {

std::size_t CharCount(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // 110xxxxx gives 2, 1110xxxx 3, 11110xxx 4; a stray continuation byte or 0xF8 and up counts
    // alone.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    bool valid = len <= text.size() - i;
    for (std::size_t k = 1; valid && k < len; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    // A cut-off or broken sequence advances one byte, so "\xC3A" counts as two.
    i += valid ? len : 1;
    ++n;
  }
  return n;
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t n = CharCount(text);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string PadLeft(std::string_view text, std::size_t width) {
  std::size_t n = CharCount(text);
  std::string out;
  if (n < width) out.assign(width - n, ' ');
  out.append(text);
  return out;
}

}  // namespace ombrix::command
