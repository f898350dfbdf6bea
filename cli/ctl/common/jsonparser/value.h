// Forwarding header: the JSON value and writer live in base/json. Generated
// records still include this path and name ::ombrix::jsonparser::Value.
#pragma once

#include "base/json/value.h"
#include "base/json/write.h"

namespace ombrix::jsonparser {
using json::Kind;
using json::KeyOrder;
using json::Value;
using json::Write;
using json::WriteOptions;
}  // namespace ombrix::jsonparser
