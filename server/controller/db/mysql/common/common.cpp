/*
 * Hands out the package's "db.mysql.common" logger, made by the first call and kept after.
 */
#include "server/controller/db/mysql/common/common.h"

#include "server/libs/utils/logger.h"

namespace ombrix::db::mysql::common {

spdlog::logger& Log() {
  static const std::shared_ptr<spdlog::logger> log = ombrix::utils::NamedLogger("db.mysql.common");
  return *log;
}

}  // namespace ombrix::db::mysql::common
