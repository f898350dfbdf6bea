// The package's named logger "prometheus.config" (made on first use).
#pragma once

#include <cstdint>

namespace spdlog {
class logger;
}

namespace ombrix::ingester::prometheus::config {

spdlog::logger& Log();

}  // namespace ombrix::ingester::prometheus::config
