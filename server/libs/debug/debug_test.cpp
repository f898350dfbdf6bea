/*
 * Tests the debug client against byte streams the Go ingester wrote and against a scripted
 * loopback UDP peer. Peer runs on its own thread, records every request and answers the n-th one
 * with the n-th list of datagrams, so each SendToServer call in a test uses up one script entry.
 * The DebugClient fixture shortens the reply timeout so that failure cases end quickly, and it
 * restores the default afterwards.
 */
#include "server/libs/debug/debug.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "message/runtime/testing.h"
#include "server/libs/gob/gob.h"

namespace ombrix::debug {
namespace {

using namespace std::chrono_literals;
using proto::testing::Hex;
using proto::testing::Unhex;

// A stream the Go ingester wrote (tests/fixtures/ingester/bytes).
std::string goStream(const std::string& name) {
  // Only the first line of the fixture is read, as hex; a missing file gives an empty line and a
  // failed expectation.
  std::ifstream f(std::string(OMBRIX_SOURCE_DIR) + "/tests/fixtures/ingester/bytes/" + name);
  std::string hex;
  std::getline(f, hex);
  EXPECT_FALSE(hex.empty()) << name;
  return Unhex(hex);
}

// Replies use the same encoding as requests, so EncodeRequest builds them.
std::string reply(uint16_t module, std::string_view args, uint32_t result = 0) {
  DebugMessage m;
  m.Module = module;
  m.Result = result;
  m.Args = args;
  return EncodeRequest(m);
}

// A UDP peer on the loopback: answers each request with the next scripted
// list of datagrams, from its own port or from a second socket.
class Peer {
 public:
  // Both sockets bind port 0 on the loopback, and the kernel-chosen port is read back with
  // getsockname.
  explicit Peer(std::vector<std::vector<std::string>> script, bool fromOtherPort = false)
      : script_(std::move(script)), other_(fromOtherPort) {
    fd_ = bindLoopback();
    if (other_) otherFd_ = bindLoopback();
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Peer() {
    // The thread polls in 20 ms steps, so it sees stop_ and exits before the sockets are closed.
    stop_ = true;
    thread_.join();
    close(fd_);
    if (otherFd_ >= 0) close(otherFd_);
  }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard l(mu_);
    return requests_;
  }

 private:
  static int bindLoopback() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  }
  void run() {
    size_t turn = 0;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout exists only so that stop_ is rechecked.
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[65536];
      sockaddr_in from{};
      socklen_t l = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &l);
      if (n < 0) continue;
      {
        std::lock_guard g(mu_);
        requests_.emplace_back(buf, size_t(n));
      }
      // Requests past the end of the script are recorded but get no answer.
      if (turn >= script_.size()) continue;
      for (const std::string& d : script_[turn]) {
        // Sent from the second socket, the datagrams come from a port the client isn't connected
        // to.
        sendto(other_ ? otherFd_ : fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), l);
      }
      turn++;
    }
  }
  std::vector<std::vector<std::string>> script_;
  bool other_;
  int fd_ = -1, otherFd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

class DebugClient : public ::testing::Test {
 protected:
  // 300 ms keeps each timeout case well inside the 2 s bound checked below.
  void SetUp() override { SetReplyTimeout(300ms); }
  void TearDown() override { SetReplyTimeout(60s); }
};

const char* const kDefinition =
    "44 7f 03 01 01 0c 44 65 62 75 67 4d 65 73 73 61 67 65 01 ff 80 00 01 04"
    " 01 06 4d 6f 64 75 6c 65 01 06 00 01 07 4f 70 65 72 61 74 65 01 06 00"
    " 01 06 52 65 73 75 6c 74 01 06 00 01 04 41 72 67 73 01 0a 00 00 00";

TEST(DebugMessages, RequestBytesAndGoReplies) {
  // The encoded type definition alone is 69 bytes, and every request stream begins with it.
  EXPECT_EQ(Unhex(kDefinition).size(), 69u);
  EXPECT_EQ(Hex(EncodeRequest({38, 0, 0, ""})), Hex(Unhex(std::string(kDefinition) + " 05 ff 80 01 26 00")));
  EXPECT_EQ(Hex(EncodeRequest({38, 2, 0, "abc"})),
            Hex(Unhex(std::string(kDefinition) + " 0c ff 80 01 26 01 02 02 03 61 62 63 00")));

  // The Go ingester's replies use type id 65.
  auto m = DecodeMessage(goStream("reply_text.hex"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->Module, 38);
  EXPECT_EQ(m->Result, 0u);
  EXPECT_EQ(m->Args, "l7 counters: 12");
  m = DecodeMessage(goStream("reply_result.hex"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Result, 1u);
  EXPECT_EQ(gob::DecodeText(goStream("level_info.hex")).value(), "info");
}

TEST_F(DebugClient, SingleRepliesUpToModule32ChunksAbove) {
  // Two full chunks plus an 836-byte one make 20000 bytes.
  const std::string a(MAX_PAYLOAD_LEN, 'a'), b(MAX_PAYLOAD_LEN, 'b'), c(836, 'c');
  const std::vector<std::string> run = {reply(1, a), reply(1, b), reply(1, c)};
  // Four script turns, one per SendToServer below; the first two send the same three-chunk run.
  Peer peer({run, run, {reply(1, a), reply(1, "")}, {reply(1, "one")}});
  SetTarget("127.0.0.1", peer.port());

  Exchange x = SendToServer(32, 0);  // one datagram: the first chunk alone
  ASSERT_TRUE(x.ok()) << x.error;
  EXPECT_EQ(x.reply, a);
  x = SendToServer(33, 0);
  ASSERT_TRUE(x.ok()) << x.error;
  EXPECT_EQ(x.reply.size(), 20000u);
  EXPECT_EQ(x.reply, a + b + c);
  x = SendToServer(33, 0);  // a full chunk ended by an empty one
  ASSERT_TRUE(x.ok()) << x.error;
  EXPECT_EQ(x.reply, a);
  x = SendToServer(40, 1);  // a short first chunk is the whole reply
  EXPECT_EQ(x.reply, "one");

  // An empty argument and no argument send the same bytes.
  auto r = peer.requests();
  // Each exchange sent exactly one request.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(Hex(r[0]), Hex(EncodeRequest({32, 0, 0, ""})));
}

TEST_F(DebugClient, FailuresOfTheReply) {
  const std::string full(MAX_PAYLOAD_LEN, 'f');
  // The Args alone already fill UDP_MAXLEN, so the datagram is longer than the client's read
  // buffer.
  std::string tooLong = reply(1, std::string(UDP_MAXLEN, 'x'));
  struct Case {
    const char* name;
    std::vector<std::string> datagrams;
    ModuleId module;
    std::string error;  // a part of it
    // What the Exchange's reply must still hold: the chunks joined before the failure.
    std::string partial = "";
  };
  // A run that never ends times out with both full chunks kept, and a later chunk with a non-zero
  // result keeps the chunk before it. Cutting the stream at 72 bytes leaves it just past the
  // 69-byte definition.
  const Case cases[] = {
      {"silence", {}, 1, "i/o timeout"},
      {"a run of chunks that never ends", {reply(1, full), reply(1, full)}, 40, "i/o timeout", full + full},
      {"non-zero result", {reply(1, "x", 7)}, 1, "msg.Result != 0"},
      {"non-zero result in a later chunk", {reply(1, full), reply(1, "", 1)}, 40, "msg.Result != 0", full},
      {"cut by the read buffer", {tooLong}, 1, "unexpected EOF"},
      {"garbage", {"\x05garbage"}, 1, "gob: "},
      {"truncated", {reply(1, "abcdef").substr(0, 72)}, 1, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    // A new peer for each case, so every script starts at its first turn.
    Peer peer({c.datagrams});
    SetTarget("127.0.0.1", peer.port());
    auto start = std::chrono::steady_clock::now();
    Exchange x = SendToServer(c.module, 0);
    EXPECT_NE(x.error.find(c.error), std::string::npos) << c.name << ": " << x.error;
    EXPECT_EQ(x.reply, c.partial) << c.name;
    // Every case must end by its timeout or error well within 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
  }
}

TEST_F(DebugClient, OnlyTheTargetPortIsRead) {
  // The reply comes from a second port, so the connected socket drops it and the read times out.
  Peer peer({{reply(1, "spoofed")}}, /*fromOtherPort=*/true);
  SetTarget("127.0.0.1", peer.port());
  Exchange x = SendToServer(1, 0);
  EXPECT_NE(x.error.find("i/o timeout"), std::string::npos) << x.error;
  // The error names the local and remote addresses as errorPrefix builds them.
  EXPECT_TRUE(x.error.starts_with("read udp 127.0.0.1:")) << x.error;
}

TEST_F(DebugClient, NoListener) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  int port = ntohs(a.sin_port);
  // Closing the bound socket leaves a free port with no listener, so the connected client's read
  // gets the ICMP error as connection refused.
  close(fd);  // nobody listens there now
  SetTarget("127.0.0.1", port);
  auto r = CommmandGetResult(1, 0, "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("connection refused"), std::string::npos) << r.error();
}

TEST_F(DebugClient, IPv6TargetsInBrackets) {
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Skipped where the host has no IPv6 loopback.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) GTEST_SKIP() << "no ::1";
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  SetTarget("::1", ntohs(a.sin6_port));
  // The bound socket never answers, so the exchange ends by timeout.
  SetReplyTimeout(100ms);
  Exchange x = SendToServer(1, 0);
  close(fd);
  // The remote address is printed in brackets with its port.
  EXPECT_NE(x.error.find("->[::1]:" + std::to_string(ntohs(a.sin6_port)) + ": i/o timeout"), std::string::npos)
      << x.error;
}

}  // namespace
}  // namespace ombrix::debug
