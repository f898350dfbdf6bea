// gzip through zlib: the compressed descriptors are inflated to check and
// read them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "message/runtime/error.h"
#include "message/runtime/expected.h"

namespace ombrix::proto {

// The inflated content of one gzip member; an error for corrupt input.
Expected<std::string, Error> Gunzip(std::span<const uint8_t> gz);

}  // namespace ombrix::proto
