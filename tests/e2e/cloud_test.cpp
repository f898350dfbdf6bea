// cloud against the fake controller (127.0.0.1) and a controller pod
// (127.0.0.2, the --svc-port).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::fixture {
namespace {

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctl.ok()) << ctl.Error();
    ASSERT_TRUE(pod.ok()) << pod.Error();
    ctl.Route("GET", "/v1/controllers/",
              Reply::JSON(R"({"DATA":[{"IP":"127.0.0.1","POD_IP":"127.0.0.2"}]})"));
  }

  // The address and both ports come first and the test's own arguments are appended after them, so
  // a test passes only the subcommand and its flags.
  RunResult run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--ip",       "127.0.0.1",
                                    "--api-port", std::to_string(ctl.Port()),
                                    "--svc-port", std::to_string(pod.Port())};
    all.insert(all.end(), args.begin(), args.end());
    return RunCtl(all);
  }

  // The lcuuid goes into the route path as given, so a caller must pass it already escaped, as
  // "l%2F1" for "l/1". The data is placed verbatim as the value of DATA.
  void info(const std::string& lcuuid, const std::string& data) {
    pod.Route("GET", "/v1/info/" + lcuuid + "/", Reply::JSON(R"({"DATA":)" + data + "}"));
  }

  FakeController ctl;
  FakeController pod{"127.0.0.2"};
};

// This usage line is expected after the missing-domain error.
const char kExample[] =
    "ombrix-ctl cloud info --domain-lcuuid 7c3e9d12-4a5b-5f60-8e71-92a0b1c2d3e4 -r VMs,VPCs";

TEST_F(CloudTest, GroupAlonePrintsTheHint) {
  auto r = run({"cloud"});
  EXPECT_EQ(r.out, "please run with 'info | task'.\n");
  EXPECT_EQ(r.status, 0);
  // The bare group only prints the hint and contacts neither fake.
  EXPECT_EQ(ctl.Count() + pod.Count(), 0u);
}

TEST_F(CloudTest, InfoNeedsADomain) {
  auto r = run({"cloud", "info"});
  // The complaint goes to standard error with exit status 1, before any request is made.
  EXPECT_EQ(r.err, std::string("must specify one of domain-lcuuid, domain-name.\nExample: ") +
                       kExample + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ctl.Count() + pod.Count(), 0u);
}

TEST_F(CloudTest, InfoByLcuuidPrintsAllDataFromThePod) {
  info("abc", R"({"VMs":[{"NAME":"vm1","N":1.50}],"SubDomainResources":{}})");
  // Both -l and -n are given, and the lcuuid takes priority over the name.
  auto r = run({"cloud", "info", "-l", "abc", "-n", "ignored"});
  // Keys come out sorted with four-space indentation, and 1.50 keeps its written form instead of
  // being reformatted as 1.5.
  EXPECT_EQ(
      r.out,
      "{\n    \"SubDomainResources\": {},\n    \"VMs\": [\n        {\n            \"N\": 1.50,\n"
      "            \"NAME\": \"vm1\"\n        }\n    ]\n}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The lcuuid wins: no lookup by name. The resources request has only the
  // timeout option; the pod lookup has no organisation either.
  EXPECT_FALSE(ctl.Last("GET", "/v2/domains/"));
  // The controller list is still fetched, because the pod address is needed even when no name
  // lookup is done.
  auto lookup = ctl.Last("GET", "/v1/controllers/");
  ASSERT_TRUE(lookup);
  EXPECT_FALSE(lookup->HasHeader("X-Org-Id"));
  auto req = pod.Last("GET", "/v1/info/abc/");
  ASSERT_TRUE(req);
  EXPECT_FALSE(req->HasHeader("X-Org-Id"));
  EXPECT_FALSE(req->HasHeader("Content-Type"));
  EXPECT_EQ(req->body, "");
}

TEST_F(CloudTest, InfoWithoutDataPrintsNull) {
  pod.Route("GET", "/v1/info/abc/", Reply::JSON(R"({"OPT_STATUS":"FAIL"})"));
  auto r = run({"cloud", "info", "-l", "abc"});
  // With no DATA in the reply, "null" is printed and the exit status stays 0, even though
  // OPT_STATUS is FAIL.
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(CloudTest, InfoByNameLooksTheDomainUp) {
  // The route matches only the query name=my+dom%26x: the space is sent as + and the & as %26.
  // There are two records, but only the first LCUUID, "l/1", is used. It reaches the pod path
  // escaped as l%2F1.
  ctl.Route("GET", "/v2/domains/", "name=my+dom%26x",
            Reply::JSON(R"({"DATA":[{"LCUUID":"l/1"},{"LCUUID":"l2"}]})"));
  info("l%2F1", R"({"VPCs":[]})");
  auto r = run({"cloud", "info", "--domain-name", "my dom&x", "--org-id", "4"});
  EXPECT_EQ(r.out, "{\n    \"VPCs\": []\n}\n");
  EXPECT_EQ(r.status, 0) << r.err;
  auto lookup = ctl.Last("GET", "/v2/domains/");
  ASSERT_TRUE(lookup);
  // --org-id becomes the X-Org-Id header on the domain lookup.
  EXPECT_EQ(lookup->Header("X-Org-Id").value_or(""), "4");
  EXPECT_TRUE(pod.Last("GET", "/v1/info/l%2F1/"));
}

TEST_F(CloudTest, InfoByNameFailures) {
  ctl.Route("GET", "/v2/domains/", "name=none", Reply::JSON(R"({"DATA":[]})"));
  auto r = run({"cloud", "info", "-n", "none"});
  EXPECT_EQ(r.err, "domain name: none not found\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);

  // On a 403 the summary line goes to standard output and the curl detail goes to standard error.
  // The pod is never asked.
  ctl.Route("GET", "/v2/domains/", "name=bad", Reply::JSON(R"({"DESCRIPTION":"denied"})", 403));
  r = run({"cloud", "info", "-n", "bad"});
  EXPECT_EQ(r.out, "get domain info by name failed.\n");
  EXPECT_EQ(r.err, "curl (" + ctl.URL() + "/v2/domains/?name=bad) failed, (403 denied)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pod.Count(), 0u);

  // A record without LCUUID ends the command after the lookup.
  ctl.Route("GET", "/v2/domains/", "name=nolc", Reply::JSON(R"({"DATA":[{"NAME":"nolc"}]})"));
  // Here the command stops after the name lookup: the controller list is not fetched and the pod
  // is not contacted.
  r = run({"cloud", "info", "-n", "nolc"});
  EXPECT_EQ(r.err, "domain (nolc) has no lcuuid\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(ctl.Last("GET", "/v1/controllers/"));
  EXPECT_EQ(pod.Count(), 0u);
}

TEST_F(CloudTest, InfoByResourceTypes) {
  info("abc", R"({"VMs":[{"N":"vm1"},{"N":"vm2"}],"VPCs":[{"N":"vpc1"}],"Hosts":{"N":"x"},
                  "SubDomainResources":{"sd1":{"VPCs":[{"N":"vpc2"}],"Pods":[{"N":"pod1"}]},
                                        "sd2":{"VPCs":null},"sd3":7}})");
  // Each listed type prints its name and then each element of that type, both top-level and per
  // sub-domain. For example, VPCs yields vpc1 from the top level and vpc2 from sd1. sd2's null
  // VPCs and sd3, which is not an object, add nothing. The empty name between commas prints a
  // blank line. Hosts, whose value is an object and not a list, and Nope, which is absent, print
  // only their heading. Pods exists only inside a sub-domain.
  auto r = run({"cloud", "info", "-l", "abc", "-r", "VMs,,VPCs,Hosts,Pods,Nope"});
  EXPECT_EQ(r.out,
            "VMs\n{\n    \"N\": \"vm1\"\n}\n{\n    \"N\": \"vm2\"\n}\n"
            "\n"
            "VPCs\n{\n    \"N\": \"vpc1\"\n}\n{\n    \"N\": \"vpc2\"\n}\n"
            "Hosts\n"
            "Pods\n{\n    \"N\": \"pod1\"\n}\n"
            "Nope\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(CloudTest, InfoFailures) {
  // Pod request answered with an error status.
  pod.Route("GET", "/v1/info/abc/", Reply::JSON(R"({"DESCRIPTION":"gone"})", 500));
  auto r = run({"cloud", "info", "-l", "abc"});
  EXPECT_EQ(r.err, "curl (http://127.0.0.2:" + std::to_string(pod.Port()) +
                       "/v1/info/abc/) failed, (500 gone)\n");
  EXPECT_EQ(r.status, 1);

  // No controller with the --ip address.
  ctl.Route("GET", "/v1/controllers/",
            Reply::JSON(R"({"DATA":[{"IP":"10.0.0.1","POD_IP":"127.0.0.2"}]})"));
  // Clearing the pod's record means the zero count below reflects only this second run.
  pod.ClearRequests();
  r = run({"cloud", "info", "-l", "abc"});
  EXPECT_EQ(r.err, "request (" + ctl.URL() + "/v1/controllers/) get pod ip failed\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pod.Count(), 0u);
}

TEST_F(CloudTest, TaskPrintsDataWhateverTheStatusText) {
  ctl.Route("GET", "/v1/tasks/d1/",
            Reply::JSON(R"({"OPT_STATUS":"FAIL","DATA":{"STATE":2,"A":"x"}})"));
  // DATA is printed whatever OPT_STATUS says. --org-id 3 is accepted but sends no X-Org-Id header
  // on the task request.
  auto r = run({"cloud", "task", "d1", "--org-id", "3"});
  EXPECT_EQ(r.out, "{\n    \"A\": \"x\",\n    \"STATE\": 2\n}\n");
  EXPECT_EQ(r.status, 0);
  auto req = ctl.Last("GET", "/v1/tasks/d1/");
  ASSERT_TRUE(req);
  EXPECT_FALSE(req->HasHeader("X-Org-Id"));
}

TEST_F(CloudTest, TaskWithoutArgumentAsksForTheEmptyId) {
  // With no task id, the id segment is empty, giving the doubled slash in the path.
  ctl.Route("GET", "/v1/tasks//", Reply::JSON(R"({"DATA":[]})"));
  auto r = run({"cloud", "task"});
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(ctl.Last("GET", "/v1/tasks//"));
}

TEST_F(CloudTest, TaskErrorStatus) {
  ctl.Route("GET", "/v1/tasks/d1/", Reply::Text("not json", 500));
  auto r = run({"cloud", "task", "d1"});
  // A non-JSON body yields an empty description, so only "500 " appears inside the parentheses.
  EXPECT_EQ(r.err, "curl (" + ctl.URL() + "/v1/tasks/d1/) failed, (500 )\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace ombrix::fixture
