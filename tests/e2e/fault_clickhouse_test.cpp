// Faults of the ClickHouse road: `ingester decode-trace`, which always dials
// port 9000 of --ip, against nothing, a real server (through a relay on a
// loopback address of its own) and scripted bytes. Each fault prints one
// line on standard output and exits 1; the password shows nowhere.
// A server that accepts and never greets, or never answers the ping, meets
// the 10 s limit on establishing the connection: that case runs in-process
// with a short limit (decode_trace_test, HelloAndPingShareTheDialBudget).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/fixtures/clickhouse/clickhouse_server.h"
#include "tests/fixtures/clickhouse/native_peer.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::fixture {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kPort = 9000;
constexpr const char* kWrongPassword = "not-the-password-7431";

// A peer of any kind, owned.
using Peer = std::unique_ptr<void, void (*)(void*)>;

template <class T>
Peer own(T* p) {
  if (!p->ok()) {
    delete p;
    return Peer(nullptr, [](void*) {});
  }
  return Peer(p, [](void* q) { delete static_cast<T*>(q); });
}

// Starts `make` on port 9000 of a loopback address of its own (another one
// when taken); the address.
std::string onPort9000(const std::function<Peer(const std::string&)>& make, Peer& peer) {
  std::mt19937 rng(std::random_device{}());
  for (int i = 0; i < 50; ++i) {
    std::string ip = "127." + std::to_string(rng() % 250 + 3) + "." + std::to_string(rng() % 250) + "." +
                     std::to_string(rng() % 250 + 1);
    if ((peer = make(ip))) return ip;
  }
  return "";
}

RunResult decodeTrace(const std::string& ip, const std::string& password) {
  return RunCtl({"--ip", ip, "ingester", "decode-trace", "trace_tree", "big", password}, {.limit = 30s});
}

std::string sql() {
  return "query SQL: SELECT time,search_index,encoded_span_list FROM flow_log.trace_tree WHERE trace_id='big' limit 10";
}

class ClickHouseFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = ClickHouseServer::Start(30s);
    ASSERT_TRUE(s) << s.error();
    server_ = s->release();
    // One row whose blob dominates the reply, so half of it is mid-block.
    for (std::string q : {std::string("CREATE DATABASE flow_log"),
                          std::string("CREATE TABLE flow_log.trace_tree (time DateTime, search_index UInt64, "
                                      "trace_id String, encoded_span_list String) ENGINE = Memory"),
                          "INSERT INTO flow_log.trace_tree VALUES (1585292760, 1, 'big', '" +
                              std::string(200000, 'x') + "')"}) {
      auto r = server_->Query(q);
      ASSERT_TRUE(r) << r.error();
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static ClickHouseServer* server_;
};
ClickHouseServer* ClickHouseFaults::server_ = nullptr;

TEST_F(ClickHouseFaults, EachEndsInOneLineAndStatusOne) {
  // The whole reply once, to know where its middle is.
  uint64_t whole = 0;
  {
    Relay* relay = nullptr;
    Peer peer(nullptr, [](void*) {});
    const std::string ip = onPort9000(
        [&](const std::string& at) {
          relay = new Relay(at, kPort, server_->TcpPort());
          return own(relay);
        },
        peer);
    ASSERT_TRUE(peer);
    RunResult r = decodeTrace(ip, server_->Password());
    ASSERT_TRUE(r.out.starts_with(sql() + "\ntime: ")) << r.out;
    whole = relay->fromServer();
    ASSERT_GT(whole, 200000u);
  }

  struct Case {
    const char* fault;
    // Starts the peer on the address given; none: nothing listens there.
    std::function<Peer(const std::string&)> peer;
    std::string password;
    std::string expect;  // {ip} stands for the address; the line starts so
  };
  const auto relay = [](uint64_t cut) {
    return [cut](const std::string& ip) { return own(new Relay(ip, kPort, server_->TcpPort(), cut)); };
  };
  const auto scripted = [](std::vector<std::string> replies) {
    return [replies](const std::string& ip) { return own(new ScriptedPeer(replies, false, ip, kPort)); };
  };
  const std::string pong = NativeBytes().uv(4).done();
  const std::string hugeBlock = NativeBytes().uv(1).str("").blockHead(3, 1ull << 40).done();
  const std::vector<Case> cases = {
      {"nothing listening", nullptr, server_->Password(),
       "connect to ck({ip}:9000) failed. ck connection ping ({ip}:9000) failed: dial tcp {ip}:9000: Connection refused"},
      {"wrong password", relay(UINT64_MAX), kWrongPassword,
       "connect to ck({ip}:9000) failed. ck connection ping ({ip}:9000) failed: code: 193, message: "},
      {"connection cut mid-block", relay(whole / 2), server_->Password(),
       sql() + " failed: read from {ip}:9000: connection closed by the server"},
      {"a block of 2^40 rows", scripted({NativeHello(), pong, hugeBlock}), server_->Password(),
       sql() + " failed: read from {ip}:9000: a block of 1099511627776 rows, more than 4294967296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Peer peer(nullptr, [](void*) {});
    const std::string ip = c.peer ? onPort9000(c.peer, peer) : "127.0.0.254";
    ASSERT_FALSE(ip.empty());
    std::string want = c.expect;
    for (size_t at; (at = want.find("{ip}")) != std::string::npos;) want.replace(at, 4, ip);
    const auto start = std::chrono::steady_clock::now();
    RunResult r = decodeTrace(ip, c.password);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with(want)) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_EQ(r.out.find(kWrongPassword), std::string::npos);
    EXPECT_EQ(r.err.find(kWrongPassword), std::string::npos);
    EXPECT_EQ((r.out + r.err).find(server_->Password()), std::string::npos);
  }
}

}  // namespace
}  // namespace ombrix::fixture
