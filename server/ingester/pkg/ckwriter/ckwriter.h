// The package's named logger "ckwriter" (made on first use).
#pragma once

#include <cstdint>

namespace spdlog {
class logger;
}

namespace ombrix::ingester::ckwriter {

spdlog::logger& Log();

}  // namespace ombrix::ingester::ckwriter
