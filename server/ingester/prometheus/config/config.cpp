/*
 * Gives the package its "prometheus.config" logger, created once on the first Log call and shared
 * after.
 */
#include "server/ingester/prometheus/config/config.h"

#include "server/libs/utils/logger.h"

namespace ombrix::ingester::prometheus::config {

spdlog::logger& Log() {
  static const std::shared_ptr<spdlog::logger> log = ombrix::utils::NamedLogger("prometheus.config");
  return *log;
}

}  // namespace ombrix::ingester::prometheus::config
