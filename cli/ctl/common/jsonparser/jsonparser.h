// Helpers over the JSON value for the commands that print formatted lines.
#pragma once

#include <cstddef>
#include <string_view>

#include "cli/ctl/common/jsonparser/value.h"

namespace ombrix::jsonparser {

// The column width for `key` over an array of objects: the largest byte
// length of the text under `key` (elements that are not objects, or whose
// value is missing or not text, count 0), and at least the key's own length.
// 0 when `doc` is not an array.
std::size_t GetTheMaxSizeOfAttr(const Value& doc, std::string_view key);

}  // namespace ombrix::jsonparser
