// Helpers over the JSON document for the commands that print formatted lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json/document.h"

namespace ombrix::jsonparser {

// The column width for `key` over an array of objects: the largest byte
// length of the text under `key` (elements that are not objects, or whose
// value is missing or not text, count 0), and at least the key's own length.
// 0 when `doc` is not an array.
std::size_t GetTheMaxSizeOfAttr(json::Node doc, std::string_view key);

}  // namespace ombrix::jsonparser
