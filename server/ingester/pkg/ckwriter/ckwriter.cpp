/*
 * Gives the package its "ckwriter" logger, created once on the first Log call and shared after.
 */
#include "server/ingester/pkg/ckwriter/ckwriter.h"

#include "server/libs/utils/logger.h"

namespace ombrix::ingester::ckwriter {

spdlog::logger& Log() {
  static const std::shared_ptr<spdlog::logger> log = ombrix::utils::NamedLogger("ckwriter");
  return *log;
}

}  // namespace ombrix::ingester::ckwriter
