// Small text helpers of package common.
#pragma once

#include <string>
#include <string_view>

#include "base/command/output.h"

namespace ombrix::common {

// True when at least one character of `text` is in the CJK class: U+4E00 to
// U+9FA5, the punctuation 。？！，、；：“”‘’（）《》【】 and the ASCII
// characters "(", ")", "|" and "~". False for the empty text.
bool IsChineseChar(std::string_view text);

using command::ErrnoText;

}  // namespace ombrix::common
