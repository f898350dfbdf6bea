// domain against the fake controller: list as a table and YAML, create,
// update and delete with their lookups and bodies, the example documents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::fixture {
namespace {

using json::Value;

// Reads a file under the source tree whole and in binary mode, so line endings and a missing final
// newline survive. A missing file gives an empty string, which the example test turns into a
// failure through its non-empty assertion.
std::string ReadSource(const std::string& rel) {
  std::ifstream in(std::string(OMBRIX_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parses a recorded request body as JSON. On a parse failure it returns a default Value rather
// than dereferencing an empty result.
Value Body(const Request& r) {
  auto v = json::ParseValue(r.body);
  return v ? *v : Value();
}

// Each test gets its own FakeController, which the CLI is pointed at, and its own scratch
// directory for YAML inputs.
class DomainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the fake controller failed to start, this stops the test here with the controller's
    // error, before anything runs against a dead port.
    ASSERT_TRUE(ctl.ok()) << ctl.Error();
    // The process id and the test name go into the directory name, so parallel runs and sibling
    // tests never share input files; TearDown removes the directory again.
    dir = std::filesystem::temp_directory_path() /
          ("domain_e2e_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Prepends the address and API port of the fake controller to every command line, so only the
  // arguments under test are written per case. stdinText feeds standard input for `-f -`, and the
  // 10 s limit bounds each run.
  RunResult run(std::vector<std::string> args, std::string stdinText = "") {
    std::vector<std::string> all = {"--ip", "127.0.0.1", "--api-port", std::to_string(ctl.Port())};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions o;
    o.stdinText = std::move(stdinText);
    o.limit = std::chrono::milliseconds(10000);
    return RunCtl(all, o);
  }

  // The temporary ofstream is flushed and closed at the end of the full expression, so the file is
  // complete before the returned path is handed to the CLI.
  std::string file(const std::string& name, const std::string& text) {
    auto p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  // The lookup reply of GET /v2/domains/ for `name`.
  void domains(const std::string& query, const std::string& data) {
    // An empty query matches the unfiltered list; otherwise the query must equal the encoded name
    // exactly. `data` is spliced in raw, so it must already be valid JSON text.
    ctl.Route("GET", "/v2/domains/", query,
              Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":)" + data + "}"));
  }

  // Gives the full URL the CLI reports in its "curl (...) failed" messages.
  std::string url(const std::string& path) { return ctl.URL() + path; }

  FakeController ctl;
  std::filesystem::path dir;
};

// The bare group prints the hint on standard output, exits 0 and never contacts the controller.
TEST_F(DomainTest, GroupAlonePrintsTheHint) {
  auto r = run({"domain"});
  EXPECT_EQ(r.out, "please run with 'list | create | update | delete | example | additional-resource'.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ctl.Count(), 0u);
}

// The header goes to standard error and the rows to standard output. Each column is padded to its
// widest cell plus three spaces: "k8s-1" is 5 wide, so NAME takes 8. The numeric CLUSTER_ID 7 and
// the missing SYNCED_AT print as blanks. Codes without a name print as DomainType(3) and
// DomainState(2).
TEST_F(DomainTest, ListPrintsTheTableWithNamesFromTheTables) {
  domains("", R"([
    {"NAME":"k8s-1","CLUSTER_ID":"d-abc","LCUUID":"lc-1","TYPE":11,"CONTROLLER_IP":"10.0.0.1",
     "CREATED_AT":"2024-01-01 00:00:00","ENABLED":1,"STATE":4},
    {"NAME":"云","LCUUID":"lc-2","TYPE":3,"ENABLED":0,"STATE":2,"VTAP_NAME":"agent-1",
     "CLUSTER_ID":7}])");
  auto r = run({"domain", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "NAME    ID      LCUUID   TYPE            CONTROLLER_IP   CREATED_AT            "
            "SYNCED_AT   ENABLED   STATE            AGENT_WATCH_K8S   \n");
  EXPECT_EQ(r.out,
            "k8s-1   d-abc   lc-1     kubernetes      10.0.0.1        2024-01-01 00:00:00         "
            "      ENABLE    WARN                               \n"
            "云              lc-2     DomainType(3)                                               "
            "      DISABLE   DomainState(2)   agent-1           \n");
  // Without a name the lookup carries no query string. Without --org-id the organisation header is
  // 1.
  auto req = ctl.Last("GET", "/v2/domains/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->target, "/v2/domains/");
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "1");
}

// TYPE, ENABLED and STATE are names only for an integer that fits, however
// it is spelled.
TEST_F(DomainTest, ListNamesOnlyIntegersThatFit) {
  // One spelling is used for TYPE, ENABLED and STATE alike, so each row checks all three mappings
  // at once.
  struct Case {
    std::string spelling, type, enabled, state;
  };
  // Integral values that fit get names: 1.0 is openstack/ENABLE/NORMAL and 4e0 is tencent/WARN.
  // -1e0 is named only as a type (UNKNOWN). Fractions, 1E400, which overflows a double, and 2^64,
  // one past the uint64 range, keep their spelling. 1e30 prints as its full digits.
  const Case cases[] = {
      {"1e30", "DomainType(1000000000000000000000000000000)", "DomainEnabled(1000000000000000000000000000000)",
       "DomainState(1000000000000000000000000000000)"},
      {"1E400", "DomainType(1E400)", "DomainEnabled(1E400)", "DomainState(1E400)"},
      {"0.5", "DomainType(0.5)", "DomainEnabled(0.5)", "DomainState(0.5)"},
      {"-0.5", "DomainType(-0.5)", "DomainEnabled(-0.5)", "DomainState(-0.5)"},
      {"1.0", "openstack", "ENABLE", "NORMAL"},
      {"4e0", "tencent", "DomainEnabled(4)", "WARN"},
      {"-1e0", "UNKNOWN", "DomainEnabled(-1)", "DomainState(-1)"},
      {"18446744073709551616", "DomainType(18446744073709551616)", "DomainEnabled(18446744073709551616)",
       "DomainState(18446744073709551616)"},
  };
  // All cases travel as rows of one reply, in case order, so row i of the output belongs to case
  // i.
  std::string data;
  for (const Case& c : cases) {
    if (!data.empty()) data += ",";
    data += R"({"NAME":"n","CLUSTER_ID":"c","LCUUID":"l","TYPE":)" + c.spelling +
            R"(,"CONTROLLER_IP":"i","CREATED_AT":"t","SYNCED_AT":"s","ENABLED":)" + c.spelling +
            R"(,"STATE":)" + c.spelling + R"(,"VTAP_NAME":"v"})";
  }
  domains("", "[" + data + "]");
  auto r = run({"domain", "list"});
  EXPECT_EQ(r.status, 0);
  std::istringstream rows(r.out);
  for (const Case& c : cases) {
    std::string row;
    ASSERT_TRUE(std::getline(rows, row));
    std::istringstream cells(row);
    // Splitting on whitespace compares cells regardless of column padding. This holds only because
    // no cell value here contains a space.
    std::vector<std::string> got{std::istream_iterator<std::string>(cells), {}};
    EXPECT_EQ(got, (std::vector<std::string>{"n", "c", "l", c.type, "i", "t", "s", c.enabled, c.state, "v"}))
        << c.spelling;
  }
}

// YAML prints DATA as it stands: an empty list is "[]", a missing DATA is "null", and mapping keys
// come out sorted. "json" has no form of its own and falls back to the table, here only the header
// on standard error.
TEST_F(DomainTest, ListOutputForms) {
  struct Case {
    std::string name, reply, output, out, err;
  };
  const Case cases[] = {
      {"empty yaml", R"({"DATA":[]})", "yaml", "[]\n", ""},
      {"missing DATA yaml", R"({"OPT_STATUS":"SUCCESS"})", "yaml", "null\n", ""},
      {"yaml keys sorted", R"({"DATA":[{"NAME":"a","LCUUID":"l"}]})", "yaml",
       "- LCUUID: l\n  NAME: a\n", ""},
      {"json is the table", R"({"DATA":[]})", "json", "",
       "NAME   ID   LCUUID   TYPE   CONTROLLER_IP   CREATED_AT   SYNCED_AT   ENABLED   STATE   "
       "AGENT_WATCH_K8S   \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctl.Route("GET", "/v2/domains/", Reply::JSON(c.reply));
    auto r = run({"domain", "list", "-o", c.output});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(DomainTest, ListByNameEscapesTheQueryAndSendsTheOrganisation) {
  // The name is form-encoded: the space becomes '+' and '&' becomes %26, so the fake controller
  // matches only the escaped query.
  domains("name=a+b%26c", "[]");
  auto r = run({"domain", "list", "a b&c", "--org-id", "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto req = ctl.Last("GET", "/v2/domains/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->query, "name=a+b%26c");
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "5");
}

TEST_F(DomainTest, ListFailureGoesToStandardErrorAndExitsOne) {
  // A plain-text 500 reply ends with exit status 1, nothing on standard output, and the reply body
  // quoted inside the curl failure line.
  ctl.Route("GET", "/v2/domains/", Reply::Text("boom", 500));
  auto r = run({"domain", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "curl (" + url("/v2/domains/") + ") failed, (boom)\n");
}

TEST_F(DomainTest, CreateUpperCasesTopLevelKeysConvertsTheTypeAndPrintsTheReply) {
  // Top-level keys are upper-cased, the non-ASCII "namé" included, while keys under config keep
  // their case. "kubernetes" becomes TYPE 11 and the empty cluster_id becomes null. The request
  // body is compact with sorted keys. The reply is re-printed with four-space indents and sorted
  // keys, and 1.50 keeps its spelling.
  ctl.Route("POST", "/v1/domains/",
            Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":{"LCUUID":"new","N":1.50},"EXTRA":[]})"));
  auto f = file("k8s.yaml",
                "Name: k8s\ntype: kubernetes\ncluster_id:\nconfig:\n  region_uuid: r\n"
                "  sync_timer: 60\n  Mixed_Case: x\nnamé: 1\n");
  auto r = run({"domain", "create", "-f", f, "--org-id", "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\n    \"DATA\": {\n        \"LCUUID\": \"new\",\n        \"N\": 1.50\n    },\n"
            "    \"EXTRA\": [],\n    \"OPT_STATUS\": \"SUCCESS\"\n}\n");
  auto req = ctl.Last("POST", "/v1/domains/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Header("Content-Type").value_or(""), "application/json");
  // Changes carry the organisation exactly as the list does.
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "5");
  EXPECT_EQ(req->body,
            R"({"CLUSTER_ID":null,"CONFIG":{"Mixed_Case":"x","region_uuid":"r","sync_timer":60},)"
            R"("NAME":"k8s","NAMÉ":1,"TYPE":11})");
}

// The 70000-character value makes one input line longer than 64 KiB. The body must still reach the
// controller intact.
TEST_F(DomainTest, CreateReadsStandardInputWithoutALineLimit) {
  ctl.Route("POST", "/v1/domains/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS"})"));
  std::string longValue(70000, 'x');
  auto r = run({"domain", "create", "-f", "-"},
               "name: big\ntype: openstack\nconfig:\n  note: " + longValue + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  auto req = ctl.Last("POST", "/v1/domains/");
  ASSERT_TRUE(req);
  Value body = Body(*req);
  EXPECT_EQ(body["TYPE"].AsInt(), 1);  // openstack is accepted, though it has no example
  EXPECT_EQ(body["CONFIG"]["note"].AsString(), longValue);
}

// Each refusal exits 1. A non-string NAME or TYPE is reported on standard output; a missing or
// unknown type goes to standard error. Type names are case-sensitive, and UNKNOWN, though it is
// the display name of -1, is refused. The final count proves no case sent anything.
TEST_F(DomainTest, CreateRefusesBadBodiesAndSendsNothing) {
  struct Case {
    std::string name, doc, out, err;
  };
  const Case cases[] = {
      {"name not a text", "name: 5\ntype: aws\n",
       "invalid type (NAME), please specify as string\n", ""},
      {"name null", "name:\ntype: aws\n", "invalid type (NAME), please specify as string\n", ""},
      {"type not a text", "name: a\ntype: 6\n",
       "invalid type (TYPE), please specify as string\n", ""},
      {"no type", "name: a\n", "", "domain type must specify\n"},
      {"empty document", "", "", "domain type must specify\n"},
      {"unknown type", "name: a\ntype: AWS\n", "",
       "domain type (AWS) not supported, use example to see supported types\n"},
      {"UNKNOWN is no type", "name: a\ntype: UNKNOWN\n", "",
       "domain type (UNKNOWN) not supported, use example to see supported types\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file name is rewritten for each case, so no earlier document leaks into a later
    // one.
    auto r = run({"domain", "create", "-f", file("body.yaml", c.doc)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(ctl.Count(), 0u);
}

TEST_F(DomainTest, CreateReportsUnreadableAndNonMappingDocuments) {
  // A missing file is reported with its path. A top-level list and malformed YAML fail too, with
  // some message on standard error; only non-emptiness is checked.
  auto missing = run({"domain", "create", "-f", (dir / "none.yaml").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("none.yaml"), std::string::npos) << missing.err;

  auto list = run({"domain", "create", "-f", file("list.yaml", "- a\n- b\n")});
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.err, "");

  auto broken = run({"domain", "create", "-f", file("bad.yaml", "a: [1, 2\n")});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err, "");
  EXPECT_EQ(ctl.Count(), 0u);
}

TEST_F(DomainTest, CreateWithoutFilenameIsAUsageError) {
  // Status 2 marks a usage error, distinct from the status 1 of runtime failures.
  auto r = run({"domain", "create"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("filename"), std::string::npos) << r.err;
  EXPECT_EQ(ctl.Count(), 0u);
}

TEST_F(DomainTest, CreateFailureIsPrintedOnStandardError) {
  // A SUCCESS-less OPT_STATUS fails the command even though the HTTP reply is not an error, and
  // DESCRIPTION becomes the quoted text.
  ctl.Route("POST", "/v1/domains/",
            Reply::JSON(R"({"OPT_STATUS":"FAIL","DESCRIPTION":"name exists"})"));
  auto r = run({"domain", "create", "-f", file("a.yaml", "name: a\ntype: aws\n")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "curl (" + url("/v1/domains/") + ") failed, (name exists)\n");
}

TEST_F(DomainTest, UpdateActsOnTheFirstMatchWithItsStoredType) {
  // Two domains match; only the first LCUUID is patched. TYPE in the body comes from the stored
  // record (11), not from "aliyun" in the file. Both the lookup and the PATCH carry organisation
  // 5.
  domains("name=k8s", R"([{"LCUUID":"lc-1","TYPE":11},{"LCUUID":"lc-2","TYPE":9}])");
  ctl.Route("PATCH", "/v1/domains/lc-1/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":{}})"));
  auto f = file("u.yaml", "name: k8s\ntype: aliyun\nconfig:\n  sync_timer: 120\n");
  auto r = run({"domain", "update", "k8s", "-f", f, "--org-id", "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n    \"DATA\": {},\n    \"OPT_STATUS\": \"SUCCESS\"\n}\n");
  auto reqs = ctl.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/v2/domains/?name=k8s");
  EXPECT_EQ(reqs[0].Header("X-Org-Id").value_or(""), "5");
  EXPECT_EQ(reqs[1].method, "PATCH");
  EXPECT_EQ(reqs[1].path, "/v1/domains/lc-1/");
  EXPECT_EQ(reqs[1].Header("X-Org-Id").value_or(""), "5");
  EXPECT_EQ(reqs[1].body, R"({"CONFIG":{"sync_timer":120},"NAME":"k8s","TYPE":11})");
}

// Without a name nothing is requested. An unknown name costs exactly the lookup, and no change
// follows it. The delete message has no trailing newline, unlike the update message.
TEST_F(DomainTest, UpdateAndDeleteRefuseWithoutAMatchOrAName) {
  domains("name=none", "[]");
  auto f = file("u.yaml", "name: a\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
    std::size_t requests;
  };
  const Case cases[] = {
      {"update without name", {"domain", "update", "-f", f},
       "must specify name.\nExample: ombrix-ctl domain update ombrix-domain -f k8s.yaml\n", 0},
      {"delete without name", {"domain", "delete"},
       "must specify name.\nExample: ombrix-ctl domain delete ombrix-domain", 0},
      // A name nothing has changes nothing and is no success.
      {"update of an unknown name", {"domain", "update", "none", "-f", f}, "domain (none) not exist\n", 1},
      {"delete of an unknown name", {"domain", "delete", "none"}, "domain (none) not exist\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests are cleared per case so that Count reflects only the current run.
    ctl.ClearRequests();
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ctl.Count(), c.requests);
  }
}

// The numeric type is caught only after the name lookup succeeded, and it is reported on standard
// output. No PATCH follows.
TEST_F(DomainTest, UpdateRejectsANumericFileTypeAfterTheLookup) {
  domains("name=a", R"([{"LCUUID":"lc-1","TYPE":11}])");
  auto r = run({"domain", "update", "a", "-f", file("u.yaml", "type: 11\n")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "invalid type (TYPE), please specify as string\n");
  EXPECT_FALSE(ctl.Last("PATCH", "/v1/domains/lc-1/"));
}

TEST_F(DomainTest, DeleteRemovesTheFirstMatchAndPrintsTheReply) {
  // '/' in the name is escaped as %2F in the query. In the path the LCUUID "lc 1/x" becomes
  // lc%201%2Fx, so neither the space nor the slash splits the segment. The DELETE body is the JSON
  // literal null, and the organisation defaults to 1.
  domains("name=a%2Fb", R"([{"LCUUID":"lc 1/x"},{"LCUUID":"lc-2"}])");
  ctl.Route("DELETE", "/v1/domains/lc%201%2Fx/",
            Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":"ok"})"));
  auto r = run({"domain", "delete", "a/b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n    \"DATA\": \"ok\",\n    \"OPT_STATUS\": \"SUCCESS\"\n}\n");
  auto req = ctl.Last("DELETE", "/v1/domains/lc%201%2Fx/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "1");
  EXPECT_EQ(req->body, "null");
}

// With organisation 0, no request of the lookup-then-delete sequence carries X-Org-Id at all.
TEST_F(DomainTest, OrgZeroSendsNoOrganisationOnLookupNorChange) {
  domains("name=a", R"([{"LCUUID":"lc-1"}])");
  ctl.Route("DELETE", "/v1/domains/lc-1/", Reply::JSON(R"({})"));
  auto r = run({"domain", "delete", "a", "--org-id", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& req : ctl.Requests()) EXPECT_FALSE(req.HasHeader("X-Org-Id")) << req.target;
}

TEST_F(DomainTest, ExamplesAreTheEmbeddedFilesByteForByte) {
  // Pairs each example type with the YAML file in the source tree that its output must equal byte
  // for byte, checked with no controller traffic.
  const std::pair<std::string, std::string> cases[] = {
      {"tencent", "YamlDomainTencent"},       {"filereader", "YamlDomainFileReader"},
      {"aws", "YamlDomainAws"},               {"aliyun", "YamlDomainAliYun"},
      {"kubernetes", "YamlDomainKubernetes"}, {"huawei", "YamlDomainHuawei"},
      {"qingcloud", "YamlDomainQingCloud"},   {"agent_sync", "YamlDomainGenesis"},
      {"baidu_bce", "YamlDomainBaiduBce"},    {"volcengine", "YamlDomainVolcengine"},
  };
  for (const auto& [type, symbol] : cases) {
    SCOPED_TRACE(type);
    std::string want = ReadSource("cli/ctl/example/" + symbol + ".yaml");
    ASSERT_FALSE(want.empty());
    auto r = run({"domain", "example", type});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    // Only the volcengine document ends without a line break.
    EXPECT_EQ(want.back() == '\n', type != "volcengine");
  }
  EXPECT_EQ(ctl.Count(), 0u);
}

TEST_F(DomainTest, ExampleDocumentsCreateTheirOwnType) {
  // Each example, sent back as it stands, passes the body checks.
  ctl.Route("POST", "/v1/domains/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS"})"));
  // Round trip: each example's output is fed back through `create -f -`. Its NAME equals the type
  // name, and its CONFIG is a mapping.
  for (std::string type : {"aliyun", "kubernetes", "huawei", "volcengine"}) {
    SCOPED_TRACE(type);
    auto ex = run({"domain", "example", type});
    auto r = run({"domain", "create", "-f", "-"}, ex.out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto req = ctl.Last("POST", "/v1/domains/");
    ASSERT_TRUE(req);
    Value body = Body(*req);
    EXPECT_EQ(body["NAME"].AsString(), type);
    EXPECT_TRUE(body["CONFIG"].IsObject());
  }
}

TEST_F(DomainTest, ExampleRefusals) {
  // The full list of type names that create accepts, which is wider than the example list.
  // openstack, for instance, is accepted but has no example.
  const std::string types =
      "supported types: openstack vsphere tencent filereader aws aliyun huawei_private "
      "kubernetes simulation huawei qingcloud qingcloud_private azure apsara_stack tencent_tce "
      "agent_sync microsoft_acs baidu_bce eshore cloudtower nfvo sugon volcengine h3c";
  // Without a type, the message lists the example types and then every supported type, and the
  // command exits 1.
  auto none = run({"domain", "example"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "must specify domain_type.\nExample: ombrix-ctl domain example agent_sync \nsupport "
            "example type: aliyun | aws | baidu_bce | filereader | agent_sync | \nhuawei | "
            "kubernetes | qingcloud | tencent | volcengine\n" +
                types + "\n");
  // openstack (no example), a wrong case and UNKNOWN are all refused the same way, with a blank
  // line after the message.
  for (std::string type : {"openstack", "AWS", "UNKNOWN"}) {
    auto r = run({"domain", "example", type});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "domain_type " + type + " not supported\n\n");
  }
}

}  // namespace
}  // namespace ombrix::fixture
