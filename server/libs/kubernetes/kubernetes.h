// The package's named logger "kubernetes" (made on first use).
#pragma once

#include <cstdint>

namespace spdlog {
class logger;
}

namespace ombrix::kubernetes {

spdlog::logger& Log();

}  // namespace ombrix::kubernetes
