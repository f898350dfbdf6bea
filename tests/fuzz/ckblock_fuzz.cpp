// ClickHouse replies: a server's hello, then the input as the reply to one
// query, read by the native client with every value of every block taken
// out as text. The server is a thread of this process on 127.0.0.1.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "server/libs/ckclient/client.h"
#include "server/common/timezone.h"
#include "tests/fixtures/clickhouse/native_peer.h"

using namespace ombrix;

namespace {

// Answers every connection with the hello and the reply of the moment,
// then closes its side and drains the client's.
class Server {
 public:
  Server() {
    fd_ = fixture::ListenLoopback("127.0.0.1", 0, &port_);
    std::thread([this] { run(); }).detach();
  }
  void Set(std::string reply) {
    std::lock_guard l(mu_);
    reply_ = fixture::NativeHello() + std::move(reply);
  }
  uint16_t port() const { return port_; }

 private:
  void run() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string r;
      {
        std::lock_guard l(mu_);
        r = reply_;
      }
      ::send(c, r.data(), r.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      char buf[4096];
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::string reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server server;
  server.Set(std::string(reinterpret_cast<const char*>(data), size));
  ckclient::Options o;
  o.host = "127.0.0.1";
  o.port = server.port();
  o.readTimeout = std::chrono::milliseconds(2000);
  auto conn = ckclient::Connection::Open(o);
  std::string out;
  (void)conn->Query("SELECT 1", [&](const ckclient::Block& b) -> ckclient::Result<void> {
    for (size_t row = 0; row < b.rows && row < 1000; ++row) {
      for (const ckclient::Column& c : b.columns) {
        out.clear();
        ckclient::AppendTSV(out, c, row, conn->ServerZone());
      }
    }
    return {};
  });
  return 0;
}
