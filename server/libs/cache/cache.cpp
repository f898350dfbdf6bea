/*
 * Makes the "cache" logger once, on first call, and returns it to every caller.
 */
#include "server/libs/cache/cache.h"

#include "server/libs/utils/logger.h"

namespace ombrix::cache {

spdlog::logger& Log() {
  static const std::shared_ptr<spdlog::logger> log = ombrix::utils::NamedLogger("cache");
  return *log;
}

}  // namespace ombrix::cache
