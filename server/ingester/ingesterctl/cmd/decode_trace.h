// The "decode-trace" command: reads encoded trace records of an
// organisation's flow-log database over ClickHouse's native protocol and
// prints them decoded.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/command/command.h"

namespace ombrix::ingesterctl {

// The "decode-trace" group with its "trace_tree" and "span_with_trace_id"
// leaves, which read from ClickHouse at `host`, port 9000, in the
// flow-log database of organisation `orgID`.
std::unique_ptr<command::Command> RegisterDecodeTraceCommand(const std::string& host, uint16_t orgID);

// Reads up to 10 rows of `table` ("trace_tree" or "span_with_trace_id")
// whose trace_id is `traceID` (any text; an empty one: rows of the last
// 1000 seconds) and prints them decoded through `print`, as they arrive.
// Returns the one line that tells why it stopped early. `readLimit` bounds
// every wait for the server.
std::expected<void, std::string> decodeTrace(const std::string& host, const std::string& user,
                                             const std::string& password, const std::string& table, uint16_t port,
                                             const std::string& traceID, uint16_t orgID,
                                             const std::function<void(std::string_view)>& print,
                                             std::chrono::milliseconds readLimit = std::chrono::seconds(130));

}  // namespace ombrix::ingesterctl
