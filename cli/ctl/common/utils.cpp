/*
 * Finds whether a text holds any character from a fixed set of CJK ideographs and punctuation plus
 * four ASCII characters. It decodes UTF-8 one code point at a time and stops at the first match.
 */
#include "cli/ctl/common/utils.h"

#include <cstdint>

namespace ombrix::common {
namespace {

// Decodes one code point at `i`; an invalid byte decodes as itself alone.
char32_t next(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length. "，" (EF BC 8C) has length 3: the mask keeps 0xF,
  // and the two continuation bytes make 0xFF0C.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len <= 1 || i + len > s.size()) {
    ++i;
    return len == 1 ? b : 0xFFFD;
  }
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    // A bad continuation byte advances only one byte, so the next byte is read again as a lead
    // byte.
    if ((cb & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  i += len;
  return c;
}

bool inClass(char32_t c) {
  if (c >= 0x4E00 && c <= 0x9FA5) return true;
  switch (c) {
    case 0x3002: case 0xFF1F: case 0xFF01: case 0xFF0C: case 0x3001: case 0xFF1B:
    case 0xFF1A: case 0x201C: case 0x201D: case 0x2018: case 0x2019: case 0xFF08:
    case 0xFF09: case 0x300A: case 0x300B: case 0x3010: case 0x3011:
    case U'(': case U')': case U'|': case U'~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsChineseChar(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (inClass(next(text, i))) return true;
  }
  return false;
}

}  // namespace ombrix::common
