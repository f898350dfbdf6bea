// genesis against the fake controller: the sync tables, k8s objects, agent
// statistics from the controller's pod address, storage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::fixture {
namespace {

// Each test gets a fresh fixture, so `ctl` starts with no routes and an empty request log. Tests
// route replies first, then run the binary through `run`, then inspect what `ctl` received.
class GenesisTest : public ::testing::Test {
 protected:
  // An assertion failing in SetUp stops the test before its body runs, so no test talks to a
  // controller that did not start.
  void SetUp() override { ASSERT_TRUE(ctl.ok()) << ctl.Error(); }

  // Puts `--ip` and `--api-port` of the fake controller before the test's own arguments, so every
  // run reaches `ctl` on the loopback address.
  RunResult run(std::vector<std::string> args) {
    // The port comes from `ctl` at call time, so the line must come after the fixture is built,
    // which gtest guarantees.
    std::vector<std::string> all = {"--ip", "127.0.0.1", "--api-port", std::to_string(ctl.Port())};
    all.insert(all.end(), args.begin(), args.end());
    return RunCtl(all);
  }

  // The reply of the sync path for `type` with `data` as DATA.
  void sync(const std::string& type, const std::string& data) {
    // `data` is pasted into the envelope unparsed, so a case can hand in any JSON text as DATA: a
    // list, an object, or an empty list.
    ctl.Route("GET", "/v1/sync/" + type + "/",
              Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":)" + data + "}"));
  }

  FakeController ctl;
};

// The bare `genesis` group only prints the hint and exits 0. A request count of zero proves no
// request was made.
TEST_F(GenesisTest, GroupAlonePrintsTheHintAndSendsNothing) {
  auto r = run({"genesis"});
  EXPECT_EQ(r.out, "please run with 'sync | k8s | agent | storage'.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ctl.Count(), 0u);
}

// With no `-t` the sync leaf asks for vinterface. An empty DATA list still prints the header line,
// with a trailing space after the last column.
TEST_F(GenesisTest, SyncDefaultsToVinterfaceAndSendsBothOptions) {
  sync("vinterface", "[]");
  auto r = run({"genesis", "sync", "--org-id", "7"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "MAC  NAME  TAP_MAC  TAP_NAME  IF_TYPE  DEVICE_TYPE  DEVICE_NAME  HOST_IP  AGENT_ID  "
            "CLUSTER_ID  NETNS_ID  TEAM_ID  IP \n");
  // The options travel as headers, not as a query string: `X-Org-Id` comes from `--org-id`, and
  // `X-User-Id` is always 1 here.
  auto req = ctl.Last("GET", "/v1/sync/vinterface/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->query, "");
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "7");
  EXPECT_EQ(req->Header("X-User-Id").value_or(""), "1");
}

// An org id of 0 leaves the header out altogether rather than sending "0".
TEST_F(GenesisTest, SyncWithOrgZeroSendsNoOrgHeader) {
  sync("vm", "[]");
  auto r = run({"genesis", "sync", "-t", "vm", "--org-id", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto req = ctl.Last("GET", "/v1/sync/vm/");
  ASSERT_TRUE(req);
  EXPECT_FALSE(req->HasHeader("X-Org-Id"));
}

// Every table's header line, from a reply without DATA.
TEST_F(GenesisTest, EveryTypeHasItsHeaderLine) {
  // `type` is both the path segment and the `--type` value; `header` is the whole expected output.
  struct Case {
    std::string type, header;
  };
  const Case cases[] = {
      {"vm", "NAME  LABEL  LAUNCH_SERVER  STATE \n"},
      {"vpc", "NAME \n"},
      {"host", "HOSTNAME  IP \n"},
      {"port", "MAC  TYPE  DEVICETYPE \n"},
      {"lldp",
       "SYSTEM_NAME  HOST_IP  HOST_INTERFACE  MANAGEMENT_ADDRESS  VINTERFACE_DESCRIPTION \n"},
      {"ip", "IP  MASKLEN \n"},
      {"vip", "IP  AGENT_ID \n"},
      {"network", "NAME  EXTERNAL  SEGMENTATION_ID  NET_TYPE \n"},
      {"process", "PID  AGENT_ID  NETNS_ID  NAME  PROCESS_NAME  USER  START_TIME \n"},
  };
  for (const auto& c : cases) {
    // A success envelope with no DATA member, so only the header line can be printed.
    ctl.Route("GET", "/v1/sync/" + c.type + "/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS"})"));
    // The long form `--type` is used here; other tests use `-t`.
    auto r = run({"genesis", "sync", "--type", c.type});
    EXPECT_EQ(r.out, c.header) << c.type;
    EXPECT_EQ(r.status, 0) << c.type << r.err;
  }
}

// Cells by kind: text, integer (whole decimal in 64 bits only), boolean.
TEST_F(GenesisTest, CellKinds) {
  // `what` names the case in failure messages; `out` is the whole expected standard output.
  struct Case {
    std::string what, type, data, out;
  };
  // Columns are padded to the widest cell plus two spaces. In the vm case STATE is widened by the
  // 19-digit values: 12.0 and 1e3 print 0, as do the string "4", -0 and the bare element 7. One
  // past the signed 64-bit maximum still prints as written. Only JSON true prints true, so the
  // string "true" prints false.
  const Case cases[] = {
      {"vm integers and missing members", "vm",
       R"([{"NAME":"a","LABEL":"l","LAUNCH_SERVER":"10.0.0.1","STATE":4},
           {"LABEL":"x"},
           {"NAME":"b","STATE":12.0},
           {"NAME":"c","STATE":1e3},
           {"NAME":"d","STATE":-5},
           {"NAME":"e","STATE":9223372036854775807},
           {"NAME":"f","STATE":9223372036854775808},
           {"NAME":"g","STATE":"4"},
           {"NAME":"h","STATE":-0},
           7])",
       "NAME  LABEL  LAUNCH_SERVER  STATE               \n"
       "a     l      10.0.0.1       4                    \n"
       "      x                     0                    \n"
       "b                           0                    \n"
       "c                           0                    \n"
       "d                           -5                   \n"
       "e                           9223372036854775807  \n"
       "f                           9223372036854775808  \n"
       "g                           0                    \n"
       "h                           0                    \n"
       "                            0                    \n"},
      {"network booleans", "network",
       R"([{"NAME":"n1","EXTERNAL":true,"SEGMENTATION_ID":100,"NET_TYPE":4},
           {"NAME":"n2","EXTERNAL":"true"},
           {"NAME":"n3","EXTERNAL":false},
           {"NAME":"n4"}])",
       "NAME  EXTERNAL  SEGMENTATION_ID  NET_TYPE \n"
       "n1    true      100              4         \n"
       "n2    false     0                0         \n"
       "n3    false     0                0         \n"
       "n4    false     0                0         \n"},
      {"vip shows VTAP_ID as AGENT_ID", "vip", R"([{"IP":"10.0.0.9","VTAP_ID":3,"AGENT_ID":99}])",
       "IP        AGENT_ID \n"
       "10.0.0.9  3         \n"},
      {"port reads DEVICETYPE", "port", R"([{"MAC":"m","TYPE":1,"DEVICETYPE":2,"DEVICE_TYPE":9}])",
       "MAC  TYPE  DEVICETYPE \n"
       "m    1     2           \n"},
      {"wide characters count two columns", "vpc", R"([{"NAME":"\u540d\u79f0"},{"NAME":"abc"}])",
       "NAME \n"
       "\xe5\x90\x8d\xe7\xa7\xb0  \n"
       "abc   \n"},
      {"process", "process",
       R"([{"PID":42,"VTAP_ID":1,"NETNS_ID":2,"NAME":"p","PROCESS_NAME":"pn","USER":"root",
            "START_TIME":"2024-01-01 00:00:00"}])",
       "PID  AGENT_ID  NETNS_ID  NAME  PROCESS_NAME  USER  START_TIME          \n"
       "42   1         2         p     pn            root  2024-01-01 00:00:00  \n"},
      {"empty DATA", "ip", "[]", "IP  MASKLEN \n"},
      {"DATA not a list", "host", R"({"HOSTNAME":"h"})", "HOSTNAME  IP \n"},
  };
  // The route is replaced before each run. Every case, even DATA that is not a list, must leave
  // standard error empty and exit 0.
  for (const auto& c : cases) {
    sync(c.type, c.data);
    auto r = run({"genesis", "sync", "-t", c.type});
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
  }
}

// IPS is split at commas and each piece gets its own row, with the other cells repeated. The
// expected rows pin, case by case, how empty, leading and space-led pieces come out: " d" keeps
// its space.
TEST_F(GenesisTest, VinterfaceGivesOneRowPerAddress) {
  sync("vinterface", R"([
    {"MAC":"m1","NAME":"eth0","VTAP_ID":5,"KUBERNETES_CLUSTER_ID":"c","NETNS_ID":1,"TEAM_ID":2,
     "IPS":"10.0.0.1,10.0.0.2"},
    {"MAC":"m2","IPS":""},
    {"MAC":"m3"},
    {"MAC":"m4","IPS":"a,,b,"},
    {"MAC":"m5","IPS":",c"},
    {"MAC":"m6","IPS":" d"}])");
  // No `-t`, so this is the vinterface table, as in SyncDefaultsToVinterfaceAndSendsBothOptions.
  auto r = run({"genesis", "sync"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "MAC  NAME  TAP_MAC  TAP_NAME  IF_TYPE  DEVICE_TYPE  DEVICE_NAME  HOST_IP  AGENT_ID  "
            "CLUSTER_ID  NETNS_ID  TEAM_ID  IP       \n"
            "m1   eth0                                                                 5         c "
            "          1         2        10.0.0.1  \n"
            "m1   eth0                                                                 5         c "
            "          1         2        10.0.0.2  \n"
            "m2                                                                        0           "
            "          0         0                  \n"
            "m3                                                                        0           "
            "          0         0                  \n"
            "m4                                                                        0           "
            "          0         0        a         \n"
            "m4                                                                        0           "
            "          0         0        b         \n"
            "m5                                                                        0           "
            "          0         0                  \n"
            "m5                                                                        0           "
            "          0         0        c         \n"
            "m6                                                                        0           "
            "          0         0         d        \n");
}

// The request goes out for "VM", but the type selects no table because the match is
// case-sensitive. Nothing is printed, and the exit status is still 0.
TEST_F(GenesisTest, SyncTypeIsComparedExactly) {
  sync("VM", R"([{"NAME":"a"}])");
  auto r = run({"genesis", "sync", "-t", "VM"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(ctl.Last("GET", "/v1/sync/VM/"));
}

// No route is set, so the run fails with status 1. What matters is that exactly one request went
// out, with `/` and `?` percent-encoded inside the single segment rather than starting a new path
// level or a query.
TEST_F(GenesisTest, SyncTypeIsOnePathSegment) {
  auto r = run({"genesis", "sync", "-t", "a/b?c"});
  ASSERT_EQ(ctl.Requests().size(), 1u);
  EXPECT_EQ(ctl.Requests()[0].target, "/v1/sync/a%2Fb%3Fc/");
  EXPECT_EQ(r.status, 1);
}

// A failed envelope reports its DESCRIPTION, and a status of 500 reports the body text. Either way
// the line names the URL and goes to standard error only.
TEST_F(GenesisTest, SyncFailuresGoToStandardError) {
  struct Case {
    std::string what;
    Reply reply;
    std::string err;
  };
  // The expected messages embed the full URL, port included, so it is built from this test's
  // controller.
  std::string url = ctl.URL() + "/v1/sync/vm/";
  const Case cases[] = {
      {"envelope failure", Reply::JSON(R"({"OPT_STATUS":"FAIL","DESCRIPTION":"no such thing"})"),
       "curl (" + url + ") failed, (no such thing)\n"},
      {"status 500", Reply::Text("boom", 500), "curl (" + url + ") failed, (boom)\n"},
  };
  for (const auto& c : cases) {
    ctl.Route("GET", "/v1/sync/vm/", c.reply);
    auto r = run({"genesis", "sync", "-t", "vm"});
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
  }
}

// A missing cluster id is caught before any request: a two-line usage message on standard error
// and status 1.
TEST_F(GenesisTest, K8sWithoutClusterIdSendsNothing) {
  auto r = run({"genesis", "k8s"});
  EXPECT_EQ(r.err, "must specify cluster_id.\nExample: ombrix-ctl genesis k8s cluster_id\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ctl.Count(), 0u);
}

// The cluster id "c 1" is percent-encoded as `c%201`, and the stray positional "extra" is ignored.
// Each text in the `*v1.Pod` list is re-indented four spaces deep, keeping its key order (b before
// a) and its number as written (1.50).
TEST_F(GenesisTest, K8sByType) {
  ctl.Route("GET", "/v1/kubernetes-info/c%201/",
            Reply::JSON(R"({"DATA":{"*v1.Pod":["{\"b\":1,\"a\":[1.50]}","{\"x\":{}}","not json",3],
                               "*v1.Service":["{\"s\":1}"]}})"));
  auto r = run({"genesis", "k8s", "c 1", "extra", "-t", "*v1.Pod", "--org-id", "3"});
  // Only the part before the first failure report is compared, because the report's wording after
  // the prefix is not pinned.
  EXPECT_EQ(r.out.substr(0, r.out.find("format json str faild: ")),
            "{\n    \"b\": 1,\n    \"a\": [\n        1.50\n    ]\n}\n{\n    \"x\": {}\n}\n");
  // The bad texts are reported on standard output, one line each, in order.
  std::size_t first = r.out.find("format json str faild: ");
  ASSERT_NE(first, std::string::npos) << r.out;
  // Searching from one past the first hit finds the report for the second bad element, the number
  // 3 after "not json".
  std::size_t second = r.out.find("format json str faild: ", first + 1);
  ASSERT_NE(second, std::string::npos) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.err, "");
  // The run fails with status 1 even though the good texts were printed.
  EXPECT_EQ(r.status, 1);
  auto req = ctl.Last("GET", "/v1/kubernetes-info/c%201/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "3");
}

// DATA has no member named by `--type`, so the message goes to standard error with status 1.
TEST_F(GenesisTest, K8sTypeNotFound) {
  ctl.Route("GET", "/v1/kubernetes-info/c1/", Reply::JSON(R"({"DATA":{"*v1.Service":[]}})"));
  auto r = run({"genesis", "k8s", "c1", "--type", "*v1.Pod"});
  EXPECT_EQ(r.err, "not found k8s resource type: *v1.Pod\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

// Without `--type` every member holding a list is printed. `*version.Info`, a single text, prints
// nothing, and the object inside the Service list is passed over without failing the run.
TEST_F(GenesisTest, K8sWithoutTypePrintsEveryListOfTexts) {
  ctl.Route("GET", "/v1/kubernetes-info/c1/",
            Reply::JSON(R"({"DATA":{"*v1.Pod":["{\"p\":1}"],"*version.Info":"{\"v\":1}",
                                    "*v1.Service":["{\"s\":2}",{"no":"text"}]}})"));
  auto r = run({"genesis", "k8s", "c1"});
  EXPECT_EQ(r.out, "{\n    \"p\": 1\n}\n{\n    \"s\": 2\n}\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

// The agent leaf asks the controller list for the pod address of --ip and
// sends its request there, on --svc-port.
class GenesisPodTest : public GenesisTest {
 protected:
  // The base SetUp runs first, so both controllers are checked before the body.
  void SetUp() override {
    GenesisTest::SetUp();
    ASSERT_TRUE(pod.ok()) << pod.Error();
  }
  // This reply has no OPT_STATUS, which the controller lookup accepts.
  void controllers(const std::string& data) {
    ctl.Route("GET", "/v1/controllers/", Reply::JSON(R"({"DATA":)" + data + "}"));
  }
  RunResult runPod(std::vector<std::string> args) {
    // `--svc-port` goes in front, before the `--ip` and `--api-port` that `run` adds, so the pod
    // request uses the pod controller's port.
    args.insert(args.begin(), {"--svc-port", std::to_string(pod.Port())});
    return run(args);
  }
  FakeController pod{"127.0.0.2"};
};

TEST_F(GenesisPodTest, AgentPrintsTheWholeReplySorted) {
  controllers(
      R"([{"IP":"10.9.9.9","POD_IP":"127.0.0.9"},{"IP":"127.0.0.1","POD_IP":"127.0.0.2"}])");
  pod.Route("GET", "/v1/agent-stats/7/",
            Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":{"z":1.50,"a":[1e3,"<x>"]},"B":null})"));
  auto r = runPod({"genesis", "agent", "7", "--org-id", "5"});
  EXPECT_EQ(r.out,
            "{\n"
            "    \"B\": null,\n"
            "    \"DATA\": {\n"
            "        \"a\": [\n"
            "            1e3,\n"
            "            \"\\u003cx\\u003e\"\n"
            "        ],\n"
            "        \"z\": 1.50\n"
            "    },\n"
            "    \"OPT_STATUS\": \"SUCCESS\"\n"
            "}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The lookup goes out without the org header, while the stats request to the pod carries 5.
  auto lookup = ctl.Last("GET", "/v1/controllers/");
  ASSERT_TRUE(lookup);
  EXPECT_FALSE(lookup->HasHeader("X-Org-Id"));
  auto req = pod.Last("GET", "/v1/agent-stats/7/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "5");
}

// Without an id the path keeps an empty segment, which gives the double slash.
TEST_F(GenesisPodTest, AgentWithoutIdAsksForTheEmptyId) {
  controllers(R"([{"IP":"127.0.0.1","POD_IP":"127.0.0.2"}])");
  pod.Route("GET", "/v1/agent-stats//", Reply::JSON(R"({"DATA":{}})"));
  auto r = runPod({"genesis", "agent"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(pod.Last("GET", "/v1/agent-stats//"));
}

// Each case fails before the pod is asked. In the second case only the first matching entry
// counts: its empty POD_IP fails the run although a later match has a good one.
TEST_F(GenesisPodTest, AgentPodAddressFailures) {
  struct Case {
    std::string what, data;
  };
  const Case cases[] = {
      {"no controller matches", R"([{"IP":"10.1.1.1","POD_IP":"127.0.0.2"}])"},
      {"matching controller has no pod address",
       R"([{"IP":"127.0.0.1","POD_IP":""},{"IP":"127.0.0.1","POD_IP":"127.0.0.2"}])"},
      {"pod address is not an IP literal", R"([{"IP":"127.0.0.1","POD_IP":"evil.example/x?"}])"},
  };
  for (const auto& c : cases) {
    controllers(c.data);
    auto r = runPod({"genesis", "agent", "7"});
    // Found anywhere in standard error, because the text after "failed" differs from case to case.
    EXPECT_NE(r.err.find("request (" + ctl.URL() + "/v1/controllers/) get pod ip failed"),
              std::string::npos)
        << c.what << ": " << r.err;
    EXPECT_EQ(r.err.back(), '\n') << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
  }
  // Checked once after all the cases: no pod request was made by any of them.
  EXPECT_EQ(pod.Count(), 0u);
}

// The pod accepts the call and never answers, so only `--timeout` of 300 ms can end the run, well
// inside the 10 s bound.
TEST_F(GenesisPodTest, AgentRequestKeepsTheTimeout) {
  controllers(R"([{"IP":"127.0.0.1","POD_IP":"127.0.0.2"}])");
  Reply stall;
  stall.never = true;
  pod.Route("GET", "/v1/agent-stats/7/", stall);
  auto start = std::chrono::steady_clock::now();
  auto r = runPod({"genesis", "agent", "7", "--timeout", "300ms"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // `rfind(..., 0) == 0` is a starts-with test: the message must begin with the pod URL.
  EXPECT_EQ(r.err.rfind("curl (http://127.0.0.2:" + std::to_string(pod.Port()) +
                            "/v1/agent-stats/7/) failed, (",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(r.status, 1);
}

// A missing agent id gives the usage text on standard error and no request.
TEST_F(GenesisTest, StorageWithoutIdSendsNothing) {
  auto r = run({"genesis", "storage"});
  EXPECT_EQ(r.err, "must specify agent id.\nExample: ombrix-ctl genesis storage agent_id\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ctl.Count(), 0u);
}

// The whole envelope is printed with keys sorted, including the empty DESCRIPTION and the nested
// object (a before b).
TEST_F(GenesisTest, StoragePrintsTheWholeReplySorted) {
  ctl.Route("GET", "/v1/genesis-storage/9/",
            Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DESCRIPTION":"","DATA":[{"b":2,"a":1}]})"));
  auto r = run({"genesis", "storage", "9"});
  EXPECT_EQ(
      r.out,
      "{\n    \"DATA\": [\n        {\n            \"a\": 1,\n            \"b\": 2\n        }\n"
      "    ],\n    \"DESCRIPTION\": \"\",\n    \"OPT_STATUS\": \"SUCCESS\"\n}\n");
  EXPECT_EQ(r.status, 0) << r.err;
  auto req = ctl.Last("GET", "/v1/genesis-storage/9/");
  ASSERT_TRUE(req);
  // With no `--org-id` the header carries 1.
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "1");
}

}  // namespace
}  // namespace ombrix::fixture
