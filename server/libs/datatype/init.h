// Start-up of the package: its constants, pools, name map and logger, made
// once in a fixed order. Init is safe to call any number of times from any
// thread; every accessor of a package global calls it first, so nothing of
// the package is used before it ran.
#pragma once

#include <array>
#include <cstdint>

namespace spdlog {
class logger;
}

namespace ombrix::datatype {

void Init();

// The package logger "datatype".
spdlog::logger& Log();

inline constexpr uint32_t MAX_NETMASK = 0xFFFFFFFF;
// The all-ones IPv6 address.
const std::array<uint8_t, 16>& ip6Max();

}  // namespace ombrix::datatype
