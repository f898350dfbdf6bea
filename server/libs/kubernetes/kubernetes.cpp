/*
 * Returns the "kubernetes" logger, made by the first call and reused after.
 */
#include "server/libs/kubernetes/kubernetes.h"

#include "server/libs/utils/logger.h"

namespace ombrix::kubernetes {

spdlog::logger& Log() {
  static const std::shared_ptr<spdlog::logger> log = ombrix::utils::NamedLogger("kubernetes");
  return *log;
}

}  // namespace ombrix::kubernetes
