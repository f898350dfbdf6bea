// The ingester's ClickHouse connection: opened, then pinged.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "server/libs/ckclient/client.h"

namespace ombrix::ingester::common {

struct CKLimits {
  // Establishing the connection: the dial, the hello and the ping's reply
  // all come within this, counted from the start of the dial.
  std::chrono::milliseconds dial{10000};
  // Any wait for the server; longer than the queries' own 120 s limit.
  std::chrono::milliseconds read{130000};
};

// Connects to `address` ("host:port", an IPv6 host in brackets) as `user`,
// with `max_execution_time` 120 on every query, and pings. Errors: "new ck
// connection to <address> failed: ..." for an address that does not parse,
// "ck connection ping (<address>) failed: ..." for everything the server or
// the network answered; an exception of the server is also logged as a
// warning on the logger "common". The password appears in no text.
std::expected<std::unique_ptr<ckclient::Connection>, std::string> NewCKConnection(const std::string& address,
                                                                                  const std::string& user,
                                                                                  const std::string& password,
                                                                                  CKLimits limits = {});

}  // namespace ombrix::ingester::common
