/*
 * Returns the "policy" logger, made by the first call and reused after.
 */
#include "server/libs/policy/policy.h"

#include "server/libs/utils/logger.h"

namespace ombrix::policy {

spdlog::logger& Log() {
  static const std::shared_ptr<spdlog::logger> log = ombrix::utils::NamedLogger("policy");
  return *log;
}

}  // namespace ombrix::policy
