// agent-group and agent-group-config against the fake controller.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix {
namespace {

using fixture::FakeController;
using fixture::Reply;
using fixture::Request;
using fixture::RunResult;

// The exact text update writes to stdout when the file names vtap_group_id. It is compared byte
// for byte, escape sequences included.
constexpr char kYellowWarning[] =
    "\x1b[0;0;33mWARNING: use agent_group_id instead of vtap_group_id\x1b[0m\n";

// Each test gets a fresh fake controller and a temporary directory for input files. SetUp stops
// the test if the controller did not start.
class CtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fc_.ok()) << fc_.Error();
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array, not
    // a string literal.
    char tmpl[] = "/tmp/agentgroup_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs ombrix-ctl against the fake controller; `root` goes before `args`.
  RunResult Run(std::vector<std::string> args, std::vector<std::string> root = {}) {
    // Connection flags and a 5s timeout always come first, ahead of root flags and then the
    // sub-command words.
    std::vector<std::string> all = {"--ip", "127.0.0.1", "--api-port", std::to_string(fc_.Port()),
                                    "--timeout", "5s"};
    all.insert(all.end(), root.begin(), root.end());
    all.insert(all.end(), args.begin(), args.end());
    return fixture::RunCtl(all);
  }

  // The full URL in the form ctl prints it in request errors.
  std::string URL(const std::string& target) const { return fc_.URL() + target; }

  // Binary mode writes the text byte for byte, so CRLF line ends reach ctl unchanged. The stream
  // is a temporary that closes at the end of the statement, so the file is complete before the
  // path is returned.
  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  FakeController fc_;
  std::string dir_;
};

// ---- agent-group -----------------------------------------------------------

using AgentGroupTest = CtlTest;

// Two groups, one named with four characters that fill eight columns, to check width-based
// alignment. The first LCUUID is the one delete targets.
constexpr char kGroups[] = R"({"OPT_STATUS":"SUCCESS","DATA":[
  {"NAME":"default","SHORT_UUID":"g-0000000001","LCUUID":"aaa-1"},
  {"NAME":"边缘节点","SHORT_UUID":"g-2","LCUUID":"aaa-2"}]})";

// The heading goes to stderr and the rows to stdout. Without --org-id the request still carries
// X-Org-Id 1.
TEST_F(AgentGroupTest, ListPrintsHeadingOnStderrAndRowsOnStdout) {
  fc_.Route("GET", "/v1/vtap-groups/", Reply::JSON(kGroups));
  RunResult r = Run({"agent-group", "list"});
  EXPECT_EQ(r.status, 0);
  // Column 0: widest "default" 7 (边缘节点 is 8 columns wide) + 2 = 10; column 1: 12 + 2.
  EXPECT_EQ(r.err, "NAME       ID             \n");
  EXPECT_EQ(r.out,
            "default    g-0000000001   \n"
            "边缘节点   g-2            \n");
  auto req = fc_.Last("GET", "/v1/vtap-groups/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->target, "/v1/vtap-groups/");
  EXPECT_EQ(req->Header("X-Org-Id"), "1");
  EXPECT_EQ(req->Header("Accept"), "application/json, text/plain");
}

// yaml prints DATA itself. A reply without DATA prints null, and the keys come out NAME first even
// though the reply gives SHORT_UUID first. With the table form, an empty DATA still prints the
// heading.
TEST_F(AgentGroupTest, ListOutputForms) {
  struct Case {
    std::vector<std::string> args;
    std::string reply, out, err;
  };
  const std::vector<Case> cases = {
      // Only "yaml" is special; every other value prints the table.
      {{"-o", "json"}, R"({"DATA":[]})", "", "NAME   ID   \n"},
      {{}, R"({"DATA":[]})", "", "NAME   ID   \n"},
      {{"-o", "yaml"}, R"({"OPT_STATUS":"SUCCESS"})", "null\n", ""},
      {{"-o", "yaml"}, R"({"DATA":[{"SHORT_UUID":"g-1","NAME":"a"}]})",
       "- NAME: a\n  SHORT_UUID: g-1\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Route is called again on each pass, and the later reply is the one served.
    fc_.Route("GET", "/v1/vtap-groups/", Reply::JSON(c.reply));
    std::vector<std::string> args = {"agent-group", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// The name is form-encoded into the query: a space becomes +, and & = # are percent-escaped. Any
// word after the name is ignored.
TEST_F(AgentGroupTest, ListByNameEscapesTheQuery) {
  fc_.Route("GET", "/v1/vtap-groups/", Reply::JSON(R"({"DATA":[]})"));
  RunResult r = Run({"agent-group", "list", "a b&c=d#e", "ignored"});
  EXPECT_EQ(r.status, 0);
  auto req = fc_.Last("GET", "/v1/vtap-groups/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->query, "name=a+b%26c%3Dd%23e");
}

// An OPT_STATUS other than SUCCESS is a failure: ctl prints the URL and the DESCRIPTION on stderr
// and exits 1.
TEST_F(AgentGroupTest, RequestErrorGoesToStderrAndFails) {
  fc_.Route("GET", "/v1/vtap-groups/",
            Reply::JSON(R"({"OPT_STATUS":"FAIL","DESCRIPTION":"no such group"})"));
  RunResult r = Run({"agent-group", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "curl (" + URL("/v1/vtap-groups/") + ") failed, (no such group)\n");
}

// create posts JSON with name and group_id, and group_id is empty without --id. --org-id 7 given
// before the sub-command becomes the X-Org-Id header.
TEST_F(AgentGroupTest, CreateSendsNameAndIdUnchecked) {
  fc_.Route("POST", "/v1/vtap-groups/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS"})"));
  struct Case {
    std::vector<std::string> args;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{"mygroup"}, R"({"group_id":"","name":"mygroup"})"},
      // The form of the id is the controller's to judge.
      {{"mygroup", "--id", "not-an-id"}, R"({"group_id":"not-an-id","name":"mygroup"})"},
  };
  for (const Case& c : cases) {
    // Clearing requests first means a run that sends nothing cannot pass on the previous case's
    // POST.
    fc_.ClearRequests();
    std::vector<std::string> args = {"agent-group", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args, {"--org-id", "7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    auto req = fc_.Last("POST", "/v1/vtap-groups/");
    ASSERT_TRUE(req);
    EXPECT_EQ(req->body, c.body);
    EXPECT_EQ(req->Header("Content-Type"), "application/json");
    EXPECT_EQ(req->Header("X-Org-Id"), "7");
  }
}

// Without a name, both leaves print a usage example that names the leaf and exit 1 before any
// request.
TEST_F(AgentGroupTest, CreateAndDeleteWithoutNameSendNothing) {
  for (std::string leaf : {"create", "delete"}) {
    RunResult r = Run({"agent-group", leaf});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "must specify name.\nExample: ombrix-ctl agent-group " + leaf +
                         " ombrix-agent-group\n");
  }
  EXPECT_EQ(fc_.Count(), 0u);
}

// delete looks the name up with GET ?name=, then deletes by the LCUUID of the first entry in DATA
// (aaa-1, though two groups come back). Both requests carry the org header.
TEST_F(AgentGroupTest, DeleteRemovesTheFirstMatchWithTheOrgHeader) {
  fc_.Route("GET", "/v1/vtap-groups/", Reply::JSON(kGroups));
  fc_.Route("DELETE", "/v1/vtap-groups/aaa-1/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS"})"));
  RunResult r = Run({"agent-group", "delete", "default"}, {"--org-id", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  std::vector<Request> reqs = fc_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/v1/vtap-groups/?name=default");
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(reqs[1].target, "/v1/vtap-groups/aaa-1/");
  for (const Request& q : reqs) EXPECT_EQ(q.Header("X-Org-Id"), "3");
}

// When the lookup finds nothing, no DELETE follows. --org-id 0 sends no X-Org-Id header at all,
// unlike the default of 1.
TEST_F(AgentGroupTest, DeleteOfAnUnknownNameFailsAndSendsNoDelete) {
  fc_.Route("GET", "/v1/vtap-groups/", Reply::JSON(R"({"DATA":[]})"));
  RunResult r = Run({"agent-group", "delete", "nobody"}, {"--org-id", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "agent-group (nobody) not exist\n");
  std::vector<Request> reqs = fc_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].HasHeader("X-Org-Id"));
}

// The LCUUID from the reply is escaped as a path segment: ../x?y becomes ..%2Fx%3Fy, so the slash
// and question mark cannot change the path or start a query.
TEST_F(AgentGroupTest, DeleteEscapesTheLcuuidFromTheReply) {
  fc_.Route("GET", "/v1/vtap-groups/", Reply::JSON(R"({"DATA":[{"LCUUID":"../x?y"}]})"));
  Run({"agent-group", "delete", "g"});
  std::vector<Request> reqs = fc_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].target, "/v1/vtap-groups/..%2Fx%3Fy/");
}

// A group without a leaf prints the choices on stdout and exits 0.
TEST_F(AgentGroupTest, GroupAloneAsksForASubCommand) {
  RunResult r = Run({"agent-group"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "please run with 'list | create | delete'.\n");
}

// ---- agent-group-config ----------------------------------------------------

using AgentGroupConfigTest = CtlTest;

// DATA is printed as given plus one newline. The percent sign and CRLF show it is not used as a
// format string or rewritten.
TEST_F(AgentGroupConfigTest, ExamplePrintsDataUnchanged) {
  fc_.Route("GET", "/v1/vtap-group-configuration/example/",
            Reply::JSON(R"({"DATA":"# 100% example\r\nmax_memory: 768\n"})"));
  RunResult r = Run({"agent-group-config", "example"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "# 100% example\r\nmax_memory: 768\n\n");
  EXPECT_EQ(fc_.Last("GET", "/v1/vtap-group-configuration/example/")->Header("X-Org-Id"), "1");
}

// Rows are filtered locally on an exact VTAP_GROUP_ID match, so g-ab matches neither g-abc nor
// g-abcd and prints no rows. The request itself never carries the id.
TEST_F(AgentGroupConfigTest, ListTableFiltersByExactId) {
  fc_.Route("GET", "/v1/vtap-group-configuration/", Reply::JSON(R"({"DATA":[
    {"VTAP_GROUP_NAME":"a","VTAP_GROUP_ID":"g-abc"},
    {"VTAP_GROUP_NAME":"b","VTAP_GROUP_ID":"g-abcd"}]})"));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{}, "a      g-abc            \nb      g-abcd           \n"},
      {{"g-abc"}, "a      g-abc            \n"},
      {{"g-ab"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"agent-group-config", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "NAME   AGENT_GROUP_ID   \n");
    EXPECT_EQ(r.out, c.out);
  }
  for (const Request& q : fc_.Requests()) EXPECT_EQ(q.target, "/v1/vtap-group-configuration/");
}

// With -o yaml and an id, that group's stored text comes from filter/ with an escaped
// vtap_group_id query. Without an id, advanced/ returns a list and each element prints followed by
// a newline: "a: 1\n" + "\n", then "" + "\n" for 5, then "b: 2\n".
TEST_F(AgentGroupConfigTest, ListYamlPrintsTheStoredTexts) {
  fc_.Route("GET", "/v1/vtap-group-configuration/filter/",
            Reply::JSON(R"({"DATA":"agent_group_id: g-abc\nx: 1"})"));
  fc_.Route("GET", "/v1/vtap-group-configuration/advanced/",
            Reply::JSON(R"({"DATA":["a: 1\n", 5, "b: 2"]})"));

  RunResult one = Run({"agent-group-config", "list", "-o", "yaml", "g a&b"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, "agent_group_id: g-abc\nx: 1\n");
  EXPECT_EQ(fc_.Last("GET", "/v1/vtap-group-configuration/filter/")->query,
            "vtap_group_id=g+a%26b");

  RunResult all = Run({"agent-group-config", "list", "-o", "yaml"});
  EXPECT_EQ(all.status, 0);
  // A non-text element prints as an empty line.
  EXPECT_EQ(all.out, "a: 1\n\n\nb: 2\n");
}

// The file is posted byte for byte, with CRLF, the percent sign and the braces intact, even though
// the Content-Type says form-urlencoded.
TEST_F(AgentGroupConfigTest, CreatePostsTheFileUnchanged) {
  fc_.Route("POST", "/v1/vtap-group-configuration/advanced/", Reply::JSON("{}"));
  const std::string text = "agent_group_id: g-abc\r\n# 50% {not json}\nmax_memory: 768\n";
  RunResult r = Run({"agent-group-config", "create", "-f", WriteFile("c.yaml", text)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  auto req = fc_.Last("POST", "/v1/vtap-group-configuration/advanced/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->body, text);
  EXPECT_EQ(req->Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(req->Header("X-Org-Id"), "1");
}

// An empty file does not post an empty body: the body becomes null with a JSON Content-Type.
TEST_F(AgentGroupConfigTest, CreateOfAnEmptyFileSendsNull) {
  fc_.Route("POST", "/v1/vtap-group-configuration/advanced/", Reply::JSON("{}"));
  RunResult r = Run({"agent-group-config", "create", "-f", WriteFile("empty.yaml", "")});
  EXPECT_EQ(r.status, 0);
  auto req = fc_.Last("POST", "/v1/vtap-group-configuration/advanced/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->body, "null");
  EXPECT_EQ(req->Header("Content-Type"), "application/json");
}

// A missing file fails with status 1 and an error naming the path. Leaving out -f is a flag error,
// status 2, with an Error: line mentioning filename. Neither sends a request.
TEST_F(AgentGroupConfigTest, FileErrorsAndMissingFlagSendNothing) {
  for (std::string leaf : {"create", "update"}) {
    RunResult missing = Run({"agent-group-config", leaf, "-f", dir_ + "/none.yaml"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find(dir_ + "/none.yaml"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.err.back(), '\n');

    RunResult noFlag = Run({"agent-group-config", leaf});
    EXPECT_EQ(noFlag.status, 2);
    EXPECT_TRUE(noFlag.err.starts_with("Error: ")) << noFlag.err;
    EXPECT_NE(noFlag.err.find("filename"), std::string::npos);
  }
  EXPECT_EQ(fc_.Count(), 0u);
}

// update takes agent_group_id from the YAML, or vtap_group_id with a warning on stdout. When both
// are present, the warning still prints but agent_group_id wins (g-new). A number such as 12 is
// used as its text, and a quoted value is form-encoded. The config is looked up by GET, and the
// first LCUUID (cfg-1 of two) gets the PATCH with the file unchanged.
TEST_F(AgentGroupConfigTest, UpdateFindsTheGroupAndPatchesTheFileUnchanged) {
  fc_.Route("GET", "/v1/vtap-group-configuration/",
            Reply::JSON(R"({"DATA":[{"LCUUID":"cfg-1"},{"LCUUID":"cfg-2"}]})"));
  fc_.Route("PATCH", "/v1/vtap-group-configuration/advanced/cfg-1/", Reply::JSON("{}"));
  struct Case {
    std::string file;
    std::string query;  // of the lookup
    bool warns;
  };
  const std::vector<Case> cases = {
      {"agent_group_id: g-abc\nmax_memory: 768\n", "vtap_group_id=g-abc", false},
      {"vtap_group_id: g-abc\n", "vtap_group_id=g-abc", true},
      {"vtap_group_id: g-old\r\nagent_group_id: g-new\r\n", "vtap_group_id=g-new", true},
      {"agent_group_id: 12\n", "vtap_group_id=12", false},
      {"agent_group_id: \"a b&c\"\n", "vtap_group_id=a+b%26c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fc_.ClearRequests();
    RunResult r = Run({"agent-group-config", "update", "-f", WriteFile("u.yaml", c.file)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.warns ? kYellowWarning : "");
    std::vector<Request> reqs = fc_.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].query, c.query);
    EXPECT_EQ(reqs[1].method, "PATCH");
    EXPECT_EQ(reqs[1].target, "/v1/vtap-group-configuration/advanced/cfg-1/");
    EXPECT_EQ(reqs[1].body, c.file);
    for (const Request& q : reqs) EXPECT_EQ(q.Header("X-Org-Id"), "1");
  }
}

// A present agent_group_id is used even when null (~). The vtap_group_id beside it still prints
// the warning but does not stand in, so the run stops without a request. An empty file, or one
// with neither key, stops the same way.
TEST_F(AgentGroupConfigTest, UpdateStopsWithoutAUsableGroupId) {
  struct Case {
    std::string file, out, err;
  };
  const std::vector<Case> cases = {
      {"max_memory: 768\n", "", "must specify agent_group_id\n"},
      {"", "", "must specify agent_group_id\n"},
      {"agent_group_id: ~\nvtap_group_id: g-abc\n", kYellowWarning,
       "must specify agent_group_id\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RunResult r = Run({"agent-group-config", "update", "-f", WriteFile("u.yaml", c.file)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(fc_.Count(), 0u);
}

// A top-level sequence, a plain scalar and unparsable YAML all fail before any request, each with
// one newline-terminated message on stderr.
TEST_F(AgentGroupConfigTest, UpdateRejectsWhatIsNotAMapping) {
  for (std::string file : {"- a\n- b\n", "just text\n", "a: [1, 2\n"}) {
    SCOPED_TRACE(file);
    RunResult r = Run({"agent-group-config", "update", "-f", WriteFile("u.yaml", file)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
  }
  EXPECT_EQ(fc_.Count(), 0u);
}

// Only the lookup is sent, and the error names the id taken from the file.
TEST_F(AgentGroupConfigTest, UpdateOfAnUnknownGroupSendsNoPatch) {
  fc_.Route("GET", "/v1/vtap-group-configuration/", Reply::JSON(R"({"DATA":[]})"));
  RunResult r =
      Run({"agent-group-config", "update", "-f", WriteFile("u.yaml", "agent_group_id: g-abc\n")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "agent-group (g-abc) not exist\n");
  EXPECT_EQ(fc_.Count(), 1u);
}

// A rejected PATCH is reported with the PATCH URL and the controller's DESCRIPTION, and ctl exits
// 1.
TEST_F(AgentGroupConfigTest, UpdatePatchErrorIsPrinted) {
  fc_.Route("GET", "/v1/vtap-group-configuration/", Reply::JSON(R"({"DATA":[{"LCUUID":"c"}]})"));
  fc_.Route("PATCH", "/v1/vtap-group-configuration/advanced/c/",
            Reply::JSON(R"({"OPT_STATUS":"INVALID_PARAMETERS","DESCRIPTION":"bad max_memory"})"));
  RunResult r =
      Run({"agent-group-config", "update", "-f", WriteFile("u.yaml", "agent_group_id: g\n")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "curl (" + URL("/v1/vtap-group-configuration/advanced/c/") +
                       ") failed, (bad max_memory)\n");
}

// Without an id nothing is sent. With one, the DELETE to filter/ carries the id as vtap_group_id
// in the query, and --org-id 9 as the header.
TEST_F(AgentGroupConfigTest, Delete) {
  fc_.Route("DELETE", "/v1/vtap-group-configuration/filter/", Reply::JSON("{}"));
  RunResult none = Run({"agent-group-config", "delete"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "must specify agent-group ID.\nExample: ombrix-ctl agent-group-config delete "
            "g-xxxxxx\n");
  EXPECT_EQ(fc_.Count(), 0u);

  RunResult r = Run({"agent-group-config", "delete", "g-abc"}, {"--org-id", "9"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  auto req = fc_.Last("DELETE", "/v1/vtap-group-configuration/filter/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->query, "vtap_group_id=g-abc");
  EXPECT_EQ(req->Header("X-Org-Id"), "9");
}

// Lists all five leaves and, like agent-group alone, exits 0.
TEST_F(AgentGroupConfigTest, GroupAloneAsksForASubCommand) {
  RunResult r = Run({"agent-group-config"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "please run with 'example | list | create | update | delete'.\n");
}

}  // namespace
}  // namespace ombrix
