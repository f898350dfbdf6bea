// Helpers over the JSON document for the commands that print formatted lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/document.h"

namespace ombrix::jsonparser {

// The column width for `key` over an array of objects: the largest byte
// length of the text under `key` (elements that are not objects, or whose
// value is missing or not text, count 0), and at least the key's own length.
// 0 when `doc` is not an array.
std::size_t GetTheMaxSizeOfAttr(json::Node doc, std::string_view key);

// The text of an integer exactly as received ("12345678901234567890"), for
// cells that show a reply's integer as it is, whatever its size; nullopt for
// other kinds and for fractions and exponent forms (12.0, 1e3). "-0" is "0".
std::optional<std::string_view> IntegerText(json::Node v);

// IntegerText, or the decimal text of AsInt() (fractions truncated, other
// kinds 0).
std::string IntegerOrZero(json::Node v);

}  // namespace ombrix::jsonparser
