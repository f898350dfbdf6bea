// agent and agent-upgrade against the fake controller: output, exit status
// and the requests the controller received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix {
namespace {

using fixture::FakeController;
using fixture::Reply;
using fixture::Request;
using fixture::RunCtl;
using fixture::RunResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::string_view kOK = R"({"OPT_STATUS":"SUCCESS","DATA":[]})";

// Wraps already-serialized JSON as the DATA of a success envelope; the doubled braces are fmt
// escapes, and the argument is spliced in unquoted, so it must itself be valid JSON. For example,
// envelope("[]") yields exactly the text of kOK.
std::string envelope(std::string_view json) {
  return fmt::format(R"({{"OPT_STATUS":"SUCCESS","DATA":{}}})", json);
}

// "METHOD target" of each request, for order checks.
std::vector<std::string> lines(const std::vector<Request>& reqs) {
  std::vector<std::string> out;
  // The target keeps its query string, so tests can pin the exact escaping the binary produced,
  // e.g. "GET /v1/vtaps/?name=a1".
  for (const auto& r : reqs) out.push_back(r.method + " " + r.target);
  return out;
}

// The table's text: each cell padded to its column's widest cell plus 2,
// then one blank (ASCII cells only).
std::string tableText(const std::vector<std::vector<std::string>>& all, bool header) {
  // Widths are measured over every row, header included, so the header half and the body half of
  // the same table line up. The vector grows to the longest row, so ragged rows still work.
  std::vector<std::size_t> w;
  for (const auto& row : all) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (w.size() <= i) w.push_back(0);
      // Width is the cell's byte count plus 2. For example, with cells "ID" and "22" the width is
      // 4, so "1" is followed by 3 padding blanks and then the 1 separating blank.
      w[i] = std::max(w[i], row[i].size() + 2);
    }
  }
  std::string out;
  // With header set, only row 0 is printed, matching what the binary writes to standard error.
  // Otherwise rows 1 to the end are printed, matching standard output.
  for (std::size_t r = header ? 0 : 1; r < (header ? 1 : all.size()); ++r) {
    for (std::size_t i = 0; i < all[r].size(); ++i) {
      // size() counts bytes, which is why only ASCII cells give the binary's spacing.
      out += all[r][i] + std::string(w[i] - all[r][i].size(), ' ') + " ";
    }
    out += "\n";
  }
  return out;
}

class AgentTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every test starts with its own FakeController. If
  // the listener could not start, the test stops here with the controller's reason.
  void SetUp() override { ASSERT_TRUE(ctl.ok()) << ctl.Error(); }

  // This is the URL prefix the binary echoes inside its "curl (...) failed" messages.
  std::string base() const { return fmt::format("http://127.0.0.1:{}", ctl.Port()); }

  // The global flags go first and point the binary at the fake controller with a 5s timeout; the
  // test's own arguments follow them.
  RunResult run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--ip", "127.0.0.1", "--api-port",
                                    std::to_string(ctl.Port()), "--timeout", "5s"};
    all.insert(all.end(), args.begin(), args.end());
    return RunCtl(all);
  }

  std::string writeFile(const std::string& text) {
    // The test name plus a running counter keeps files distinct within one test and across tests
    // that share TempDir.
    std::string path = ::testing::TempDir() + "agent_update_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                       std::to_string(files_++) + ".yaml";
    // Binary mode writes the text byte for byte; the stream closes at the end of the statement,
    // before the binary reads the file.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  FakeController ctl;
  int files_ = 0;
};

// ---- list ------------------------------------------------------------------

TEST_F(AgentTest, ListPrintsNamesOfKindsStatesAndExceptions) {
  // "a%b" checks that the name is never used as a format string. The last agent's TYPE and STATE
  // lie outside 64-bit range on the negative and positive sides.
  ctl.Route("GET", "/v1/vtaps/", Reply::JSON(envelope(R"([
    {"ID":1,"NAME":"a%b","TYPE":1,"CTRL_IP":"10.0.0.1","CTRL_MAC":"aa:bb","STATE":1,
     "VTAP_GROUP_NAME":"g1","EXCEPTIONS":[1,4,4096],"REVISION":"6.5","UPGRADE_REVISION":"6.6"},
    {"ID":22,"NAME":"b","TYPE":4,"STATE":0,"EXCEPTIONS":[1,2048]},
    {"ID":3,"NAME":"c","TYPE":12,"STATE":9,"EXCEPTIONS":[0,1048576,-1]},
    {"ID":4,"NAME":"d","TYPE":-9223372036854775809,"STATE":18446744073709551616}])")));
  RunResult r = run({"agent", "list"});
  std::vector<std::vector<std::string>> t = {
      {"ID", "NAME", "TYPE", "CTRL_IP", "CTRL_MAC", "STATE", "GROUP", "EXCEPTIONS", "REVISION",
       "UPGRADE_REVISION"},
      {"1", "a%b", "KVM", "10.0.0.1", "aa:bb", "NORMAL", "g1",
       "DISK_NOT_ENOUGH,COREFILE_TOO_MANY,TOO_MANY_POLICIES", "6.5", "6.6"},
      {"22", "b", "VtapType(4)", "", "", "LOST", "", "DISK_NOT_ENOUGH,2048", "", ""},
      {"3", "c", "K8S_SIDECAR", "", "", "VtapState(9)", "", "NORMAL,SYSTEM_LOAD_CIRCUIT_BREAKER,-1",
       "", ""},
      // Beyond 64 bits: the received digits, not the name of 0.
      {"4", "d", "VtapType(-9223372036854775809)", "", "", "VtapState(18446744073709551616)", "", "",
       "", ""},
  };
  // The header row goes to standard error and the data rows to standard output, hence the split
  // comparison.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, tableText(t, true));
  EXPECT_EQ(r.out, tableText(t, false));

  auto reqs = ctl.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/v1/vtaps/");
  // Without --org-id the binary sends org 1, and a GET carries the literal body "null".
  EXPECT_EQ(reqs[0].Header("X-Org-Id").value_or(""), "1");
  EXPECT_EQ(reqs[0].body, "null");
}

// Identifiers and unnamed exception values print as received, past 64 bits too.
TEST_F(AgentTest, ListPrintsIntegersAsReceived) {
  // A fractional ID expects its integer part ("2"), and a string ID expects "0", as the table
  // below shows.
  ctl.Route("GET", "/v1/vtaps/", Reply::JSON(envelope(R"([
    {"ID":12345678901234567890,"NAME":"a","TYPE":1,"STATE":1,"EXCEPTIONS":[99999999999999999999,-9223372036854775809]},
    {"ID":2.9,"NAME":"b","TYPE":1,"STATE":1,"EXCEPTIONS":[]},
    {"ID":"7","NAME":"c","TYPE":1,"STATE":1}])")));
  RunResult r = run({"agent", "list"});
  std::vector<std::vector<std::string>> t = {
      {"ID", "NAME", "TYPE", "CTRL_IP", "CTRL_MAC", "STATE", "GROUP", "EXCEPTIONS", "REVISION",
       "UPGRADE_REVISION"},
      {"12345678901234567890", "a", "KVM", "", "", "NORMAL", "", "99999999999999999999,-9223372036854775809", "", ""},
      {"2", "b", "KVM", "", "", "NORMAL", "", "", "", ""},
      {"0", "c", "KVM", "", "", "NORMAL", "", "", "", ""},
  };
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, tableText(t, true));
  EXPECT_EQ(r.out, tableText(t, false));
}

// TYPE, STATE and each exception are names only for an integer that fits,
// however it is spelled; an integer past 64 bits prints in decimal, a
// fraction or an exponent too large to write out as received.
TEST_F(AgentTest, ListNamesOnlyIntegersThatFit) {
  struct Case {
    std::string spelling, type, state, exceptions;
  };
  // Each spelling is fed to TYPE, STATE and the only exception at once. The expected columns show
  // which spellings count as an integer that fits, e.g. "0.1E1" is 1 and names as KVM, NORMAL and
  // DISK_NOT_ENOUGH.
  const Case cases[] = {
      {"1e20", "VtapType(100000000000000000000)", "VtapState(100000000000000000000)", "100000000000000000000"},
      {"-1e20", "VtapType(-100000000000000000000)", "VtapState(-100000000000000000000)",
       "-100000000000000000000"},
      {"1E400", "VtapType(1E400)", "VtapState(1E400)", "1E400"},
      {"7.9", "VtapType(7.9)", "VtapState(7.9)", "7.9"},
      {"4.5", "VtapType(4.5)", "VtapState(4.5)", "4.5"},
      {"-0.5", "VtapType(-0.5)", "VtapState(-0.5)", "-0.5"},
      {"1e-400", "VtapType(1e-400)", "VtapState(1e-400)", "1e-400"},
      {"1e2", "VtapType(100)", "VtapState(100)", "100"},
      {"7.0", "K8S_BM", "VtapState(7)", "7"},
      {"4e0", "VtapType(4)", "VtapState(4)", "COREFILE_TOO_MANY"},
      {"0.1E1", "KVM", "NORMAL", "DISK_NOT_ENOUGH"},
      {"-0.0", "VtapType(0)", "LOST", "NORMAL"},
  };
  std::string agents;
  std::vector<std::vector<std::string>> t = {{"ID", "NAME", "TYPE", "CTRL_IP", "CTRL_MAC", "STATE", "GROUP",
                                              "EXCEPTIONS", "REVISION", "UPGRADE_REVISION"}};
  for (const Case& c : cases) {
    // Row 0 is the header, so the first agent gets ID "1" and each ID equals its row index.
    std::string id = std::to_string(t.size());
    if (!agents.empty()) agents += ",";
    agents += fmt::format(R"({{"ID":{},"NAME":"n","TYPE":{},"STATE":{},"EXCEPTIONS":[{}]}})", id, c.spelling,
                          c.spelling, c.spelling);
    t.push_back({id, "n", c.type, "", "", c.state, "", c.exceptions, "", ""});
  }
  // All cases go in one reply, so a single run checks every spelling against its row.
  ctl.Route("GET", "/v1/vtaps/", Reply::JSON(envelope("[" + agents + "]")));
  RunResult r = run({"agent", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, tableText(t, true));
  EXPECT_EQ(r.out, tableText(t, false));
}

TEST_F(AgentTest, ListWithoutAgentsOrExceptionsPrintsOnlyWhatIsThere) {
  // kOK has an empty DATA array: no rows on standard output, but the header is still printed.
  ctl.Route("GET", "/v1/vtaps/", Reply::JSON(kOK.data()));
  RunResult r = run({"agent", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // Widths come from the header alone here: "ID" gets 4 columns plus the separator, giving "ID"
  // followed by three blanks.
  EXPECT_THAT(r.err, HasSubstr("ID   NAME   TYPE   "));

  // An agent without TYPE or STATE is shown as if both were 0: TYPE VtapType(0) and STATE LOST.
  ctl.Route("GET", "/v1/vtaps/", Reply::JSON(envelope(R"([{"ID":5,"NAME":"n"}])")));
  r = run({"agent", "list"});
  EXPECT_EQ(r.out, tableText({{"ID", "NAME", "TYPE", "CTRL_IP", "CTRL_MAC", "STATE", "GROUP",
                               "EXCEPTIONS", "REVISION", "UPGRADE_REVISION"},
                              {"5", "n", "VtapType(0)", "", "", "LOST", "", "", "", ""}},
                             false));
}

TEST_F(AgentTest, ListYamlOfDataAndOfNoData) {
  // With no DATA key at all, the YAML output is "null" and no table header is written.
  ctl.Route("GET", "/v1/vtaps/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS"})"));
  RunResult r = run({"agent", "list", "-o", "yaml"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(r.err, "");

  ctl.Route("GET", "/v1/vtaps/", Reply::JSON(envelope(R"([{"NAME":"a%b","ID":1}])")));
  r = run({"agent", "list", "-o", "yaml"});
  // The keys come out as "ID" then "NAME", although the reply lists NAME first.
  EXPECT_EQ(r.out, "- ID: 1\n  NAME: a%b\n");
  // Any other format is the table.
  r = run({"agent", "list", "-o", "json"});
  EXPECT_THAT(r.err, HasSubstr("UPGRADE_REVISION"));
}

TEST_F(AgentTest, ListAndDeleteEscapeTheName) {
  ctl.Route("GET", "/v1/vtaps/", Reply::JSON(kOK.data()));
  // A name argument becomes a query parameter: '&' as %26, ' ' as '+', '#' as %23.
  EXPECT_EQ(run({"agent", "list", "a&b #c"}).status, 0);
  // Only the first name is looked up; the lookup finds nothing, so no DELETE is sent, "second" is
  // never requested, and the exit status is 1.
  EXPECT_EQ(run({"--org-id", "7", "agent", "delete", "a&b #c", "second"}).status, 1);  // nothing found
  auto reqs = ctl.Requests();
  EXPECT_THAT(lines(reqs), ElementsAre("GET /v1/vtaps/?name=a%26b+%23c",
                                       "GET /v1/vtaps/?name=a%26b+%23c"));
  // reqs[1] is the delete's lookup, which must carry the org given with --org-id.
  EXPECT_EQ(reqs[1].Header("X-Org-Id").value_or(""), "7");
}

TEST_F(AgentTest, ListFailureGoesToStandardOutput) {
  // A FAIL envelope's DESCRIPTION appears inside the parentheses of the message.
  ctl.Route("GET", "/v1/vtaps/", Reply::JSON(R"({"OPT_STATUS":"FAIL","DESCRIPTION":"boom"})"));
  RunResult r = run({"agent", "list"});
  EXPECT_EQ(r.status, 1);
  // For list, the failure text goes to standard output, unlike the delete failures below, which go
  // to standard error.
  EXPECT_EQ(r.out, fmt::format("curl ({}/v1/vtaps/) failed, (boom)\n", base()));
  EXPECT_EQ(r.err, "");
}

TEST_F(AgentTest, GroupWithoutLeafPrintsTheHint) {
  RunResult r = run({"agent"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "please run with 'list'.\n");
}

// ---- delete ----------------------------------------------------------------

TEST_F(AgentTest, DeleteFindsTheAgentAndDeletesItByLcuuid) {
  // The route with a query answers only name=a1; the LCUUID it returns becomes the DELETE path.
  ctl.Route("GET", "/v1/vtaps/", "name=a1", Reply::JSON(envelope(R"([{"LCUUID":"lc-1"}])")));
  ctl.Route("DELETE", "/v1/vtaps/lc-1/", Reply::JSON(kOK.data()));
  RunResult r = run({"agent", "delete", "a1", "a2"});
  EXPECT_EQ(r.status, 0);
  // Success prints nothing on either stream.
  EXPECT_EQ(r.out + r.err, "");
  auto reqs = ctl.Requests();
  EXPECT_THAT(lines(reqs), ElementsAre("GET /v1/vtaps/?name=a1", "DELETE /v1/vtaps/lc-1/"));
  EXPECT_EQ(reqs[1].Header("X-Org-Id").value_or(""), "1");
}

TEST_F(AgentTest, DeleteFailures) {
  // No name: nothing is sent.
  RunResult r = run({"agent", "delete"});
  EXPECT_EQ(r.status, 1);
  // The usage text has no trailing newline.
  EXPECT_EQ(r.err, "must specify name.\nExample: ombrix-ctl agent delete ombrix-agent");
  // A count of zero shows the binary gave up before contacting the controller.
  EXPECT_EQ(ctl.Count(), 0u);

  // Unknown name: a failure, no DELETE.
  ctl.Route("GET", "/v1/vtaps/", Reply::JSON(kOK.data()));
  r = run({"agent", "delete", "nobody"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "agent (nobody) not exist\n");
  // Requests were not cleared, so this single entry also shows that the earlier run sent nothing.
  EXPECT_THAT(lines(ctl.Requests()), ElementsAre("GET /v1/vtaps/?name=nobody"));

  // A failed DELETE is printed on standard error.
  ctl.Route("GET", "/v1/vtaps/", Reply::JSON(envelope(R"([{"LCUUID":"lc-9"}])")));
  r = run({"agent", "delete", "a9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, fmt::format("curl ({}/v1/vtaps/lc-9/) failed, (not found)\n", base()));
}

// ---- update ----------------------------------------------------------------

class AgentUpdateTest : public AgentTest {
 protected:
  // Only "agent1" and the group "g-1" resolve to LCUUIDs; the routes without a query answer other
  // names with empty DATA. Both PATCH endpoints succeed.
  void SetUp() override {
    AgentTest::SetUp();
    ctl.Route("GET", "/v1/vtaps/", Reply::JSON(kOK.data()));
    ctl.Route("GET", "/v1/vtaps/", "name=agent1", Reply::JSON(envelope(R"([{"LCUUID":"lc-1"}])")));
    ctl.Route("GET", "/v1/vtap-groups/", Reply::JSON(kOK.data()));
    ctl.Route("GET", "/v1/vtap-groups/", "short_uuid=g-1",
              Reply::JSON(envelope(R"([{"LCUUID":"glc-1"}])")));
    ctl.Route("PATCH", "/v1/vtaps-tap-mode/", Reply::JSON(kOK.data()));
    ctl.Route("PATCH", "/v1/vtaps/lc-1/", Reply::JSON(kOK.data()));
  }

  // Each call writes a new temporary file, so repeated updates within one test never reuse a path.
  RunResult update(const std::string& yaml) { return run({"agent", "update", "-f", writeFile(yaml)}); }

  std::string finalBody() {
    auto last = ctl.Last("PATCH", "/v1/vtaps/lc-1/");
    return last ? last->body : "<none>";
  }
};

TEST_F(AgentUpdateTest, EveryKeyInTheRequestOrder) {
  // "foo" is an unknown key that should pass through to the final PATCH unchanged.
  RunResult r = update("name: agent1\ntap_mode: mirror\nenable: false\nagent_group_id: g-1\nfoo: bar\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  auto reqs = ctl.Requests();
  // The fixed order is: agent lookup, tap-mode change, group lookup, then the agent PATCH.
  ASSERT_THAT(lines(reqs), ElementsAre("GET /v1/vtaps/?name=agent1", "PATCH /v1/vtaps-tap-mode/",
                                       "GET /v1/vtap-groups/?short_uuid=g-1",
                                       "PATCH /v1/vtaps/lc-1/"));
  // "mirror" is sent as TAP_MODE 1, together with the LCUUID found by the lookup.
  EXPECT_EQ(reqs[1].body, R"({"TAP_MODE":1,"VTAP_LCUUIDS":["lc-1"]})");
  EXPECT_EQ(reqs[1].Header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
  // tap_mode and agent_group_id are consumed, enable is renamed ENABLE, the group becomes its
  // LCUUID, and foo and name pass through. Keys appear in byte order, uppercase first.
  EXPECT_EQ(reqs[3].body, R"({"ENABLE":false,"VTAP_GROUP_LCUUID":"glc-1","foo":"bar","name":"agent1"})");
  EXPECT_EQ(reqs[3].Header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
  // Every request in the run, lookups included, must carry org 1.
  for (const auto& q : reqs) EXPECT_EQ(q.Header("X-Org-Id").value_or(""), "1") << q.target;
}

TEST_F(AgentUpdateTest, OnlyNameStillSendsTheChange) {
  // Even with nothing to change, the final PATCH is still sent with just the name.
  RunResult r = update("name: agent1\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(lines(ctl.Requests()), ElementsAre("GET /v1/vtaps/?name=agent1", "PATCH /v1/vtaps/lc-1/"));
  EXPECT_EQ(finalBody(), R"({"name":"agent1"})");
}

TEST_F(AgentUpdateTest, GroupKeys) {
  // The warning is wrapped in ANSI color escapes and is written to standard output.
  const std::string warning = "\x1b[0;0;33mWARNING: use agent_group_id instead of vtap_group_id\x1b[0m\n";
  // Both keys: the new one is looked up, the old one is sent on.
  RunResult r = update("name: agent1\nvtap_group_id: g-old\nagent_group_id: g-1\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, warning);
  // Index 1 is the first request after the agent lookup; with both keys present, g-1 (the
  // agent_group_id value) is the one looked up.
  EXPECT_EQ(ctl.Requests().at(1).target, "/v1/vtap-groups/?short_uuid=g-1");
  EXPECT_EQ(finalBody(), R"({"VTAP_GROUP_LCUUID":"glc-1","name":"agent1","vtap_group_id":"g-old"})");

  // The old key alone is used, with the warning.
  ctl.ClearRequests();
  r = update("name: agent1\nvtap_group_id: g-1\n");
  EXPECT_EQ(r.out, warning);
  EXPECT_EQ(finalBody(), R"({"VTAP_GROUP_LCUUID":"glc-1","name":"agent1","vtap_group_id":"g-1"})");

  // A null identifier is no identifier.
  ctl.ClearRequests();
  // A null agent_group_id skips the group lookup and is sent on as null; "enable: 1" is sent as
  // the number 1, not as a boolean.
  r = update("name: agent1\nagent_group_id: null\nenable: 1\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(lines(ctl.Requests()), ElementsAre("GET /v1/vtaps/?name=agent1", "PATCH /v1/vtaps/lc-1/"));
  EXPECT_EQ(finalBody(), R"({"ENABLE":1,"agent_group_id":null,"name":"agent1"})");
}

TEST_F(AgentUpdateTest, TapModeNamesAndNumbers) {
  struct Case {
    std::string value;
    std::string mode;
  };
  // Mode names and digits, bare or quoted, all map to the same TAP_MODE numbers.
  for (const Case& c : std::vector<Case>{{"local", "0"},
                                         {"mirror", "1"},
                                         {"dedicated", "2"},
                                         {"0", "0"},
                                         {"2", "2"},
                                         {"'0'", "0"},
                                         {"\"1\"", "1"}}) {
    ctl.ClearRequests();
    RunResult r = update("name: agent1\ntap_mode: " + c.value + "\n");
    EXPECT_EQ(r.status, 0) << c.value << r.err;
    auto last = ctl.Last("PATCH", "/v1/vtaps-tap-mode/");
    ASSERT_TRUE(last) << c.value;
    EXPECT_EQ(last->body, R"({"TAP_MODE":)" + c.mode + R"(,"VTAP_LCUUIDS":["lc-1"]})") << c.value;
    // tap_mode never leaks into the agent PATCH body.
    EXPECT_EQ(finalBody(), R"({"name":"agent1"})") << c.value;
  }
}

TEST_F(AgentUpdateTest, UnknownTapModeIsRefusedBeforeAnyRequest) {
  // Matching is case-sensitive and refuses out-of-range, fractional, empty, list, boolean and null
  // values.
  for (std::string value : {"Mirror", "mirorr", "3", "-1", "1.5", "''", "[1]", "true", "null"}) {
    ctl.ClearRequests();
    RunResult r = update("name: agent1\ntap_mode: " + value + "\n");
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_THAT(r.err, HasSubstr("invalid tap_mode")) << value;
    EXPECT_EQ(r.out, "") << value;
    // Not even the agent lookup is sent, so tap_mode is validated before any request.
    EXPECT_EQ(ctl.Count(), 0u) << value;
  }
}

TEST_F(AgentUpdateTest, FailuresEndTheLeaf) {
  struct Case {
    std::string yaml;
    std::string err;
    std::vector<std::string> requests;
  };
  // An empty file, a null document and a document without a name all fail before any request. An
  // unknown group fails only after the tap-mode PATCH has already been sent, and no agent PATCH
  // follows.
  std::vector<Case> cases = {
      {"", "must specify agent name\n", {}},
      {"null\n", "must specify agent name\n", {}},
      {"tap_mode: mirror\n", "must specify agent name\n", {}},
      {"name: nobody\ntap_mode: mirror\n", "agent (nobody) not exist\n", {"GET /v1/vtaps/?name=nobody"}},
      {"name: agent1\ntap_mode: mirror\nagent_group_id: g-x\nenable: 1\n",
       "agent-group (g-x) not exist\n",
       {"GET /v1/vtaps/?name=agent1", "PATCH /v1/vtaps-tap-mode/",
        "GET /v1/vtap-groups/?short_uuid=g-x"}},
  };
  for (const Case& c : cases) {
    ctl.ClearRequests();
    RunResult r = update(c.yaml);
    EXPECT_EQ(r.status, 1) << c.yaml;
    EXPECT_EQ(r.err, c.err) << c.yaml;
    EXPECT_EQ(r.out, "") << c.yaml;
    // The whole request list is compared, so an extra request after a failure would also fail the
    // case.
    EXPECT_EQ(lines(ctl.Requests()), c.requests) << c.yaml;
  }

  // Unreadable file, bad YAML: the reader's text on standard error.
  ctl.ClearRequests();
  // The directory does not exist, so the file cannot be opened; the error must name the path.
  RunResult r = run({"agent", "update", "-f", ::testing::TempDir() + "no-such-dir/x.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("no-such-dir/x.yaml"));
  r = update("name: [unclosed\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err, "");
  // Both read failures together sent nothing, since requests were cleared before them.
  EXPECT_EQ(ctl.Count(), 0u);

  // A failed change request is printed.
  r = update("name: agent1\nfoo: 1\n");
  EXPECT_EQ(r.status, 0);
  ctl.Route("PATCH", "/v1/vtaps/lc-1/", Reply::JSON(R"({"OPT_STATUS":"FAIL","DESCRIPTION":"no"})"));
  r = update("name: agent1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fmt::format("curl ({}/v1/vtaps/lc-1/) failed, (no)\n", base()));
}

TEST_F(AgentUpdateTest, FilenameIsRequired) {
  RunResult r = run({"agent", "update"});
  // A missing required flag exits with 2, distinct from the status 1 used for failures of the
  // command itself.
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("Error: "));
  EXPECT_EQ(ctl.Count(), 0u);
}

TEST_F(AgentTest, UpdateExampleIsByteExact) {
  const std::string expected =
      "# agent name\r\nname: xxxxxxxx\r\n# tap_mode\r\ntap_mode: 0\r\n# enable/disable\r\n"
      "enable: 1\r\n# agent_group_id\r\nagent_group_id: g-xxxxxxxx\r\n";
  // Guards the literal itself, CRLF endings included, so that an edit to it cannot make both
  // checks below pass by accident.
  ASSERT_EQ(expected.size(), 130u);
  std::ifstream f(std::string(OMBRIX_SOURCE_DIR) + "/cli/ctl/example/YamlVtapUpdateConfig.yaml",
                  std::ios::binary);
  std::stringstream file;
  file << f.rdbuf();
  // The example file in the source tree and the binary's output are both compared with the same
  // bytes, so the two must change together.
  EXPECT_EQ(file.str(), expected);
  RunResult r = run({"agent", "update-example"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

// ---- rebalance -------------------------------------------------------------

class RebalanceTest : public AgentTest {
 protected:
  // check=false is the dry run that reports how many agents would move; exec answers the
  // check=true call with the per-address DETAILS.
  void check(const std::string& kind, int n) {
    ctl.Route("POST", "/v1/rebalance-vtap/", "check=false&type=" + kind,
              Reply::JSON(envelope(fmt::format(R"({{"TOTAL_SWITCH_VTAP_NUM":{}}})", n))));
  }
  void exec(const std::string& kind, const std::string& details) {
    ctl.Route("POST", "/v1/rebalance-vtap/", "check=true&type=" + kind,
              Reply::JSON(envelope(R"({"DETAILS":)" + details + "}")));
  }
};

// The second row has no SWITCH_VTAP_NUM, which is expected to print as 0, and a BEFORE count that
// needs more than 32 bits.
constexpr std::string_view kDetails =
    R"([{"IP":"10.0.0.1","AZ":"az1","STATE":1,"BEFORE_VTAP_NUM":10,"AFTER_VTAP_NUM":8,"SWITCH_VTAP_NUM":2},
        {"IP":"10.0.0.22","AZ":"a","STATE":2,"BEFORE_VTAP_NUM":12345678901234567,"AFTER_VTAP_NUM":0}])";

std::string detailText() {
  auto line = [](auto a, auto b, auto c, auto d, auto e, auto f) {
    return fmt::format("{:<9} {:<3} {:<5} {:<16} {:<15} {:<16}\n", a, b, c, d, e, f);
  };
  return line("IP", "AZ", "STATE", "BEFORE_AGENT_NUM", "AFTER_AGENT_NUM", "SWITCH_AGENT_NUM") +
         line("10.0.0.1", "az1", 1, 10, 8, 2) + line("10.0.0.22", "a", 2, 12345678901234567, 0, 0);
}

TEST_F(RebalanceTest, BothKindsNothingNeeded) {
  check("controller", 0);
  // A reply without TOTAL_SWITCH_VTAP_NUM counts as zero, i.e. no balance required.
  ctl.Route("POST", "/v1/rebalance-vtap/", "check=false&type=analyzer", Reply::JSON(envelope("{}")));
  RunResult r = run({"agent", "rebalance"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "controller: no balance required\nanalyzer: no balance required\n");
  auto reqs = ctl.Requests();
  EXPECT_THAT(lines(reqs), ElementsAre("POST /v1/rebalance-vtap/?check=false&type=controller",
                                       "POST /v1/rebalance-vtap/?check=false&type=analyzer"));
  EXPECT_EQ(reqs[0].Header("X-Org-Id").value_or(""), "1");
  EXPECT_EQ(reqs[0].body, "null");
}

TEST_F(RebalanceTest, OneKindNothingNeeded) {
  check("analyzer", 0);
  RunResult r = run({"agent", "rebalance", "--type=analyzer"});
  EXPECT_EQ(r.status, 0);
  // With a single --type, the "kind:" prefix is left out.
  EXPECT_EQ(r.out, "no balance required\n");
  EXPECT_EQ(ctl.Count(), 1u);
}

TEST_F(RebalanceTest, NeededPrintsTitleAndDetails) {
  check("controller", 2);
  exec("controller", std::string(kDetails));
  check("analyzer", 0);
  RunResult r = run({"agent", "rebalance"});
  EXPECT_EQ(r.status, 0);
  // A positive count triggers the check=true call, whose details print under a dashed title; the
  // analyzer's zero count still prints its own line.
  EXPECT_EQ(r.out, "------------------------ controller ------------------------\n" + detailText() +
                       "analyzer: no balance required\n");
  EXPECT_THAT(lines(ctl.Requests()),
              ElementsAre("POST /v1/rebalance-vtap/?check=false&type=controller",
                          "POST /v1/rebalance-vtap/?check=true&type=controller",
                          "POST /v1/rebalance-vtap/?check=false&type=analyzer"));

  ctl.ClearRequests();
  r = run({"agent", "rebalance", "-t", "controller"});
  // With a single type, the details print without the title.
  EXPECT_EQ(r.out, detailText());
}

TEST_F(RebalanceTest, DetailWidthsAreBytesWhilePaddingCountsCharacters) {
  check("analyzer", 1);
  // The second row has no STATE and no counts, which are expected to print as 0.
  exec("analyzer", R"([{"IP":"10.0.0.1","AZ":"区域","STATE":1},{"IP":"10.0.0.2","AZ":"b"}])");
  RunResult r = run({"agent", "rebalance", "--type=analyzer"});
  EXPECT_EQ(r.status, 0);
  // "区域" is 6 bytes wide but only 2 characters, so 4 blanks follow it.
  auto line = [](auto a, auto b, auto c) {
    return fmt::format("{:<8} {} {:<5} {:<16} {:<15} {:<16}\n", a, b, c, 0, 0, 0);
  };
  EXPECT_EQ(r.out, fmt::format("{:<8} {:<6} {:<5} {:<16} {:<15} {:<16}\n", "IP", "AZ", "STATE",
                               "BEFORE_AGENT_NUM", "AFTER_AGENT_NUM", "SWITCH_AGENT_NUM") +
                       line("10.0.0.1", "区域    ", 1) + line("10.0.0.2", "b     ", 0));
}

TEST_F(RebalanceTest, FailuresArePrintedAndTheOtherKindStillRuns) {
  // Negative counts need a rebalance too; the empty DETAILS is a failure.
  check("controller", -1);
  exec("controller", "[]");
  RunResult r = run({"agent", "rebalance"});
  EXPECT_EQ(r.status, 1);
  // Both failures go to standard output: empty DETAILS, and the analyzer check, which has no route
  // and so gets not found.
  EXPECT_EQ(r.out, "return details is empty\n" +
                       fmt::format("curl ({}/v1/rebalance-vtap/?check=false&type=analyzer) failed, "
                                   "(not found)\n",
                                   base()));
  EXPECT_EQ(r.err, "");
  // The three requests are the controller check, the controller execution and the analyzer check.
  EXPECT_EQ(ctl.Count(), 3u);
}

TEST_F(RebalanceTest, TypeIsEscaped) {
  // The route's query carries "%26", so the request only matches if the binary escaped '&' in
  // --type.
  check("controller%26x", 0);
  RunResult r = run({"agent", "rebalance", "--type", "controller&x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "no balance required\n");
}

TEST_F(RebalanceTest, DebugTables) {
  constexpr std::string_view az =
      R"([{"REGION":"r1","AZ":"az1","ANALYZER_IP":"10.0.0.5","ANALYZER_STATE":1,"AZ_TRAFFIC":300,"AGENT_COUNT":3,"ANALYZER_TRAFFIC":900}])";
  constexpr std::string_view byIP =
      R"([{"REGION":"r1","AZ":"az1","ANALYZER_IP":"10.0.0.5","ANALYZER_STATE":1,"AGENT_COUNT":3,"ANALYZER_TRAFFIC":900},{"REGION":"r2"}])";
  // Debug requests put type before is_debug, and neither carries check.
  ctl.Route("POST", "/v1/rebalance-vtap/", "type=analyzer&is_debug=true",
            Reply::JSON(envelope(fmt::format(R"({{"TRAFFIC_AZ":{},"TRAFFIC_ANALYZER":{}}})", az, byIP))));
  ctl.Route("POST", "/v1/rebalance-vtap/", "type=controller&is_debug=true",
            Reply::JSON(envelope(fmt::format(R"({{"TRAFFIC_AZ":[],"TRAFFIC_ANALYZER":{}}})", byIP))));

  std::vector<std::vector<std::string>> t1 = {
      {"REGION", "AZ", "ANALYZER_IP", "ANALYZER_STATE", "AZ_TRAFFIC", "AGENT_COUNT",
       "ANALYZER_TRAFFIC"},
      {"r1", "az1", "10.0.0.5", "1", "300", "3", "900"}};
  std::vector<std::vector<std::string>> t2 = {
      {"REGION", "AZ", "ANALYZER_IP", "ANALYZER_STATE", "AGENT_COUNT", "ANALYZER_TRAFFIC"},
      {"r1", "az1", "10.0.0.5", "1", "3", "900"},
      {"r2", "", "", "0", "0", "0"}};

  RunResult r = run({"agent", "rebalance", "-d", "--agg-ip", "--type=analyzer"});
  EXPECT_EQ(r.status, 0);
  // Each table is preceded by a blank line on standard output, while both headers go to standard
  // error. --agg-ip adds the per-analyzer table to the per-AZ one.
  EXPECT_EQ(r.out, "\n" + tableText(t1, false) + "\n" + tableText(t2, false));
  EXPECT_EQ(r.err, tableText(t1, true) + tableText(t2, true));

  // Both kinds: no titles; an empty TRAFFIC_AZ prints nothing at all.
  ctl.ClearRequests();
  r = run({"agent", "rebalance", "--debug"});
  // Without --agg-ip, only TRAFFIC_AZ tables are printed; the controller's is empty, so only the
  // analyzer's appears.
  EXPECT_EQ(r.out, "\n" + tableText(t1, false));
  EXPECT_THAT(lines(ctl.Requests()),
              ElementsAre("POST /v1/rebalance-vtap/?type=controller&is_debug=true",
                          "POST /v1/rebalance-vtap/?type=analyzer&is_debug=true"));
}

// ---- agent-upgrade ---------------------------------------------------------

// A controller on another loopback address at a given port (the upgrade
// goes to every controller on the same --api-port): answers every request
// with one reply and records what it got.
class PeerController {
 public:
  // If bind or listen fails, the socket is closed, fd_ is set to -1 and no thread starts, so ok()
  // reports false.
  PeerController(const std::string& ip, uint16_t port, std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is shared with the fake controller; only the loopback address differs, as the
    // upgrade reuses --api-port for every host.
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { loop(); });
  }
  ~PeerController() {
    // loop polls with a 50 ms timeout, so it sees stop_ soon after it is set. The join happens
    // before the close, so the thread never touches a closed descriptor.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  // Tests assert this before use, because a failed bind leaves a peer that accepts nothing.
  bool ok() const { return fd_ >= 0; }
  // "METHOD target\n\nbody" of each request.
  std::vector<std::string> Requests() {
    // The returned copy is taken under the lock, because the serving thread may be appending at
    // the same time.
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Connections are served one at a time, in the order they are accepted.
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // The 2-second receive timeout stops a silent client from blocking the loop, and with it the
      // destructor's join.
      timeval tv{2, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      serve(c);
      ::close(c);
    }
  }
  void serve(int c) {
    std::string in;
    char buf[4096];
    std::size_t end;
    // Reads until the blank line that ends the headers, or until 64 KiB have arrived without it.
    while ((end = in.find("\r\n\r\n")) == std::string::npos && in.size() < 65536) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      // If the client closes or times out before the headers end, nothing is recorded and no reply
      // is sent.
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    if (end == std::string::npos) return;
    std::size_t length = 0;
    std::string head = in.substr(0, end);
    std::string lower = head;
    // A lowercased copy finds Content-Length in any letter case, while the original text is kept
    // for the record.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      // 17 is the length of "\r\ncontent-length:", so parsing starts at the value; leading blanks
      // are skipped by stoul.
      length = std::stoul(head.substr(at + 17));
    }
    // Reads until the declared body has arrived or the peer stops sending; with no header the
    // length is 0 and nothing more is read.
    while (in.size() < end + 4 + length && length < 65536) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      // An entry is the request line without " HTTP/...", a newline, the whole header block, a
      // blank line, then the body. Tests match its start, a header and its end.
      requests_.push_back(head.substr(0, head.find(" HTTP/")) + "\n" + head + "\n\n" +
                          in.substr(end + 4));
    }
    // Every request gets 200 with the same body, whatever it asked for; "Connection: close"
    // matches closing the socket after each request.
    std::string out = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        reply_.size(), reply_);
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }

  std::string reply_;
  int fd_ = -1;
  // Written by the destructor and read by the serving thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards requests_ only.
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// The usage text printed for every malformed agent-upgrade command, ending with a blank line.
const std::string kUpgradeExample =
    "ombrix-ctl agent-upgrade list\n"
    "ombrix-ctl agent-upgrade agent-name --image-name=ombrix-agent\n\n";

TEST_F(AgentTest, UpgradeUsageAndInvalidImage) {
  // In turn: no agent name, two names, no image, and an empty image.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"a", "b"}, {"a"}, {"a", "--image-name="}}) {
    args.insert(args.begin(), "agent-upgrade");
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kUpgradeExample) << args.size();
  }
  RunResult r = run({"agent-upgrade", "a", "-I", "/tmp/img"});
  EXPECT_EQ(r.status, 1);
  // An image given as a path is refused with a red ANSI-colored error on standard output.
  EXPECT_THAT(r.out, ::testing::StartsWith(
                         "\x1b[0;0;31mERROR: invalid image name(/tmp/img), please use command "
                         "`ombrix-ctl repo agent list` to get image name\nreference doc: "));
  EXPECT_THAT(r.out, ::testing::EndsWith("\x1b[0m\n"));
  // None of these cases contact the controller.
  EXPECT_EQ(ctl.Count(), 0u);
}

TEST_F(AgentTest, UpgradeListShowsOnlyAgentsWithAnExpectedRevision) {
  ctl.Route("GET", "/v1/vtaps/", Reply::JSON(envelope(R"([
    {"NAME":"a","REVISION":"6.5","COMPLETE_REVISION":"","EXPECTED_REVISION":"6.6","UPGRADE_PACKAGE":"pkg"},
    {"NAME":"b","REVISION":"6.5","EXPECTED_REVISION":""},
    {"NAME":"c","REVISION":"6.4","COMPLETE_REVISION":"123","EXPECTED_REVISION":"6.6"}])")));
  // Agent b has an empty EXPECTED_REVISION and is left out. REVISION is shown as
  // "REVISION-COMPLETE_REVISION" even when the second part is empty, e.g. "6.5-".
  std::vector<std::vector<std::string>> t = {
      {"NAME", "REVISION", "EXPECTED_REVISION", "UPGRADE_PACKAGE"},
      {"a", "6.5-", "6.6", "pkg"},
      {"c", "6.4-123", "6.6", ""}};
  // The image name plays no part in the list.
  RunResult r = run({"agent-upgrade", "list", "--image-name", "img"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, tableText(t, true));
  EXPECT_EQ(r.out, tableText(t, false));
  EXPECT_THAT(lines(ctl.Requests()), ElementsAre("GET /v1/vtaps/"));
}

class UpgradeTest : public AgentTest {
 protected:
  void agent(std::string_view controllerIP) {
    // The lookup answers only the escaped name "a%26b" and gives the agent's own controller
    // address, which becomes one of the upgrade targets.
    ctl.Route("GET", "/v1/vtaps/", "name=a%26b",
              Reply::JSON(envelope(fmt::format(R"([{{"LCUUID":"lc-1","CONTROLLER_IP":"{}"}}])",
                                           controllerIP))));
  }
  void controllers(std::string_view json) {
    ctl.Route("GET", "/v1/controllers/", Reply::JSON(envelope(json)));
  }
  std::string success(std::string_view host) {
    // The expected text must match the binary's message byte for byte.
    return fmt::format("set agent a&b upgrate image(img) to server({}) success\n", host);
  }
  std::vector<std::string> patches() {
    std::vector<std::string> out;
    for (const auto& q : ctl.Requests()) {
      if (q.method == "PATCH") out.push_back(q.target + " " + q.body);
    }
    return out;
  }
  RunResult upgrade() { return run({"agent-upgrade", "a&b", "--image-name=img"}); }

  // The request line a PeerController records, without the HTTP version.
  const std::string patch = R"(PATCH /v1/upgrade/vtap/lc-1/)";
};

TEST_F(UpgradeTest, SendsTheImageToEveryControllerThatMustKnowIt) {
  PeerController master2("127.0.0.2", ctl.Port(), std::string(kOK));
  PeerController own("127.0.0.3", ctl.Port(), std::string(kOK));
  PeerController other("127.0.0.4", ctl.Port(), std::string(kOK));
  ASSERT_TRUE(master2.ok() && own.ok() && other.ok());
  // NODE_TYPE 1 entries are targets and the NODE_TYPE 2 entry is not; the entry with an empty IP
  // is skipped without any message.
  controllers(R"([{"IP":"127.0.0.1","NODE_TYPE":1},{"IP":"127.0.0.2","NODE_TYPE":1},
                  {"IP":"127.0.0.4","NODE_TYPE":2},{"IP":"","NODE_TYPE":1}])");
  agent("127.0.0.3");
  ctl.Route("PATCH", "/v1/upgrade/vtap/lc-1/", Reply::JSON(kOK.data()));

  RunResult r = upgrade();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Successes follow this order: the --ip controller, then the listed controllers, then the
  // agent's own controller.
  EXPECT_EQ(r.out, success("127.0.0.1") + success("127.0.0.2") + success("127.0.0.3"));
  // The controller list is fetched before the agent lookup, and the fake controller gets exactly
  // one PATCH.
  EXPECT_THAT(lines(ctl.Requests()), ElementsAre("GET /v1/controllers/", "GET /v1/vtaps/?name=a%26b",
                                                 patch));
  auto last = ctl.Last("PATCH", "/v1/upgrade/vtap/lc-1/");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, R"({"image_name":"img"})");
  // Here the body is sent as application/json, unlike the form content type pinned for update.
  EXPECT_EQ(last->Header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(last->Header("X-Org-Id").value_or(""), "1");
  for (PeerController* p : {&master2, &own}) {
    auto got = p->Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(got[0], ::testing::StartsWith(patch + "\n"));
    EXPECT_THAT(got[0], HasSubstr("\r\nX-Org-Id: 1\r\n"));
    EXPECT_THAT(got[0], ::testing::EndsWith("\n\n{\"image_name\":\"img\"}"));
  }
  EXPECT_THAT(other.Requests(), IsEmpty());
}

TEST_F(UpgradeTest, OneFailedControllerDoesNotStopTheOthers) {
  const std::string failure = R"({"OPT_STATUS":"FAIL","DESCRIPTION":"boom"})";
  PeerController master2("127.0.0.2", ctl.Port(), failure);
  PeerController own("127.0.0.3", ctl.Port(), std::string(kOK));
  ASSERT_TRUE(master2.ok() && own.ok());
  controllers(R"([{"IP":"127.0.0.2","NODE_TYPE":1}])");
  agent("127.0.0.3");
  // The --ip controller has no route: a 404.
  RunResult r = upgrade();
  EXPECT_EQ(r.status, 1);
  std::string p2 = fmt::format("http://127.0.0.2:{}/v1/upgrade/vtap/lc-1/", ctl.Port());
  // Each failure writes a curl line to standard error; the 404 carries the URL of the --ip
  // controller, the FAIL reply the full peer URL.
  EXPECT_EQ(r.err, fmt::format("curl ({}/v1/upgrade/vtap/lc-1/) failed, (not found)\n", base()) +
                       fmt::format("curl ({}) failed, (boom)\n", p2));
  // A 404 prints "{}" as the response, while a FAIL envelope prints its raw body. The run
  // continues to the agent's own controller and still exits with 1.
  EXPECT_EQ(r.out, "upgrade agent a&b server 127.0.0.1 failed, response: {}\n"
                   "upgrade agent a&b server 127.0.0.2 failed, response: " + failure + "\n" +
                       success("127.0.0.3"));
  EXPECT_EQ(own.Requests().size(), 1u);
}

TEST_F(UpgradeTest, HostsFromRepliesMustBeIPLiterals) {
  PeerController own("127.0.0.3", ctl.Port(), std::string(kOK));
  ASSERT_TRUE(own.ok());
  // A controller entry with path and query characters and an agent controller address with a port
  // are both expected to be refused as hosts.
  controllers(R"([{"IP":"evil.example/x?","NODE_TYPE":1},{"IP":"127.0.0.3","NODE_TYPE":1}])");
  agent("127.0.0.3:1");
  ctl.Route("PATCH", "/v1/upgrade/vtap/lc-1/", Reply::JSON(kOK.data()));
  RunResult r = upgrade();
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("evil.example/x?"));
  EXPECT_THAT(r.err, HasSubstr("127.0.0.3:1"));
  EXPECT_THAT(r.out, HasSubstr("upgrade agent a&b server evil.example/x? failed, response: {}\n"));
  EXPECT_THAT(r.out, HasSubstr("upgrade agent a&b server 127.0.0.3:1 failed, response: {}\n"));
  EXPECT_THAT(r.out, HasSubstr(success("127.0.0.1")));
  EXPECT_THAT(r.out, HasSubstr(success("127.0.0.3")));
  EXPECT_EQ(own.Requests().size(), 1u);
}

TEST_F(UpgradeTest, LookupFailures) {
  // No controllers.
  controllers("[]");
  RunResult r = upgrade();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, fmt::format("get server info failed, url: {}/v1/controllers/\n", base()));
  EXPECT_THAT(lines(ctl.Requests()), ElementsAre("GET /v1/controllers/"));

  // The agent is unknown, or has no controller.
  controllers(R"([{"IP":"127.0.0.1","NODE_TYPE":1}])");
  // Neither an empty lookup nor an agent without CONTROLLER_IP leads to any PATCH.
  for (std::string reply : {std::string("[]"), std::string(R"([{"LCUUID":"lc-1"}])")}) {
    ctl.ClearRequests();
    ctl.Route("GET", "/v1/vtaps/", "name=a%26b", Reply::JSON(envelope(reply)));
    r = upgrade();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, fmt::format("get agent(a&b) info failed, url: {}/v1/vtaps/?name=a%26b\n", base()));
    EXPECT_THAT(patches(), IsEmpty());
  }

  // A failed lookup goes to standard error.
  ctl.Route("GET", "/v1/controllers/", Reply::Text("down", 500));
  r = upgrade();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, fmt::format("curl ({}/v1/controllers/) failed, (down)\n", base()));
}

}  // namespace
}  // namespace ombrix
