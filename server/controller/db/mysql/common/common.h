// The package's named logger "db.mysql.common" (made on first use).
#pragma once

#include <cstdint>

namespace spdlog {
class logger;
}

namespace ombrix::db::mysql::common {

spdlog::logger& Log();

}  // namespace ombrix::db::mysql::common
