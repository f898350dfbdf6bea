/*
 * Resolves and connects UDP sockets, and packs stats frames into datagrams behind a fixed header.
 * DialUDP splits the address, tries each resolved candidate until one connects, and applies an
 * optional send time-out; SendDatagram sends on the connected socket. UDPClient keeps one datagram
 * under construction, always opened by the header, and sends it through SendDatagram when the next
 * frame would take it past the payload size. NewUDPClient dials without a time-out and uses
 * UDPPayloadSize for a payload of 0.
 */
#include "server/libs/stats/udp.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/libs/datatype/murvel-message.h"

namespace ombrix::stats {

namespace {

// Bracketed hosts keep their colons: "[::1]:8125" gives "::1" and "8125". Otherwise the last colon
// splits the address, so "a:b:1" is refused for the colon left in the host, and ":8125" yields an
// empty host.
std::expected<std::pair<std::string, std::string>, std::string> splitHostPort(std::string_view addr) {
  const std::string a(addr);
  std::string host, port;
  if (a.starts_with('[')) {
    const auto close = a.find(']');
    if (close == std::string::npos || close + 1 >= a.size() || a[close + 1] != ':') {
      return std::unexpected("address " + a + ": missing port in address");
    }
    host = a.substr(1, close - 1);
    port = a.substr(close + 2);
  } else {
    const auto colon = a.rfind(':');
    if (colon == std::string::npos) return std::unexpected("address " + a + ": missing port in address");
    host = a.substr(0, colon);
    if (host.find(':') != std::string::npos) return std::unexpected("address " + a + ": too many colons in address");
    port = a.substr(colon + 1);
  }
  if (port.empty()) return std::unexpected("address " + a + ": missing port in address");
  return std::pair{host, port};
}

}  // namespace

std::expected<int, std::string> DialUDP(std::string_view addr, std::chrono::milliseconds sendTimeout) {
  auto hp = splitHostPort(addr);
  if (!hp) return std::unexpected(hp.error());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  // An empty host becomes a null node, which getaddrinfo without AI_PASSIVE resolves to the
  // loopback address.
  const char* host = hp->first.empty() ? nullptr : hp->first.c_str();
  if (int rc = getaddrinfo(host, hp->second.c_str(), &hints, &res); rc != 0) {
    return std::unexpected("dial udp " + std::string(addr) + ": " + gai_strerror(rc));
  }
  // Each failing candidate overwrites this text, so the error returned is the last attempt's; it
  // stays "no address" only when the list is empty.
  std::string err = "dial udp " + std::string(addr) + ": no address";
  int fd = -1;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      err = "dial udp " + std::string(addr) + ": " + std::strerror(errno);
      continue;
    }
    // Connecting fixes the peer, which lets SendDatagram use send without an address.
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
    err = "dial udp " + std::string(addr) + ": " + std::strerror(errno);
    close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) return std::unexpected(err);
  if (sendTimeout.count() > 0) {
    timeval tv{};
    // For example, 1500 ms becomes 1 s and 500000 µs.
    tv.tv_sec = sendTimeout.count() / 1000;
    tv.tv_usec = (sendTimeout.count() % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  return fd;
}

std::expected<void, std::string> SendDatagram(int fd, std::span<const uint8_t> bytes) {
  for (;;) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), 0);
    if (n >= 0) return {};
    // A signal that interrupts the send retries the same datagram.
    if (errno == EINTR) continue;
    return std::unexpected(std::string("write udp: ") + std::strerror(errno));
  }
}

std::array<uint8_t, kOBStatsHeaderLen> OBStatsHeader() {
  std::array<uint8_t, kOBStatsHeaderLen> h{};
  // FrameSize is the header's own length, big-endian, in every datagram.
  h[datatype::MESSAGE_FRAME_SIZE_OFFSET + 3] = static_cast<uint8_t>(kOBStatsHeaderLen);
  h[datatype::MESSAGE_TYPE_OFFSET] = static_cast<uint8_t>(datatype::MESSAGE_TYPE_SERVER_OBSTATS);
  const int v = datatype::MESSAGE_HEADER_LEN + datatype::VERSION_OFFSET;
  // The version goes low byte first.
  h[v] = static_cast<uint8_t>(datatype::LATEST_VERSION & 0xff);
  h[v + 1] = static_cast<uint8_t>(datatype::LATEST_VERSION >> 8);
  return h;
}

UDPClient::UDPClient(int fd, int payloadSize)
    : fd_(fd), payloadSize_(static_cast<size_t>(payloadSize)), header_(OBStatsHeader()) {
  buffer_.reserve(payloadSize_);
}

UDPClient::~UDPClient() { Close(); }

void UDPClient::Close() {
  if (fd_ >= 0) close(fd_);
  // Once fd_ is marked closed, later Close calls, the destructor's included, do nothing, and Write
  // reports a closed connection.
  fd_ = -1;
}

std::expected<void, std::string> UDPClient::Write(std::span<const uint8_t> frame) {
  if (buffer_.empty()) buffer_.assign(header_.begin(), header_.end());
  std::expected<void, std::string> result;
  // With a 1400 payload, 1400 buffered and a 5-byte frame, 1405 exceeds the limit and the 1400
  // bytes leave. A header-only buffer is sent too when the frame alone overflows, as a datagram of
  // just the header.
  if (payloadSize_ < buffer_.size() + frame.size()) {
    result = fd_ < 0 ? std::unexpected(std::string("write udp: use of closed network connection"))
                     : SendDatagram(fd_, buffer_);
    buffer_.assign(header_.begin(), header_.end());
  }
  // The frame is appended even when it alone is above the payload size.
  buffer_.insert(buffer_.end(), frame.begin(), frame.end());
  return result;
}

std::expected<std::unique_ptr<UDPClient>, std::string> NewUDPClient(const UDPConfig& config) {
  auto fd = DialUDP(config.Addr);
  if (!fd) return std::unexpected(fd.error());
  return std::make_unique<UDPClient>(*fd, config.PayloadSize == 0 ? UDPPayloadSize : config.PayloadSize);
}

}  // namespace ombrix::stats
