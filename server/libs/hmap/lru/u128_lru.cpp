/*
 * Defines the lru package's named logger, created once on first use.
 */
#include "server/libs/hmap/lru/common.h"

#include "server/libs/utils/logger.h"

namespace ombrix::lru {

spdlog::logger& Logger() {
  static std::shared_ptr<spdlog::logger> l = utils::NamedLogger("lru");
  return *l;
}

}  // namespace ombrix::lru
