// The package's named logger "policy" (made on first use).
#pragma once

#include <cstdint>

namespace spdlog {
class logger;
}

namespace ombrix::policy {

// A /16 mask.
inline constexpr uint32_t STANDARD_NETMASK = 0xFFFF0000;

spdlog::logger& Log();

}  // namespace ombrix::policy
