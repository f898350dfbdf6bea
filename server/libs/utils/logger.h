// Named, levelled loggers of the server packages (spdlog, to stderr).
//
// NamedLogger(name) gives the logger of that name, making it on first use;
// safe from any thread. Include this only in .cpp files: spdlog is heavy.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace ombrix::utils {

inline std::shared_ptr<spdlog::logger> NamedLogger(const std::string& name) {
  static auto* mu = new std::mutex;  // usable during exit
  std::lock_guard lock(*mu);
  if (auto l = spdlog::get(name)) return l;
  try {
    return spdlog::stderr_color_mt(name);
  } catch (const spdlog::spdlog_ex&) {
    // Registered by someone who did not come through here.
    return spdlog::get(name);
  }
}

}  // namespace ombrix::utils
