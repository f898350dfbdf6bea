// prometheus: the cleaner task over REST against the fake controller, and
// the cache dump over gRPC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/controller/controller.pb.h"
#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"
#include "tests/fixtures/grpc/prometheus_debug_fixture.h"

namespace ombrix::fixture {
namespace {

// Both the bare group and the group with an unrecognised extra word go through the same
// expectations: the usage hint on standard output and exit status 0, not a failure.
TEST(PrometheusGroup, AlonePrintsTheHint) {
  for (std::vector<std::string> args : {std::vector<std::string>{"prometheus"}, {"prometheus", "extra"}}) {
    auto r = RunCtl(args);
    EXPECT_EQ(r.out, "please run with 'cache | cleaner'.\n");
    EXPECT_EQ(r.status, 0);
  }
}

// SetUp stops the test if the debug fixture's server did not start. run puts the loopback address,
// the fixture's port and "prometheus cache" before the given arguments, so each case passes only
// the flags that follow.
class PrometheusCache : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(f.ok()); }
  RunResult run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--ip", "127.0.0.1", "--rpc-port", std::to_string(f.port()), "prometheus",
                                    "cache"};
    all.insert(all.end(), args.begin(), args.end());
    return RunCtl(all);
  }
  fixtures::PrometheusDebugFixture f;
};

TEST_F(PrometheusCache, SendsTheTypeAlwaysPresentAndPrintsTheContent) {
  f.cache.reply.SetContent("metric_a\nmetric_b");
  struct Case {
    std::vector<std::string> args;
    std::string request;  // the request's encoding
  };
  // Each case pairs the command-line type with the exact request bytes the fixture must record.
  // The first expected request is built with an explicit length because a literal ending in a NUL
  // byte would be cut at that byte by the const char* constructor.
  const Case cases[] = {
      {{}, std::string("\x08\x00", 2)},
      {{"-t", "metric-name"}, "\x08\x01"},
      {{"--type", "metric-target"}, "\x08\x08"},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.out, "metric_a\nmetric_b\n");
    EXPECT_EQ(r.status, 0);
    // received() keeps every call so far, so back() is the request of the run just made and
    // ASSERT_FALSE guards that call.
    auto got = f.received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().method, "DebugPrometheusCache");
    EXPECT_EQ(got.back().request, c.request);
  }
  // With the content cleared, the command still prints one newline, so an empty dump is "\n",
  // never empty output.
  f.cache.reply.ClearContent();
  EXPECT_EQ(run({}).out, "\n");
}

TEST_F(PrometheusCache, UnknownTypeIsRefusedBeforeAnythingIsSent) {
  // "ALL" is refused although "all" is in the list, and the empty type is refused too; each gives
  // status 1 with the full list of accepted names.
  for (const char* t : {"ALL", ""}) {
    auto r = run({"-t", t});
    EXPECT_EQ(r.out, std::string("type(") + t +
                         ") is not supported, please use all | metric-name | label-name | label-value | "
                         "metric-and-app-layout | target | label | metric-label | metric-target\n");
    EXPECT_EQ(r.status, 1);
  }
  // Checked after both runs, so neither refused type caused any call to the server.
  EXPECT_TRUE(f.received().empty());
}

// Three failure paths in turn: an error status set on the handler, a reply whose bytes cannot be
// parsed, and a port with no listener. Each prints one line and exits 1.
TEST_F(PrometheusCache, CallErrorsArePrinted) {
  f.cache.status = grpc::Status(grpc::StatusCode::INTERNAL, "cache busy");
  auto r = run({});
  EXPECT_EQ(r.out, "rpc error: code = Internal desc = cache busy\n");
  EXPECT_EQ(r.status, 1);
  // The status is reset first so that only the malformed raw reply can cause the second failure.
  f.cache.status = grpc::Status::OK;
  f.raw_reply = std::string("\x0a\x05" "ab", 4);  // content runs past the reply
  r = run({});
  EXPECT_EQ(r.out, "unexpected EOF\n");
  EXPECT_EQ(r.status, 1);
  auto dead = RunCtl({"--ip", "127.0.0.1", "--rpc-port", "1", "prometheus", "cache"});
  // Only the prefix is compared, since the rest of the description comes from the connection
  // attempt.
  EXPECT_TRUE(dead.out.starts_with("rpc error: code = Unavailable desc = ")) << dead.out;
  EXPECT_EQ(dead.status, 1);
}

// Fixture for the cleaner task over REST: unlike the cache fixture it targets the fake
// controller's own IP with --api-port.
class PrometheusClear : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fc.ok()) << fc.Error(); }
  RunResult run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--ip", fc.IP(), "--api-port", std::to_string(fc.Port()), "prometheus",
                                    "clear"};
    all.insert(all.end(), args.begin(), args.end());
    return RunCtl(all);
  }
  FakeController fc;
};

TEST_F(PrometheusClear, PostsTheExpiryAndPrintsTheReply) {
  fc.Route("POST", "/v1/prometheus-cleaner-tasks/",
           Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DESCRIPTION":"","DATA":5,"B":[1.50,null,true,{"z":"x y","a":{}}]})"));
  auto r = run({"-e", "2024-01-02 03:04:05"});
  // The reply is printed with keys sorted at every level (B before DATA, a before z), null as
  // <nil> and 1.50 kept with its trailing zero.
  EXPECT_EQ(r.out, "&{map[B:[1.50 <nil> true map[a:map[] z:x y]] DATA:5 DESCRIPTION: OPT_STATUS:SUCCESS]}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  auto req = fc.Last("POST", "/v1/prometheus-cleaner-tasks/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->body, R"({"EXPIRED_AT":"2024-01-02 03:04:05"})");
  EXPECT_EQ(req->Header("Content-Type").value_or(""), "application/json");
  // Without --org-id the header is still sent, with the value "1".
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "1");
}

TEST_F(PrometheusClear, EmptyExpiryAndNoOrganisation) {
  fc.Route("POST", "/v1/prometheus-cleaner-tasks/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS"})"));
  // With no -e the body still carries EXPIRED_AT as an empty string, and an org id of 0 drops the
  // X-Org-Id header entirely.
  auto r = run({"--org-id", "0"});
  EXPECT_EQ(r.out, "&{map[OPT_STATUS:SUCCESS]}\n");
  auto req = fc.Last("POST", "/v1/prometheus-cleaner-tasks/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->body, R"({"EXPIRED_AT":""})");
  EXPECT_FALSE(req->HasHeader("X-Org-Id"));
}

TEST_F(PrometheusClear, ControllerErrorGoesToStandardError) {
  fc.Route("POST", "/v1/prometheus-cleaner-tasks/",
           Reply::JSON(R"({"OPT_STATUS":"FAIL","DESCRIPTION":"bad time"})"));
  // A FAIL in the JSON body makes the run print the request URL and the DESCRIPTION on standard
  // error, nothing on standard output, and exit 1.
  auto r = run({"-e", "x"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "curl (http://" + fc.IP() + ":" + std::to_string(fc.Port()) +
                       "/v1/prometheus-cleaner-tasks/) failed, (bad time)\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace ombrix::fixture
