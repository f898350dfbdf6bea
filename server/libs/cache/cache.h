// The package's named logger "cache" (made on first use).
#pragma once

#include <cstdint>

namespace spdlog {
class logger;
}

namespace ombrix::cache {

spdlog::logger& Log();

}  // namespace ombrix::cache
