// Faults of the REST road: the built binary against a controller that is
// absent, silent, cut short, lying or redirecting. Every fault ends the same
// way: one line on standard output naming the URL and the cause, exit
// status 1, well within the deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::fixture {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAgents = R"({"OPT_STATUS":"SUCCESS","DATA":[{"ID":1,"NAME":"a-1","TYPE":3,"STATE":1}]})";

std::string head(std::string_view length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::string(length) +
         "\r\nConnection: close\r\n\r\n";
}

TEST(RESTFaults, EachEndsInOneLineAndStatusOne) {
  FakeController fc;
  FakeController elsewhere("127.0.0.2");
  ASSERT_TRUE(fc.ok()) << fc.Error();
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.Error();
  elsewhere.Route("GET", "/v1/vtaps/", Reply::JSON(kAgents));
  uint16_t freed;
  {
    FakeController gone;
    freed = gone.Port();
  }
  const std::string bomb = std::string(100000, '[') + std::string(100000, ']');
  const std::string away = elsewhere.URL() + "/v1/vtaps/";

  struct Case {
    const char* fault;
    std::function<void()> arrange;  // routes of fc; none: nothing listens
    std::string prefix;             // standard output starts so
    std::string holds = "";         // and holds this
  };
  const std::string url = fc.URL() + "/v1/vtaps/";
  const std::string dead = "http://127.0.0.1:" + std::to_string(freed) + "/v1/vtaps/";
  const std::vector<Case> cases = {
      {"nothing listening", nullptr, "curl (" + dead + ") failed, (", "onnect"},
      {"accepts and never answers", [&] { fc.Route("GET", "/v1/vtaps/", Reply{.never = true}); },
       "curl (" + url + ") failed, (", "imed out"},
      {"half a body, then closed",
       [&] { fc.Route("GET", "/v1/vtaps/", Reply{.raw = head("100") + R"({"DATA":[{"ID")"}); },
       "read (" + url + ") body failed, (", "remaining"},
      {"a length of 2^40 over a short body",
       [&] { fc.Route("GET", "/v1/vtaps/", Reply{.raw = head("1099511627776") + kAgents}); },
       "read (" + url + ") body failed, (", "remaining"},
      {"invalid JSON", [&] { fc.Route("GET", "/v1/vtaps/", Reply::JSON(R"({"DATA":[1,,2]})")); },
       "parse (" + url + ") body failed, ("},
      {"100,000 nested arrays", [&] { fc.Route("GET", "/v1/vtaps/", Reply::JSON(bomb)); },
       "parse (" + url + ") body failed, (", "nesting"},
      {"302 to another host",
       [&] { fc.Route("GET", "/v1/vtaps/", Reply{.status = 302, .headers = {{"Location", away}}}); },
       "curl (" + url + ") failed, (redirect to " + away + " not followed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const uint16_t port = c.arrange ? fc.Port() : freed;
    if (c.arrange) c.arrange();
    const auto start = std::chrono::steady_clock::now();
    RunResult r = RunCtl({"agent", "list", "--ip", "127.0.0.1", "--api-port", std::to_string(port), "--timeout", "1s"},
                         {.limit = 30s});
    // Generous: sanitizer builds on a busy machine start slowly; a hang hits the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with(c.prefix)) << r.out;
    EXPECT_NE(r.out.find(c.holds), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // The redirect carried the organisation and user headers nowhere.
  EXPECT_EQ(elsewhere.Count(), 0u);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A length the peer only claims reserves no memory for it: the claim of
// 2^40 fails the same way with the address space bounded to 256 MiB.
TEST(RESTFaults, ClaimedLengthReservesNothingLarge) {
  FakeController fc;
  ASSERT_TRUE(fc.ok()) << fc.Error();
  fc.Route("GET", "/v1/vtaps/", Reply{.raw = head("1099511627776") + kAgents});
  fc.Route("GET", "/v1/ok/", Reply::JSON(kAgents));
  const std::string cmd = "ulimit -v 262144 && exec \"$0\" agent list --ip 127.0.0.1 --api-port " +
                          std::to_string(fc.Port()) + " --timeout 2s";
  RunResult r = RunBinary("/bin/sh", {"-c", cmd, OMBRIX_CTL_PATH}, {.limit = 10s});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.out.starts_with("read (" + fc.URL() + "/v1/vtaps/) body failed, (")) << r.out << r.err;
}
#endif

}  // namespace
}  // namespace ombrix::fixture
