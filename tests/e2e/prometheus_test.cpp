// prometheus: the cleaner task over REST against the fake controller, and
// the cache dump over gRPC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::fixture {
namespace {

TEST(PrometheusGroup, AlonePrintsTheHint) {
  for (std::vector<std::string> args : {std::vector<std::string>{"prometheus"}, {"prometheus", "extra"}}) {
    auto r = RunCtl(args);
    EXPECT_EQ(r.out, "please run with 'cache | cleaner'.\n");
    EXPECT_EQ(r.status, 0);
  }
}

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
  EXPECT_EQ(r.out, "&{map[B:[1.50 <nil> true map[a:map[] z:x y]] DATA:5 DESCRIPTION: OPT_STATUS:SUCCESS]}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  auto req = fc.Last("POST", "/v1/prometheus-cleaner-tasks/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->body, R"({"EXPIRED_AT":"2024-01-02 03:04:05"})");
  EXPECT_EQ(req->Header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "1");
}

TEST_F(PrometheusClear, EmptyExpiryAndNoOrganisation) {
  fc.Route("POST", "/v1/prometheus-cleaner-tasks/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS"})"));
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
  auto r = run({"-e", "x"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "curl (http://" + fc.IP() + ":" + std::to_string(fc.Port()) +
                       "/v1/prometheus-cleaner-tasks/) failed, (bad time)\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace ombrix::fixture
