// Faults of the UDP road: the built binary against the Go fake ingester
// answering with datagrams that do not decode. Each prints one line on
// standard output and exits 1. A reply that never comes, a chunk run that
// never ends and a datagram from another port all meet the client's 60 s
// deadline, so they run in-process with it shortened (server/libs/debug,
// FailuresOfTheReply and OnlyTheTargetPortIsRead).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/fixtures/controller/run_binary.h"
#include "tests/fixtures/ingester/fake_ingester.h"

namespace ombrix::fixture {
namespace {

using namespace std::chrono_literals;

// A reply the Go ingester wrote: the type definition, then the value.
std::string goReply() {
  std::ifstream f(std::string(OMBRIX_SOURCE_DIR) + "/tests/fixtures/ingester/bytes/reply_text.hex");
  std::string hex;
  std::getline(f, hex);
  return hex;
}

TEST(UDPFaults, EachEndsInOneLineAndStatusOne) {
  const std::string reply = goReply();
  ASSERT_GT(reply.size(), 100u);
  struct Case {
    const char* fault;
    std::string hex;  // the one datagram of the answer
    std::string line;
  };
  const Case cases[] = {
      {"truncated in the type definition", reply.substr(0, 60), "Get result failed unexpected EOF\n"},
      {"truncated in the value", reply.substr(0, reply.size() - 8), "Get result failed unexpected EOF\n"},
      {"empty", "", "Get result failed EOF\n"},
      {"a wrong type id", "05ff80012600", "Get result failed gob: unknown type id 64\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    auto f = FakeIngester::Start({"-scenario", "garbage", "-garbage", c.hex});
    ASSERT_TRUE(f) << f.error();
    const auto start = std::chrono::steady_clock::now();
    RunResult r = RunCtl({"--ip", f->IP(), "ingester", "flow", "l7"}, {.limit = 20s});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(f->Requests().size(), 1u);
  }
}

}  // namespace
}  // namespace ombrix::fixture
