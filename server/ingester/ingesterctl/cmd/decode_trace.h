// The "decode-trace" command: reads encoded trace records of an
// organisation's flow-log database over ClickHouse's native protocol and
// prints them decoded.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "cli/command/command.h"

namespace ombrix::ingesterctl {

// The "decode-trace" group with its "trace_tree" and "span_with_trace_id"
// leaves, which read from ClickHouse at `host`, port 9000, in the
// flow-log database of organisation `orgID`.
std::unique_ptr<command::Command> RegisterDecodeTraceCommand(const std::string& host, uint16_t orgID);

}  // namespace ombrix::ingesterctl
