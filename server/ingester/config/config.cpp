/*
 * Gives the ingester config package a single logger named "config", created on the first call and
 * shared by every later one.
 */
#include "server/ingester/config/config.h"

#include "server/libs/utils/logger.h"

namespace ombrix::ingester::config {

spdlog::logger& Log() {
  static const std::shared_ptr<spdlog::logger> log = ombrix::utils::NamedLogger("config");
  return *log;
}

}  // namespace ombrix::ingester::config
