// One HTTP exchange over libcurl: the only file that calls libcurl is
// http_exchange.cpp, so the library can later be loaded lazily.
// Internal to package common.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::common::internal {

struct HTTPRequest {
  std::string_view method;
  std::string_view url;
  std::vector<std::string> headers;   // "Name: value"
  std::optional<std::string_view> body;  // none: no body at all
  std::chrono::nanoseconds timeout{0};   // 0: none; covers the whole exchange
};

struct HTTPExchange {
  std::optional<std::string> buildError;     // bad URL or method: nothing sent
  std::optional<std::string> transportError; // connect/send/headers failed
  std::optional<std::string> readError;      // the body could not be read
  long status = 0;
  std::optional<std::string> redirect;       // a 3xx reply's Location, not followed
  std::string body;
};

HTTPExchange Exchange(const HTTPRequest& request);

}  // namespace ombrix::common::internal
