// subdomain against the fake controller: list, example, create under the
// parent domain, update and delete by cluster id, and the body checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::fixture {
namespace {

class SubDomainTest : public ::testing::Test {
 protected:
  // Each test gets its own directory named by process id and test name, so concurrent test
  // processes and successive tests never share document files; TearDown deletes it.
  void SetUp() override {
    ASSERT_TRUE(ctl.ok()) << ctl.Error();
    dir = std::filesystem::temp_directory_path() /
          ("subdomain_e2e_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Every run targets the fake controller's API port on the loopback address. The given text
  // becomes standard input, and a run is allowed at most ten seconds.
  RunResult run(std::vector<std::string> args, std::string stdinText = "") {
    std::vector<std::string> all = {"--ip", "127.0.0.1", "--api-port", std::to_string(ctl.Port())};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions o;
    o.stdinText = std::move(stdinText);
    o.limit = std::chrono::milliseconds(10000);
    return RunCtl(all, o);
  }

  // Each call writes a new numbered file, since the counter is shared by all calls of one test.
  // Binary mode keeps the YAML bytes exactly as given.
  std::string file(const std::string& text) {
    auto p = dir / ("doc" + std::to_string(files++) + ".yaml");
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  // Wraps data in a SUCCESS envelope. data is spliced in raw, so it must already be valid JSON
  // text.
  void route(const std::string& method, const std::string& path, const std::string& query,
             const std::string& data) {
    ctl.Route(method, path, query, Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":)" + data + "}"));
  }

  FakeController ctl;
  std::filesystem::path dir;
  int files = 0;
};

// The space in domain_name makes the parent lookup's query show how spaces are encoded
// ("cloud+a").
const std::string kGoodDoc =
    "name: sub-1\ndomain_name: cloud a\ncluster_id: d-7Kq2mXzP4B\nconfig:\n  vpc_uuid: v-1\n"
    "  port_name_regex: ^eth\n";

TEST_F(SubDomainTest, ListTableAndYaml) {
  route("GET", "/v2/sub-domains/", "",
        R"([{"NAME":"sub-1","CLUSTER_ID":"d-1","LCUUID":"lc-s1","DOMAIN_NAME":"dom","DOMAIN":"lc-d"}])");
  auto r = run({"subdomain", "list"});
  EXPECT_EQ(r.status, 0) << r.out;
  // In table form the header goes to standard error and only rows go to standard output, each
  // column padded to its widest value plus spaces.
  EXPECT_EQ(r.err, "NAME    CLUSTER_ID   LCUUID   DOMAIN_NAME   DOMAIN   \n");
  EXPECT_EQ(r.out, "sub-1   d-1          lc-s1    dom           lc-d     \n");
  auto req = ctl.Last("GET", "/v2/sub-domains/");
  ASSERT_TRUE(req);
  // With no domain filter the target still ends in "?", with an empty query.
  EXPECT_EQ(req->target, "/v2/sub-domains/?");
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "1");

  route("GET", "/v2/sub-domains/", "domain=a+b", "[]");
  // The positional domain "a b" becomes the query domain=a+b. In YAML form an empty list prints as
  // "[]" with nothing on standard error.
  auto y = run({"subdomain", "list", "a b", "-o", "yaml", "--org-id", "3"});
  EXPECT_EQ(y.status, 0);
  EXPECT_EQ(y.out, "[]\n");
  EXPECT_EQ(y.err, "");
  req = ctl.Last("GET", "/v2/sub-domains/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->query, "domain=a+b");
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "3");
}

TEST_F(SubDomainTest, ListFailureIsPrintedOnStandardOutput) {
  ctl.Route("GET", "/v2/sub-domains/", Reply::Text("down", 503));
  auto r = run({"subdomain", "list"});
  EXPECT_EQ(r.status, 1);
  // A list failure goes to standard output, unlike the prometheus cleaner, which writes its
  // failure to standard error.
  EXPECT_EQ(r.out, "curl (" + ctl.URL() + "/v2/sub-domains/?) failed, (down)\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(SubDomainTest, ExampleIsTheEmbeddedFile) {
  std::ifstream in(std::string(OMBRIX_SOURCE_DIR) + "/cli/ctl/example/YamlSubDomain.yaml",
                   std::ios::binary);
  std::ostringstream want;
  want << in.rdbuf();
  // Guards against a missing source file, which would read as empty and compare equal to empty
  // output.
  ASSERT_FALSE(want.str().empty());
  auto r = run({"subdomain", "example"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want.str());
  // The example is printed from within the binary, with no request to the controller.
  EXPECT_EQ(ctl.Count(), 0u);
}

// The parent lookup returns two domains. The first one's LCUUID, lc-parent, is the one sent as
// DOMAIN, and lc-other is ignored.
TEST_F(SubDomainTest, CreateLooksUpTheParentThenPostsWithItsLcuuid) {
  route("GET", "/v2/domains/", "name=cloud+a",
        R"([{"LCUUID":"lc-parent","TYPE":9},{"LCUUID":"lc-other","TYPE":9}])");
  route("POST", "/v2/sub-domains/", "", "{}");
  auto r = run({"subdomain", "create", "-f", file(kGoodDoc), "--org-id", "4"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  auto reqs = ctl.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The lookup carries the document as its body.
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/v2/domains/?name=cloud+a");
  // Top-level YAML keys become upper case and are sorted, while keys inside CONFIG keep their case
  // and are also sorted.
  EXPECT_EQ(reqs[0].body,
            R"({"CLUSTER_ID":"d-7Kq2mXzP4B","CONFIG":{"port_name_regex":"^eth","vpc_uuid":"v-1"},)"
            R"("DOMAIN_NAME":"cloud a","NAME":"sub-1"})");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].target, "/v2/sub-domains/");
  EXPECT_EQ(reqs[1].body,
            R"({"CLUSTER_ID":"d-7Kq2mXzP4B","CONFIG":{"port_name_regex":"^eth","vpc_uuid":"v-1"},)"
            R"("DOMAIN":"lc-parent","DOMAIN_NAME":"cloud a","NAME":"sub-1"})");
  // Both the lookup and the POST carry the org id given on the command line.
  for (const auto& q : reqs) EXPECT_EQ(q.Header("X-Org-Id").value_or(""), "4") << q.target;
}

TEST_F(SubDomainTest, CreateRefusals) {
  route("GET", "/v2/domains/", "name=k8s", R"([{"LCUUID":"lc-k","TYPE":11}])");
  route("GET", "/v2/domains/", "name=nolc", R"([{"LCUUID":"","TYPE":9}])");
  route("GET", "/v2/domains/", "name=none", "[]");
  struct Case {
    std::string name, doc, out;
    bool lookup;  // whether the parent lookup is sent
  };
  // The first seven cases fail on the document alone, so no request is sent. The last three fail
  // only after the parent lookup: no domain, an empty LCUUID, or TYPE 11.
  const Case cases[] = {
      {"no name", "domain_name: a\nconfig:\n  vpc_uuid: v\n", "name field is required\n", false},
      {"no domain_name", "name: a\nconfig:\n  vpc_uuid: v\n", "domain_name field is required\n",
       false},
      {"domain_name not a text", "name: a\ndomain_name: [x]\nconfig:\n  vpc_uuid: v\n",
       "invalid type (domain_name), please specify as string\n", false},
      {"no config", "name: a\ndomain_name: a\n", "config field is required\n", false},
      {"config with every entry commented out", "name: a\ndomain_name: a\nconfig:\n  #vpc_uuid: v\n",
       "invalid type (config), please specify as mapping\n", false},
      {"no vpc_uuid", "name: a\ndomain_name: a\nconfig:\n  x: 1\n",
       "config.vpc_uuid field is required\n", false},
      {"vpc_uuid not a text", "name: a\ndomain_name: a\nconfig:\n  vpc_uuid: 12\n",
       "invalid type (config.vpc_uuid), please specify as string\n", false},
      {"parent unknown", "name: a\ndomain_name: none\nconfig:\n  vpc_uuid: v\n",
       "invalid domain name: none\n", true},
      {"parent without lcuuid", "name: a\ndomain_name: nolc\nconfig:\n  vpc_uuid: v\n",
       "domain lcuuid corresponding to the domain name is null\n", true},
      {"parent is kubernetes", "name: a\ndomain_name: k8s\nconfig:\n  vpc_uuid: v\n",
       "domain_type=11 is not supported\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Routes stay in place; only the request log is cleared, so Count covers this case alone.
    ctl.ClearRequests();
    auto r = run({"subdomain", "create", "-f", file(c.doc)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ctl.Count(), c.lookup ? 1u : 0u);
    EXPECT_FALSE(ctl.Last("POST", "/v2/sub-domains/"));
  }
}

TEST_F(SubDomainTest, CreateCountsANullNameAsPresentAndReadsStandardInput) {
  route("GET", "/v2/domains/", "name=a", R"([{"LCUUID":"lc-a","TYPE":9}])");
  route("POST", "/v2/sub-domains/", "", "{}");
  // "-f -" reads the document from standard input. "name:" with no value is a YAML null, which
  // passes the required check and is sent as JSON null.
  auto r = run({"subdomain", "create", "-f", "-"},
               "name:\ndomain_name: a\nconfig:\n  vpc_uuid: v\n");
  EXPECT_EQ(r.status, 0) << r.out;
  auto req = ctl.Last("POST", "/v2/sub-domains/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->body, R"({"CONFIG":{"vpc_uuid":"v"},"DOMAIN":"lc-a","DOMAIN_NAME":"a","NAME":null})");
}

TEST_F(SubDomainTest, UpdatePatchesTheFirstMatchWithTheBodyAsRead) {
  route("GET", "/v2/sub-domains/", "cluster_id=d+1",
        R"([{"LCUUID":"lc-1"},{"LCUUID":"lc-2"}])");
  route("PATCH", "/v2/sub-domains/lc-1/", "", "{}");
  // The cluster id "d 1" is looked up as cluster_id=d+1, and the extra positional argument is
  // ignored.
  auto r = run({"subdomain", "update", "-f", file("config:\n  vpc_uuid: v-2\n"), "d 1", "extra"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  auto reqs = ctl.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v2/sub-domains/?cluster_id=d+1");
  // The lookup's body is the JSON null, not the document.
  EXPECT_EQ(reqs[0].body, "null");
  EXPECT_EQ(reqs[1].method, "PATCH");
  EXPECT_EQ(reqs[1].path, "/v2/sub-domains/lc-1/");
  // The PATCH body is the document as read, with no DOMAIN added, sent to the first match lc-1.
  EXPECT_EQ(reqs[1].body, R"({"CONFIG":{"vpc_uuid":"v-2"}})");
  EXPECT_EQ(reqs[1].Header("X-Org-Id").value_or(""), "1");
}

TEST_F(SubDomainTest, UpdateAndDeleteRefusals) {
  route("GET", "/v2/sub-domains/", "cluster_id=nope", "[]");
  const std::string good = file("config:\n  vpc_uuid: v\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string out;
    std::size_t requests;
  };
  // Only the unknown-id cases reach the lookup, so they expect one request and the rest expect
  // none.
  const Case cases[] = {
      // The document is read and checked before the argument is looked at.
      {"update, broken document, no id", {"subdomain", "update", "-f", file("config: [\n")}, "",
       0},
      {"update, no config, no id", {"subdomain", "update", "-f", file("name: a\n")},
       "config field is required\n", 0},
      {"update, no id", {"subdomain", "update", "-f", good}, "cluster_id is required\n", 0},
      {"update, unknown id", {"subdomain", "update", "-f", good, "nope"},
       "invalid cluster_id: nope\n", 1},
      {"delete, no id", {"subdomain", "delete"}, "cluster_id is required\n", 0},
      {"delete, unknown id", {"subdomain", "delete", "nope"}, "invalid cluster_id: nope\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctl.ClearRequests();
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    // An empty expected text stands for the YAML reader's error. Checking that it lacks the id
    // message shows that parsing failed before the missing id was noticed.
    if (c.out.empty()) {
      // The YAML reader's own text.
      EXPECT_NE(r.out, "");
      EXPECT_EQ(r.out.find("cluster_id is required"), std::string::npos);
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ctl.Count(), c.requests);
  }
}

TEST_F(SubDomainTest, DeleteRemovesTheFirstMatch) {
  route("GET", "/v2/sub-domains/", "cluster_id=d-1", R"([{"LCUUID":"lc-1"},{"LCUUID":"lc-2"}])");
  route("DELETE", "/v2/sub-domains/lc-1/", "", "{}");
  // delete resolves the id the same way as update and removes only the first match, lc-1.
  auto r = run({"subdomain", "delete", "d-1", "--org-id", "6"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  auto req = ctl.Last("DELETE", "/v2/sub-domains/lc-1/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "6");
  // A DELETE is sent with the JSON null as its body.
  EXPECT_EQ(req->body, "null");
}

TEST_F(SubDomainTest, ChangeFailureIsPrintedOnStandardOutput) {
  route("GET", "/v2/sub-domains/", "cluster_id=d-1", R"([{"LCUUID":"lc-1"}])");
  ctl.Route("DELETE", "/v2/sub-domains/lc-1/",
            Reply::JSON(R"({"OPT_STATUS":"FAIL","DESCRIPTION":"in use"})"));
  auto r = run({"subdomain", "delete", "d-1"});
  EXPECT_EQ(r.status, 1);
  // A FAIL from the change request is printed on standard output with the change's URL, not the
  // lookup's, and the run exits 1.
  EXPECT_EQ(r.out, "curl (" + ctl.URL() + "/v2/sub-domains/lc-1/) failed, (in use)\n");
}

}  // namespace
}  // namespace ombrix::fixture
