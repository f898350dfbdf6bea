// Leaves that look a record up before they change, delete or show it: a
// DATA that is not a list is an empty list, a lookup that finds nothing is a
// failure, and a found record without an LCUUID is an error, so no request
// goes out to an empty path segment.
#include <unistd.h>

#include <filesystem>
#include <ostream>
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

struct Leaf {
  std::string name;
  std::vector<std::string> args;  // "@" stands for the input file
  std::string file;
  std::string lookup;      // path of the GET that finds the record
  int emptyStatus;         // when nothing is found
  std::string emptyErr;
  std::string noIDErr;     // when the found record has no LCUUID

  friend void PrintTo(const Leaf& leaf, std::ostream* os) { *os << leaf.name; }
};

class LookupTest : public ::testing::TestWithParam<Leaf> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fc_.ok()) << fc_.Error();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    file_ = ::testing::TempDir() + "lookup_" + std::to_string(getpid()) + "_" + info->name() + ".yaml";
    for (char& c : file_) {
      if (c == '/' && &c > file_.data() + ::testing::TempDir().size()) c = '_';
    }
  }
  void TearDown() override { std::filesystem::remove(file_); }

  fixture::RunResult run(const Leaf& leaf) {
    std::ofstream(file_, std::ios::binary) << leaf.file;
    std::vector<std::string> all = {"--ip", "127.0.0.1", "--api-port", std::to_string(fc_.Port())};
    for (const auto& a : leaf.args) all.push_back(a == "@" ? file_ : a);
    return fixture::RunCtl(all);
  }

  // Every request the leaf sent was the lookup.
  void expectOnlyLookups(const Leaf& leaf) {
    for (const auto& r : fc_.Requests()) {
      EXPECT_EQ(r.method + " " + r.path, "GET " + leaf.lookup) << leaf.name;
    }
  }

  FakeController fc_;
  std::string file_;
};

TEST_P(LookupTest, DataThatIsNoListReadsAsEmpty) {
  const Leaf& leaf = GetParam();
  for (std::string data : {R"({"LCUUID":"lc-1","NAME":"x"})", R"("lc-1")", "7", "null"}) {
    fc_.Route("GET", leaf.lookup, Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":)" + data + "}"));
    auto r = run(leaf);
    EXPECT_EQ(r.status, leaf.emptyStatus) << data;
    EXPECT_EQ(r.out, "") << data;
    EXPECT_EQ(r.err, leaf.emptyErr) << data;
  }
  expectOnlyLookups(leaf);
}

TEST_P(LookupTest, RecordWithoutIdentifierIsAnError) {
  const Leaf& leaf = GetParam();
  for (std::string data : {R"([{"NAME":"x"}])", R"([{"LCUUID":""},{"LCUUID":"lc-2"}])", R"([{"LCUUID":3}])"}) {
    fc_.Route("GET", leaf.lookup, Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":)" + data + "}"));
    auto r = run(leaf);
    EXPECT_EQ(r.status, 1) << data;
    EXPECT_EQ(r.out, "") << data;
    EXPECT_EQ(r.err, leaf.noIDErr) << data;
  }
  expectOnlyLookups(leaf);
}

INSTANTIATE_TEST_SUITE_P(
    Leaves, LookupTest,
    ::testing::Values(
        Leaf{"agent_delete", {"agent", "delete", "a1"}, "", "/v1/vtaps/", 1, "agent (a1) not exist\n",
             "agent (a1) has no lcuuid\n"},
        Leaf{"agent_update", {"agent", "update", "-f", "@"}, "name: a1\n", "/v1/vtaps/", 1,
             "agent (a1) not exist\n", "agent (a1) has no lcuuid\n"},
        Leaf{"agent_group_delete", {"agent-group", "delete", "g1"}, "", "/v1/vtap-groups/", 1,
             "agent-group (g1) not exist\n",
             "agent-group (g1) has no lcuuid\n"},
        Leaf{"agent_group_config_update", {"agent-group-config", "update", "-f", "@"},
             "agent_group_id: g-abc\n", "/v1/vtap-group-configuration/", 1, "agent-group (g-abc) not exist\n",
             "agent-group config (g-abc) has no lcuuid\n"},
        Leaf{"domain_delete", {"domain", "delete", "d1"}, "", "/v2/domains/", 1, "domain (d1) not exist\n",
             "domain (d1) has no lcuuid\n"},
        Leaf{"domain_update", {"domain", "update", "d1", "-f", "@"}, "name: d1\nconfig: {}\n", "/v2/domains/", 1,
             "domain (d1) not exist\n", "domain (d1) has no lcuuid\n"},
        Leaf{"cloud_info", {"cloud", "info", "-n", "d1"}, "", "/v2/domains/", 1, "domain name: d1 not found\n",
             "domain (d1) has no lcuuid\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ombrix
