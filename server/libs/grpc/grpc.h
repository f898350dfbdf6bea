// The logger of the grpc package: "grpc", behind a thin wrapper whose
// levelled operations record their caller's place in the source, not
// their own.
#pragma once

#include <memory>
#include <source_location>
#include <string_view>

namespace spdlog {
class logger;
}

// Not ombrix::grpc: code under ombrix that names the gRPC library as
// grpc:: must not find this package instead.
namespace ombrix::libs::grpc {

class Logger {
 public:
  explicit Logger(std::shared_ptr<spdlog::logger> base) : base_(std::move(base)) {}

  void Debug(std::string_view msg, std::source_location at = std::source_location::current());
  void Info(std::string_view msg, std::source_location at = std::source_location::current());
  void Warning(std::string_view msg, std::source_location at = std::source_location::current());
  void Error(std::string_view msg, std::source_location at = std::source_location::current());

  spdlog::logger& Base() { return *base_; }

 private:
  std::shared_ptr<spdlog::logger> base_;
};

Logger& Log();

}  // namespace ombrix::libs::grpc
