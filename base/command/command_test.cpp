/*
 * Tests the command frame on a small tree: a root "tool" with persistent flags, a "group" and a
 * leaf "list" whose action records its positionals. They cover the early parse, full runs with
 * flags at several levels, usage errors, the required checks, exit statuses and help output. Each
 * test builds fresh trees, because flag values persist in the Flag objects after a run.
 */
#include "base/command/command.h"

#include <gtest/gtest.h>

namespace ombrix::command {
namespace {

using namespace std::chrono_literals;

// A fresh tree per case is needed because Set and the early parse leave values and changed marks
// in the flags.
struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>("tool", "a tool");
  Command* leaf = nullptr;
  Args seen;
  bool ran = false;
  Tree() {
    auto& pf = root->PersistentFlags();
    pf.Bool("version", 'v', false, "version");
    pf.String("ip", 'i', "127.0.0.1", "ip");
    pf.Uint32("api-port", 0, 30417, "port");
    pf.Duration("timeout", 0, 30s, "timeout");
    auto group = std::make_unique<Command>("group", "a group");
    auto l = std::make_unique<Command>("list", "list things");
    l->Flags().String("output", 'o', "", "output format");
    l->Flags().StringSlice("tag", 0, {}, "tags");
    l->Flags().StringArray("label", 'l', {}, "labels");
    // The action captures this, so a Tree must stay where it was built; ran and seen show whether
    // the leaf ran and with which positionals.
    l->action = [this](Command&, const Args& a) {
      ran = true;
      seen = a;
      return Status::ok;
    };
    leaf = l.get();
    group->AddCommand(std::move(l));
    root->AddCommand(std::move(group));
  }
};

TEST(EarlyParse, RootFlagsUntilTheFirstUnknownFlag) {
  struct Case {
    std::vector<std::string> args;
    bool version;
    std::string ip;
    uint32_t port;
  } cases[] = {
      {{"--version"}, true, "127.0.0.1", 30417},
      {{"-v"}, true, "127.0.0.1", 30417},
      {{"group", "list", "--version"}, true, "127.0.0.1", 30417},
      {{"group", "list", "-o", "yaml", "--version"}, false, "127.0.0.1", 30417},
      {{"--ip=10.0.0.1", "group"}, false, "10.0.0.1", 30417},
      {{"-i", "10.0.0.2"}, false, "10.0.0.2", 30417},
      {{"-i10.0.0.3"}, false, "10.0.0.3", 30417},
      {{"-vi", "10.0.0.4"}, true, "10.0.0.4", 30417},
      {{"--version=false", "--api-port", "1"}, false, "127.0.0.1", 1},
      {{"--", "--version"}, false, "127.0.0.1", 30417},
      {{"--api-port", "x", "--version"}, false, "127.0.0.1", 30417},
      {{"--ip"}, false, "127.0.0.1", 30417},
  };
  // The early parse stops at the first flag unknown at the root or at a bad value. With "-o yaml"
  // before "--version", the version stays false, and "--api-port x" stops before "--version" too.
  for (auto& c : cases) {
    Tree t;
    t.root->ParseRootFlagsEarly(c.args);
    EXPECT_EQ(t.root->GetBool("version"), c.version) << testing::PrintToString(c.args);
    EXPECT_EQ(t.root->GetString("ip"), c.ip) << testing::PrintToString(c.args);
    EXPECT_EQ(t.root->GetUint32("api-port"), c.port) << testing::PrintToString(c.args);
  }
}

TEST(Run, RootFlagsAnywhereAndPositionals) {
  Tree t;
  std::vector<std::string> args = {"--ip", "10.1.1.1", "group", "list", "a", "--api-port=5",
                                   "-o", "yaml", "b", "--tag", "x,y", "--tag=z", "-l", "p,q", "-l", "r", "--", "-c"};
  EXPECT_EQ(t.root->Run(args), kExitOk);
  EXPECT_TRUE(t.ran);
  EXPECT_EQ(t.seen, (Args{"a", "b", "-c"}));
  EXPECT_EQ(t.leaf->GetString("ip"), "10.1.1.1");
  EXPECT_EQ(t.leaf->GetUint32("api-port"), 5u);
  EXPECT_EQ(t.leaf->GetString("output"), "yaml");
  EXPECT_EQ(t.leaf->GetStringSlice("tag"), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(t.leaf->GetStringSlice("label"), (std::vector<std::string>{"p,q", "r"}));
}

TEST(Run, FlagsBelongToTheLevelTheyStandAt) {
  Tree t;
  t.leaf->Flags().Duration("timeout", 0, 0s, "the leaf's own");
  // A timeout before "group" sets the root's persistent flag; after "list", the leaf's own flag of
  // that name shadows it.
  EXPECT_EQ(t.root->Run(std::vector<std::string>{"--timeout", "5m", "group", "list"}), kExitOk);
  EXPECT_EQ(t.leaf->GetDuration("timeout"), 0s);
  EXPECT_EQ(t.root->GetDuration("timeout"), 5min);
  Tree u;
  u.leaf->Flags().Duration("timeout", 0, 0s, "the leaf's own");
  EXPECT_EQ(u.root->Run(std::vector<std::string>{"group", "list", "--timeout", "7s"}), kExitOk);
  EXPECT_EQ(u.leaf->GetDuration("timeout"), 7s);
  EXPECT_EQ(u.root->GetDuration("timeout"), 30s);
  // A leaf's flag before the leaf's name is unknown there.
  Tree v;
  testing::internal::CaptureStderr();
  // "-o" stands in the group's segment, where output is not defined, so the run fails with status
  // 2.
  EXPECT_EQ(v.root->Run(std::vector<std::string>{"group", "-o", "x", "list"}), kExitUsage);
  testing::internal::GetCapturedStderr();
}

TEST(Run, UsageErrorsExitTwo) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"group", "list", "--nosuchflag"},
        {"group", "list", "--api-port", "-1"},
        {"group", "list", "--api-port", "4294967296"},
        {"group", "list", "--timeout", "5"},
        {"group", "list", "--timeout", "-1s"},
        {"group", "list", "--timeout=-1ns"},
        {"group", "list", "-o"}}) {
    Tree t;
    testing::internal::CaptureStderr();
    int status = t.root->Run(args);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, kExitUsage) << testing::PrintToString(args);
    EXPECT_FALSE(t.ran);
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    EXPECT_NE(err.find("Usage:\n  tool group list [flags]"), std::string::npos) << err;
  }
}

TEST(Run, RequiredFlags) {
  Tree t;
  t.leaf->MarkFlagRequired("output");
  testing::internal::CaptureStderr();
  EXPECT_EQ(t.root->Run(std::vector<std::string>{"group", "list"}), kExitUsage);
  // 42 characters cover the whole error line plus the "U" of the usage that follows it.
  EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, 42),
            "Error: required flag(s) \"output\" not set\nU");

  Tree u;
  u.leaf->MarkFlagsRequiredTogether({"output", "tag"});
  // With neither flag of the group set, the group check passes.
  EXPECT_EQ(u.root->Run(std::vector<std::string>{"group", "list"}), kExitOk);
  testing::internal::CaptureStderr();
  EXPECT_EQ(u.root->Run(std::vector<std::string>{"group", "list", "-o", "x"}), kExitUsage);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("missing [tag]"), std::string::npos);
}

TEST(Run, FailedLeafExitsOne) {
  Tree t;
  t.leaf->action = [](Command&, const Args&) { return Status::failed; };
  EXPECT_EQ(t.root->Run(std::vector<std::string>{"group", "list"}), kExitFailed);
}

TEST(Run, HelpAndBareGroups) {
  Tree t;
  testing::internal::CaptureStdout();
  EXPECT_EQ(t.root->Run(std::vector<std::string>{}), kExitOk);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("a tool\n\nUsage:\n  tool [command]\n", 0), 0u) << out;
  testing::internal::CaptureStdout();
  EXPECT_EQ(t.root->Run(std::vector<std::string>{"group", "list", "--help"}), kExitOk);
  out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(t.ran);
  EXPECT_NE(out.find("  -o, --output string       output format\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  -l, --label stringArray   labels\n"), std::string::npos) << out;
  // The Global Flags section pads to its own widest row, 24 wide for "--timeout duration", so this
  // row gets exactly 3 spaces.
  EXPECT_NE(out.find("      --timeout duration   timeout (default 30s)\n"), std::string::npos)
      << out;
}

TEST(Run, HelpListsAShadowedFlagOnce) {
  Tree t;
  t.leaf->Flags().Duration("timeout", 0, 5min, "the leaf's own");
  testing::internal::CaptureStdout();
  EXPECT_EQ(t.root->Run(std::vector<std::string>{"group", "list", "--help"}), kExitOk);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("the leaf's own (default 5m0s)"), std::string::npos) << out;
  // find equal to rfind means "--timeout" appears once, listed under the leaf's definition only.
  EXPECT_EQ(out.find("--timeout"), out.rfind("--timeout")) << out;
  EXPECT_NE(out.find("Global Flags:"), std::string::npos) << out;
}

}  // namespace
}  // namespace ombrix::command
