/*
 * Implements the levelled operations of the grpc package's logger by forwarding each message to
 * the wrapped spdlog logger. The caller's file, line and function go with it. The package logger
 * itself is built once, on first use.
 */
#include "server/libs/grpc/grpc.h"

#include "server/libs/utils/logger.h"

namespace ombrix::libs::grpc {
namespace {
void write(spdlog::logger& l, spdlog::level::level_enum level, std::string_view msg, const std::source_location& at) {
  // spdlog::source_loc takes an int line, so the unsigned line from source_location is narrowed
  // here.
  l.log(spdlog::source_loc{at.file_name(), static_cast<int>(at.line()), at.function_name()}, level, msg);
}
}  // namespace

void Logger::Debug(std::string_view msg, std::source_location at) { write(*base_, spdlog::level::debug, msg, at); }
void Logger::Info(std::string_view msg, std::source_location at) { write(*base_, spdlog::level::info, msg, at); }
void Logger::Warning(std::string_view msg, std::source_location at) { write(*base_, spdlog::level::warn, msg, at); }
void Logger::Error(std::string_view msg, std::source_location at) { write(*base_, spdlog::level::err, msg, at); }

Logger& Log() {
  static Logger log(ombrix::utils::NamedLogger("grpc"));
  return log;
}

}  // namespace ombrix::libs::grpc
