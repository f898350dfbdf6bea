// The "profiler" switch of the ingester (module 5).
#pragma once

#include <cstdint>
#include <memory>

#include "base/command/command.h"

namespace spdlog {
class logger;
}

namespace ombrix::murvel::profiler {

inline constexpr uint16_t PROFILER_CMD = 5;
inline constexpr uint16_t CONFIG_CMD_PROFILER_ON = 0;
inline constexpr uint16_t CONFIG_CMD_PROFILER_OFF = 1;
inline constexpr uint16_t CONFIG_CMD_PROFILER_STATUS = 2;

// "profiler" with "on", "off" and "status"; each prints the reply trimmed.
std::unique_ptr<command::Command> RegisterProfilerCommand();

spdlog::logger& Log();
// Start-up: the "profile" logger.
void Init();

}  // namespace ombrix::murvel::profiler
