// The REST road end to end: the built binary against the fake controller,
// through `agent list`, which reads the root flags and prints the table.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::fixture {
namespace {

using namespace std::chrono_literals;

// Two agents. The second name mixes wide characters with ASCII to test alignment by display width.
// TYPE 3 and 12 are expected to print as CHOST_VM and K8S_SIDECAR.
constexpr const char* kAgents =
    R"({"OPT_STATUS":"SUCCESS","DATA":[{"ID":1,"NAME":"a-1","TYPE":3,"STATE":1,"CTRL_IP":"10.0.0.1"},)"
    R"({"ID":22,"NAME":"中文-agent","TYPE":12,"STATE":0,"CTRL_IP":"10.0.0.2"}]})";

class RESTRoad : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fc.ok()) << fc.Error(); }
  // The root flags are appended after the subcommand's arguments, so these tests also check that
  // those flags are accepted after the subcommand.
  std::vector<std::string> flags(std::vector<std::string> args) {
    args.insert(args.end(), {"--ip", fc.IP(), "--api-port", std::to_string(fc.Port())});
    return args;
  }
  FakeController fc;
};

TEST_F(RESTRoad, ListSendsTheHeadersAndSplitsTheTable) {
  fc.Route("GET", "/v1/vtaps/", Reply::JSON(kAgents));
  RunResult r = RunCtl(flags({"agent", "list"}));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // Heading on standard error, rows on standard output, aligned by display width.
  EXPECT_TRUE(r.err.starts_with("ID   NAME ")) << r.err;
  // The heading is exactly one line: its only line break is the final one.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
  ASSERT_NE(r.out.find("a-1"), std::string::npos) << r.out;
  // Each column pads to a display width. ID takes 5 columns ("1" plus 4 spaces). NAME takes 13:
  // "a-1" gets 10 spaces, while "中文-agent" counts 2+2+6=10 columns and so gets 3.
  EXPECT_TRUE(r.out.starts_with("1    a-1          CHOST_VM "));
  EXPECT_NE(r.out.find("22   中文-agent   K8S_SIDECAR "), std::string::npos) << r.out;

  auto req = fc.Last("GET", "/v1/vtaps/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->target, "/v1/vtaps/");
  // Even a GET carries a body, "null", sent as JSON.
  EXPECT_EQ(req->body, "null");
  EXPECT_EQ(req->Header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(req->Header("Accept").value_or(""), "application/json, text/plain");
  // With no flags, the user id, user type and organisation headers are all "1", and no Expect
  // header is sent.
  EXPECT_EQ(req->Header("X-User-Id").value_or(""), "1");
  EXPECT_EQ(req->Header("X-User-Type").value_or(""), "1");
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "1");
  EXPECT_FALSE(req->HasHeader("Expect"));
}

TEST_F(RESTRoad, OrganisationHeaderFollowsTheFlag) {
  fc.Route("GET", "/v1/vtaps/", Reply::JSON(kAgents));
  // Organisation 0 drops X-Org-Id entirely. The second run also shows --org-id accepted before the
  // subcommand.
  ASSERT_EQ(RunCtl(flags({"agent", "list", "--org-id", "0"})).status, 0);
  EXPECT_FALSE(fc.Last("GET", "/v1/vtaps/")->HasHeader("X-Org-Id"));
  ASSERT_EQ(RunCtl(flags({"--org-id", "7", "agent", "list"})).status, 0);
  EXPECT_EQ(fc.Last("GET", "/v1/vtaps/")->Header("X-Org-Id").value_or(""), "7");
}

TEST_F(RESTRoad, YAMLOutputOfData) {
  fc.Route("GET", "/v1/vtaps/", Reply::JSON(R"({"DATA":[{"NAME":"n","ID":1.50,"TAGS":[]}]})"));
  RunResult r = RunCtl(flags({"agent", "list", "-o", "yaml"}));
  EXPECT_EQ(r.status, 0);
  // "n" is a boolean to YAML 1.1 readers: quoted.
  EXPECT_EQ(r.out, "- ID: 1.50\n  NAME: \"n\"\n  TAGS: []\n");
  fc.Route("GET", "/v1/vtaps/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS"})"));
  // A reply without DATA prints "null" in YAML too.
  EXPECT_EQ(RunCtl(flags({"agent", "list", "-o", "yaml"})).out, "null\n");
}

// Unlike the cloud commands, these failures print on standard output. A FAIL status uses
// DESCRIPTION, a 502 uses its plain-text body, and truncated JSON gives a parse error. Each ends
// with status 1.
TEST_F(RESTRoad, FailuresExitWithOne) {
  std::string url = fc.URL() + "/v1/vtaps/";
  fc.Route("GET", "/v1/vtaps/", Reply::JSON(R"({"OPT_STATUS":"FAIL","DESCRIPTION":"no such agent"})"));
  RunResult fail = RunCtl(flags({"agent", "list"}));
  EXPECT_EQ(fail.status, 1);
  EXPECT_EQ(fail.out, "curl (" + url + ") failed, (no such agent)\n");

  fc.Route("GET", "/v1/vtaps/", Reply::Text("gateway down", 502));
  RunResult bad = RunCtl(flags({"agent", "list"}));
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "curl (" + url + ") failed, (gateway down)\n");

  fc.Route("GET", "/v1/vtaps/", Reply::JSON("{\"DATA\": [", 200));
  RunResult broken = RunCtl(flags({"agent", "list"}));
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.out.starts_with("parse (" + url + ") body failed, (")) << broken.out;
}

TEST_F(RESTRoad, TimeoutFlagBoundsASilentController) {
  // This route never answers. The 300ms --timeout must end the run well under the 5s check, and
  // timedOut being false shows the binary exited by itself before the harness's 10s limit.
  fc.Route("GET", "/v1/vtaps/", Reply{.never = true});
  auto start = std::chrono::steady_clock::now();
  RunResult r = RunCtl(flags({"agent", "list", "--timeout", "300ms"}), {.limit = 10s});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("curl (" + fc.URL() + "/v1/vtaps/) failed, (")) << r.out;
}

TEST_F(RESTRoad, HostsFromTheFlags) {
  FakeController other("127.0.0.3");
  ASSERT_TRUE(other.ok()) << other.Error();
  other.Route("GET", "/v1/vtaps/", Reply::JSON(kAgents));
  // Only the --ip and --api-port flags choose the host. The request reaches other and leaves fc
  // untouched.
  RunResult r = RunCtl({"agent", "list", "--ip", "127.0.0.3", "--api-port", std::to_string(other.Port())});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(other.Count(), 1u);
  EXPECT_EQ(fc.Count(), 0u);

  // An IPv6 literal goes into the URL in brackets.
  RunResult v6 = RunCtl({"agent", "list", "--ip", "::1", "--api-port", "1", "--timeout", "2s"});
  EXPECT_EQ(v6.status, 1);
  EXPECT_TRUE(v6.out.starts_with("curl (http://[::1]:1/v1/vtaps/) failed, (")) << v6.out;
}

TEST_F(RESTRoad, NamesAreEscapedInTheQuery) {
  fc.Route("GET", "/v1/vtaps/", Reply::JSON(R"({"DATA":[]})"));
  // A positional name becomes the name query parameter, with &, =, #, / percent-encoded and the
  // space sent as +.
  RunResult r = RunCtl(flags({"agent", "list", "a&b=c #/d"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(fc.Last("GET", "/v1/vtaps/")->target, "/v1/vtaps/?name=a%26b%3Dc+%23%2Fd");
}

}  // namespace
}  // namespace ombrix::fixture
