// The "queue" command of an ingester module: list, clear and monitor the
// module's queues over the debug client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/command/command.h"
#include "server/libs/debug/debug.h"

namespace spdlog {
class logger;
}

namespace ombrix::murvel::queue {

inline constexpr uint16_t QUEUE_CMD_SHOW = 0;
inline constexpr uint16_t QUEUE_CMD_MONITOR_ON = 1;
inline constexpr uint16_t QUEUE_CMD_MONITOR_OFF = 2;
inline constexpr uint16_t QUEUE_CMD_CLEAR = 3;

// "queue" with "show", "monitor {name}" (completing `names`) and "clear"
// for `module`. Registers the packet records' names with the value
// encoding (again: no change).
std::unique_ptr<command::Command> RegisterCommand(uint16_t module, std::vector<std::string> names);

// One operation without argument: the exchange, error included.
debug::Exchange sendCmdOnly(uint16_t module, uint16_t operate);
// One operation whose argument is the queue name; the connection, or
// nothing on any failure.
std::optional<debug::Conn> queueOperate(uint16_t module, uint16_t operate, const std::string& name);
// Whether an error's text lacks "timeout".
bool isNotTimeout(const std::string& error);
// The monitor loop on `conn` until an interrupt or quit signal or an
// error; ends with one monitor-off request. Ok when a signal ended it.
command::Status recvDebugMsg(uint16_t module, debug::Conn& conn, const std::string& name);

// How long one read of the monitor waits before the signals are polled
// again (500 ms).
inline constexpr std::chrono::milliseconds kMonitorPoll{500};

spdlog::logger& Log();
// Start-up: the "queue_manager" logger.
void Init();

}  // namespace ombrix::murvel::queue
