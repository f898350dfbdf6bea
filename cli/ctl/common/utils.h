// Small text tests of package common.
#pragma once

#include <string_view>

namespace ombrix::common {

// True when at least one character of `text` is in the CJK class: U+4E00 to
// U+9FA5, the punctuation 。？！，、；：“”‘’（）《》【】 and the ASCII
// characters "(", ")", "|" and "~". False for the empty text.
bool IsChineseChar(std::string_view text);

}  // namespace ombrix::common
