// What the generated JSON forms and enumeration operations need beside the
// program's one JSON value and writer (base/json).
//
// Interface
//   Base64         standard base64 with padding (bytes in the JSON form).
//   JSONFloat32    a float field as a JSON number: its shortest 32-bit text.
//   UnmarshalEnumJSON
//                  one JSON value into an enumeration value: a string is
//                  looked up by name ("unrecognized enum %s value %q" on a
//                  miss), null gives 0, anything else must be an integer in
//                  the signed 32-bit range ("cannot unmarshal %#q into enum
//                  %s"). On failure `v` is unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/document.h"
#include "base/json/value.h"
#include "base/json/write.h"
#include "message/runtime/error.h"
#include "message/runtime/expected.h"
#include "message/runtime/text.h"

namespace ombrix::proto {

std::string Base64(std::string_view bytes);
json::Value JSONFloat32(float v);
json::Value JSONFloat64(double v);

Expected<void, Error> UnmarshalEnumJSON(std::string_view json, std::string_view enum_name,
                                        const EnumValues& values, int32_t& v);

}  // namespace ombrix::proto
