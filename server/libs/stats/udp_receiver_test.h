// A UDP socket on 127.0.0.1 that tests read datagrams from.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace ombrix::stats::testing {

class UDPReceiver {
 public:
  // Binding to port 0 lets the system choose a free port, which getsockname reads back for Addr.
  UDPReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UDPReceiver() { close(fd_); }
  // Tests pass this text to NewUDPClient as the address to send to.
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  // The next datagram, or nothing within the wait.
  std::optional<std::string> Next(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
    pollfd p{fd_, POLLIN, 0};
    // A time-out or a poll error gives nothing, as does a failed receive.
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    // 65536 bytes holds any UDP payload, so a datagram is never cut short.
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace ombrix::stats::testing
