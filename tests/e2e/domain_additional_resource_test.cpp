// domain additional-resource against the fake controller: apply, the
// listing through its template (blanks, escaping, optional fields), example.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::fixture {
namespace {

// Shared path for apply (PUT), list (GET) and, with "example/" appended, the example.
constexpr const char* kPath = "/v1/domain-additional-resources/";

// Each test gets its own temporary directory, named by process id and test name so concurrent runs
// do not collide. TearDown removes it.
class AdditionalResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctl.ok()) << ctl.Error();
    dir = std::filesystem::temp_directory_path() /
          ("additional_e2e_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The address, port and "domain additional-resource" group come before the test's arguments. The
  // limit is forced to 10s whatever RunOptions the caller passed.
  RunResult run(std::vector<std::string> args, RunOptions o = {}) {
    std::vector<std::string> all = {"--ip", "127.0.0.1", "--api-port", std::to_string(ctl.Port()),
                                    "domain", "additional-resource"};
    all.insert(all.end(), args.begin(), args.end());
    o.limit = std::chrono::milliseconds(10000);
    return RunCtl(all, o);
  }

  // Lists with `data` as the reply's DATA.
  RunResult list(const std::string& data) {
    // The given data becomes the DATA of a SUCCESS reply.
    ctl.Route("GET", kPath, Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":)" + data + "}"));
    return run({"list"});
  }

  FakeController ctl;
  std::filesystem::path dir;
};

TEST_F(AdditionalResourceTest, GroupAlonePrintsTheHint) {
  auto r = run({});
  // The group alone prints a hint and exits 0.
  EXPECT_EQ(r.out, "please run with 'apply | example'.\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(AdditionalResourceTest, ApplyPutsTheDocumentWithKeysUnchanged) {
  ctl.Route("PUT", kPath, Reply::JSON(R"({"OPT_STATUS":"SUCCESS"})"));
  auto f = dir / "res.yaml";
  // The YAML keys are lowercase and reach the request body unchanged.
  std::ofstream(f) << "azs:\n  - name: az-1\n    uuid: u\n    domain_uuid: d\nvpcs: []\n";
  auto r = run({"apply", "-f", f.string(), "--org-id", "8"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  auto req = ctl.Last("PUT", kPath);
  ASSERT_TRUE(req);
  // The JSON body has keys sorted, so domain_uuid comes before name, and --org-id 8 becomes
  // X-Org-Id.
  EXPECT_EQ(req->body, R"({"azs":[{"domain_uuid":"d","name":"az-1","uuid":"u"}],"vpcs":[]})");
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "8");
}

TEST_F(AdditionalResourceTest, ApplyRefusalsGoToStandardErrorAndSendNothing) {
  auto list = dir / "list.yaml";
  std::ofstream(list) << "- a\n";
  auto empty = dir / "empty.yaml";
  std::ofstream(empty) << "# nothing\n";
  RunOptions withStdin;
  withStdin.stdinText = "azs: []\n";
  // The working directory is set to dir, so "-" is looked up there as a relative file name that
  // does not exist. The standard input text is ignored.
  withStdin.cwd = dir.string();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    RunOptions options;
  };
  const Case cases[] = {
      // "-" names a file here; standard input is not read.
      {"dash is a file name", {"apply", "-f", "-"}, withStdin},
      {"missing file", {"apply", "-f", (dir / "none.yaml").string()}, {}},
      {"not a mapping", {"apply", "-f", list.string()}, {}},
      {"empty document", {"apply", "-f", empty.string()}, {}},
  };
  // Each refusal exits 1 with nothing on standard output and some message on standard error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.args, c.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
  // None of the refusals reached the controller.
  EXPECT_EQ(ctl.Count(), 0u);
  auto missing = run({"apply"});
  // Leaving out -f gives status 2, not the 1 used for the refusals above.
  EXPECT_EQ(missing.status, 2);
}

TEST_F(AdditionalResourceTest, ApplyFailureIsPrintedOnStandardError) {
  ctl.Route("PUT", kPath, Reply::JSON(R"({"OPT_STATUS":"FAIL","DESCRIPTION":"bad az"})"));
  auto f = dir / "res.yaml";
  std::ofstream(f) << "azs: []\n";
  auto r = run({"apply", "-f", f.string()});
  EXPECT_EQ(r.status, 1);
  // Apply failures print on standard error, unlike the agent list failures.
  EXPECT_EQ(r.err, "curl (" + ctl.URL() + kPath + ") failed, (bad az)\n");
}

TEST_F(AdditionalResourceTest, ListQueries) {
  ctl.Route("GET", kPath, Reply::JSON(R"({"DATA":{}})"));
  struct Case {
    std::vector<std::string> args;
    std::string query;
  };
  // type and name are always sent, even when empty, and the name is escaped ("a&b c" becomes
  // a%26b+c). A DATA of {} prints a single line break.
  const Case cases[] = {
      {{"list"}, "type=&name="},
      {{"list", "--type", "az"}, "type=az&name="},
      {{"list", "--type", "cloud-tag", "--name", "a&b c"}, "type=cloud-tag&name=a%26b+c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n");
    auto req = ctl.Last("GET", kPath);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->query, c.query);
    // List carries the default organisation, 1.
    EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "1");
  }
}

TEST_F(AdditionalResourceTest, ListNameWithoutTypeSendsNothing) {
  auto r = run({"list", "--name", "x"});
  EXPECT_EQ(r.status, 1);
  // A name without a type is rejected before any request, on standard output with status 1.
  EXPECT_EQ(r.out, "please enter resource type, resource name(x)\n");
  EXPECT_EQ(ctl.Count(), 0u);
}

TEST_F(AdditionalResourceTest, ListRefusals) {
  struct Case {
    std::string name, reply, err;
  };
  // DATA must be an object: both a list and a missing DATA fail with the same message.
  const Case cases[] = {
      {"DATA a list", R"({"DATA":[]})", "type assertion to map[string]interface{} failed\n"},
      {"DATA missing", R"({"OPT_STATUS":"SUCCESS"})",
       "type assertion to map[string]interface{} failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctl.Route("GET", kPath, Reply::JSON(c.reply));
    auto r = run({"list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  ctl.Route("GET", kPath, Reply::Text("no", 500));
  auto r = run({"list"});
  EXPECT_EQ(r.status, 1);
  // The error URL includes the query, even when both values are empty.
  EXPECT_EQ(r.err, "curl (" + ctl.URL() + kPath + "?type=&name=) failed, (no)\n");
}

TEST_F(AdditionalResourceTest, ListOfOnlyEmptySectionsIsOneLineBreak) {
  auto r = list(R"({"AZS":[],"VPCS":[],"SUBNETS":[],"HOSTS":[],"CHOSTS":[],"LBS":[],)"
                R"("CLOUD_TAGS":[],"PEER_CONNECTIONS":[]})");
  EXPECT_EQ(r.status, 0) << r.err;
  // Empty sections print nothing, which leaves only the leading line break.
  EXPECT_EQ(r.out, "\n");
}

TEST_F(AdditionalResourceTest, ListRendersEverySectionWithItsBlanksAndEscapes) {
  // Sections print in a fixed order — azs, subnets, hosts, chosts, lbs, cloud_tags,
  // peer_connections — whatever order the JSON uses, and the empty VPCS prints nothing. Text
  // values are HTML-escaped: & becomes &amp;, " becomes &#34;, ' becomes &#39;, < and > become
  // &lt; and &gt;, and + becomes &#43;. TYPE 1.0 keeps its form.
  auto r = list(R"({
    "PEER_CONNECTIONS":[{"NAME":"p\u00001","UUID":"u5","DOMAIN_UUID":"d1","LOCAL_VPC_UUID":"v1",
      "LOCAL_REGION_UUID":"r1","REMOTE_VPC_UUID":"v2","REMOTE_REGION_UUID":"r2"}],
    "AZS":[{"NAME":"az&1","UUID":"u1","DOMAIN_UUID":"d1"}],
    "VPCS":[],
    "SUBNETS":[
      {"NAME":"s1","UUID":"u2","TYPE":3,"IS_VIP":false,"VPC_UUID":"v1","DOMAIN_UUID":"d1",
       "CIDRS":["10.0.0.0/24","10.0.1.0/24"]},
      {"NAME":"s2","UUID":"u2b","TYPE":3,"IS_VIP":true,"VPC_UUID":"v1","AZ_UUID":"az1",
       "DOMAIN_UUID":"d1","CIDRS":[]}],
    "HOSTS":[{"NAME":"h1","UUID":"u3","IP":"1.1.1.1","TYPE":1,"AZ_UUID":"az1","DOMAIN_UUID":"d1",
      "VINTERFACES":[{"MAC":"m1","NAME":"eth0","SUBNET_UUID":"s1","IPS":["1.1.1.1","1.1.1.2"]},
                     {"MAC":"m2","NAME":"eth1","SUBNET_UUID":"s1","IPS":[]}]}],
    "CHOSTS":[{"NAME":"c\"1'","UUID":"u4","HOST_IP":"1.1.1.1","TYPE":1,"VPC_UUID":"v1",
      "AZ_UUID":"az1","DOMAIN_UUID":"d1",
      "VINTERFACES":[{"MAC":"m3","SUBNET_UUID":"s1","IPS":["2.2.2.2"]}]},
      {"NAME":"c2","UUID":"u6","HOST_IP":null,"TYPE":1.0,"VPC_UUID":"v1","AZ_UUID":"",
       "DOMAIN_UUID":"d1","VINTERFACES":{}}],
    "LBS":[{"NAME":"lb<1>","MODEL":1,"VPC_UUID":"v1","DOMAIN_UUID":"d1","REGION_UUID":"r1",
      "VINTERFACES":[{"MAC":"m4","SUBNET_UUID":"s1","IPS":["3.3.3.3","3.3.3.4"]}],
      "LB_LISTENERS":[
        {"NAME":"l1","PROTOCOL":"TCP","IP":"3.3.3.3","PORT":80,
         "LB_TARGET_SERVERS":[{"IP":"4.4.4.4","PORT":8080},{"IP":"4.4.4.5","PORT":8081}]},
        {"NAME":"","PROTOCOL":"UDP","IP":"3.3.3.4","PORT":53}]}],
    "CLOUD_TAGS":[
      {"RESOURCE_TYPE":"vm","RESOURCE_NAME":"a+b","DOMAIN_UUID":"d1","SUBDOMAIN_UUID":"sd1",
       "TAGS":[{"KEY":"k","VALUE":"v"},{"KEY":"env","VALUE":"x y"}]},
      {"RESOURCE_TYPE":"vm","RESOURCE_NAME":"x","DOMAIN_UUID":"d1"}]
  })");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // An absent optional field, such as az_uuid on s1, prints no line, but a null or empty-string
  // value prints a blank value, as with c2's host_ip and az_uuid. An empty CIDRS still prints
  // "cidrs:", while an empty IPS (m2) and a VINTERFACES of {} print nothing. A missing TAGS prints
  // "tags: ". An empty listener name leaves "-  ". Several lines carry trailing spaces.
  EXPECT_EQ(r.out,
            "\n"
            "azs:\n"
            "- name: az&amp;1\n"
            "  uuid: u1\n"
            "  domain_uuid: d1\n"
            "subnets:\n"
            "- name: s1\n"
            "  uuid: u2\n"
            "  type: 3\n"
            "  is_vip: false\n"
            "  vpc_uuid: v1\n"
            "  domain_uuid: d1\n"
            "  cidrs: \n"
            "  - 10.0.0.0/24 \n"
            "  - 10.0.1.0/24\n"
            "- name: s2\n"
            "  uuid: u2b\n"
            "  type: 3\n"
            "  is_vip: true\n"
            "  vpc_uuid: v1\n"
            "  az_uuid: az1\n"
            "  domain_uuid: d1\n"
            "  cidrs:\n"
            "hosts:\n"
            "- name: h1\n"
            "  uuid: u3\n"
            "  ip: 1.1.1.1\n"
            "  type: 1\n"
            "  az_uuid: az1\n"
            "  domain_uuid: d1\n"
            "  vinterfaces: \n"
            "  - mac: m1\n"
            "    name: eth0\n"
            "    subnet_uuid: s1\n"
            "    ips:\n"
            "    - 1.1.1.1\n"
            "    - 1.1.1.2\n"
            "  - mac: m2\n"
            "    name: eth1\n"
            "    subnet_uuid: s1\n"
            "chosts:\n"
            "- name: c&#34;1&#39;\n"
            "  uuid: u4\n"
            "  host_ip: 1.1.1.1\n"
            "  type: 1\n"
            "  vpc_uuid: v1\n"
            "  az_uuid: az1\n"
            "  domain_uuid: d1\n"
            "  vinterfaces: \n"
            "  - mac: m3\n"
            "    subnet_uuid: s1\n"
            "    ips:\n"
            "    - 2.2.2.2\n"
            "- name: c2\n"
            "  uuid: u6\n"
            "  host_ip: \n"
            "  type: 1.0\n"
            "  vpc_uuid: v1\n"
            "  az_uuid: \n"
            "  domain_uuid: d1\n"
            "lbs:\n"
            "- name: lb&lt;1&gt;\n"
            "  model: 1\n"
            "  vpc_uuid: v1\n"
            "  domain_uuid: d1\n"
            "  region_uuid: r1\n"
            "  vinterfaces: \n"
            "  - mac: m4\n"
            "    subnet_uuid: s1\n"
            "    ips: \n"
            "    - 3.3.3.3 \n"
            "    - 3.3.3.4\n"
            "  lb_listeners:\n"
            "  - name: l1 \n"
            "    protocol: TCP\n"
            "    ip: 3.3.3.3\n"
            "    port: 80\n"
            "    lb_target_servers:\n"
            "    - ip: 4.4.4.4\n"
            "      port: 8080\n"
            "      \n"
            "    - ip: 4.4.4.5\n"
            "      port: 8081\n"
            "      \n"
            "  -  \n"
            "    protocol: UDP\n"
            "    ip: 3.3.3.4\n"
            "    port: 53\n"
            "    \n"
            "cloud_tags:\n"
            "- resource_type: vm\n"
            "  resource_name: a&#43;b\n"
            "  domain_uuid: d1\n"
            "  subdomain_uuid: sd1\n"
            "  tags: \n"
            "  - key: k\n"
            "    value: v\n"
            "  - key: env\n"
            "    value: x y\n"
            "- resource_type: vm\n"
            "  resource_name: x\n"
            "  domain_uuid: d1\n"
            "  tags: \n"
            "peer_connections:\n"
            "- name: p\xEF\xBF\xBD" "1\n"
            "  uuid: u5\n"
            "  domain_uuid: d1\n"
            "  local_vpc_uuid: v1\n"
            "  local_region_uuid: r1\n"
            "  remote_vpc_uuid: v2\n"
            "  remote_region_uuid: r2\n");
}

// Each malformed shape makes the template fail. The run exits 1, prints nothing on standard
// output, and the error names the domain_additional_list template.
TEST_F(AdditionalResourceTest, ListTemplateFaultIsReportedNotTruncated) {
  // CIDRS as a text cannot be iterated: the error is reported, and no partial
  // listing is printed as if it were complete.
  struct Case {
    std::string name, data;
  };
  const Case cases[] = {
      {"range over a text",
       R"({"AZS":[{"NAME":"a"}],"SUBNETS":[{"NAME":"s","CIDRS":"10.0.0.0/8"}]})"},
      {"element not an object", R"({"AZS":["just text"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = list(c.data);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("domain_additional_list"), std::string::npos) << r.err;
  }
}

TEST_F(AdditionalResourceTest, ExamplePrintsTheControllerText) {
  ctl.Route("GET", std::string(kPath) + "example/",
            Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":"azs:\n- name: {{x}} & %s\n"})"));
  auto r = run({"example", "--org-id", "9"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The text is printed verbatim plus one extra line break.
  EXPECT_EQ(r.out, "azs:\n- name: {{x}} & %s\n\n");
  auto req = ctl.Last("GET", std::string(kPath) + "example/");
  ASSERT_TRUE(req);
  // A read-only request: the timeout only, no organisation.
  EXPECT_FALSE(req->HasHeader("X-Org-Id"));

  ctl.Route("GET", std::string(kPath) + "example/", Reply::JSON(R"({"DATA":{"a":1}})"));
  auto bad = run({"example"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  // A DATA that is not a string is refused with status 1 and nothing on standard output.
  EXPECT_EQ(bad.err, "type assertion to string failed\n");
}

}  // namespace
}  // namespace ombrix::fixture
