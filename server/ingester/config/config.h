// The package's named logger "config" (made on first use).
#pragma once

#include <cstdint>

namespace spdlog {
class logger;
}

namespace ombrix::ingester::config {

spdlog::logger& Log();

}  // namespace ombrix::ingester::config
