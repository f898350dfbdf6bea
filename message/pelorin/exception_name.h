// Names of the agent exception values (an interim table until the schema's
// generated enumerations provide it under the same name).
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace ombrix::pelorin {

// Value → name of every `Exception` value of the schema.
const std::unordered_map<int32_t, std::string_view>& Exception_name();

}  // namespace ombrix::pelorin
