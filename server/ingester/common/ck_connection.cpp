/*
 * Splits a "host:port" address, opens a ClickHouse client connection with the caller's dial and
 * read limits and a 120-second execution limit on every query, and pings it before handing it
 * over; a bad address or a failed ping comes back as text instead of a connection.
 */
#include "server/ingester/common/ck_connection.h"

#include <charconv>

#include <fmt/format.h>

#include "server/libs/utils/logger.h"

namespace ombrix::ingester::common {

std::expected<std::unique_ptr<ckclient::Connection>, std::string> NewCKConnection(const std::string& address,
                                                                                  const std::string& user,
                                                                                  const std::string& password,
                                                                                  CKLimits limits) {
  ckclient::Options o;
  // The last colon is the separator so an IPv6 host keeps its own colons: "[::1]:9000" gives host
  // "[::1]", stripped to "::1", and port 9000.
  const size_t colon = address.rfind(':');
  std::string_view host = colon == std::string::npos ? std::string_view() : std::string_view(address).substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // With no colon, colon + 1 wraps to 0 and the whole address is parsed as a port, but the check
  // below rejects that case whatever the parse gives.
  const char* portBegin = address.data() + colon + 1;
  const char* portEnd = address.data() + address.size();
  auto [end, ec] = std::from_chars(portBegin, portEnd, o.port);
  // Also rejects an empty port, trailing text after the digits, a number too large for the port
  // field, and a host with a stray bracket such as "[::1".
  if (colon == std::string::npos || ec != std::errc() || end != portEnd || host.find_first_of("[]") != std::string_view::npos) {
    return std::unexpected(fmt::format("new ck connection to {} failed: address is not host:port", address));
  }
  o.host = std::string(host);
  o.user = user;
  o.password = password;
  o.dialTimeout = limits.dial;
  o.readTimeout = limits.read;
  o.settings = {{"max_execution_time", 120}};
  auto conn = ckclient::Connection::Open(std::move(o));
  // Only the error's text reaches the returned message; the server exception's code, message and
  // stack go to the log alone.
  if (auto r = conn->Ping(); !r) {
    if (const auto& ex = r.error().exception) {
      ombrix::utils::NamedLogger("common")->warn("[{}] {} \n{}\n", ex->code, ex->message, ex->stack);
    }
    return std::unexpected(fmt::format("ck connection ping ({}) failed: {}", address, r.error().text));
  }
  return conn;
}

}  // namespace ombrix::ingester::common
