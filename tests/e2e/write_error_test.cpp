// Standard output that cannot be written: a full disk is a failure with one
// line on standard error; a reader that closed the pipe ends the run quietly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::fixture {
namespace {

// Runs ombrix-ctl with standard output on /dev/full.
RunResult toFullDisk(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" >/dev/full", OMBRIX_CTL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return RunBinary("/bin/sh", all);
}

// Runs ombrix-ctl with standard output on a pipe whose reader is gone
// before the first byte; the child has the default SIGPIPE action, as
// under a shell. Prints the exit status (negative: killed by that signal)
// and then the child's standard error.
RunResult toClosedPipe(const std::vector<std::string>& args) {
  std::vector<std::string> all = {
      "-c",
      "import os, subprocess, sys\n"
      "r, w = os.pipe()\n"
      "os.close(r)\n"
      "p = subprocess.run(sys.argv[1:], stdout=w, stderr=subprocess.PIPE)\n"
      "sys.stdout.write(str(p.returncode) + '\\n' + p.stderr.decode())\n",
      OMBRIX_CTL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return RunBinary("/usr/bin/python3", all);
}

class WriteError : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctl.ok()) << ctl.Error();
    // Small and large tables: one fits the output buffer, one does not.
    std::string many;
    for (int i = 0; i < 5000; ++i) many += (i ? "," : "") + std::string(R"({"ID":1,"NAME":"agent"})");
    ctl.Route("GET", "/v1/vtaps/", Reply::JSON(R"({"DATA":[)" + many + "]}"));
    ctl.Route("GET", "/v1/vtap-groups/", Reply::JSON(R"({"DATA":[{"NAME":"g"}]})"));
  }
  std::vector<std::string> root() { return {"--ip", "127.0.0.1", "--api-port", std::to_string(ctl.Port())}; }
  std::vector<std::string> with(std::vector<std::string> args) {
    auto all = root();
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  FakeController ctl;
};

TEST_F(WriteError, FullDiskIsOneLineAndStatusOne) {
  for (const auto& args : {std::vector<std::string>{"--version"}, with({"agent", "list"}),
                           with({"agent-group", "list"}), with({"agent", "list", "-o", "yaml"})}) {
    RunResult r = toFullDisk(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.out, "");
    // A table's header goes to standard error first.
    std::string want = "write error: no space left on device\n";
    ASSERT_GE(r.err.size(), want.size()) << args.back();
    EXPECT_EQ(r.err.substr(r.err.size() - want.size()), want) << args.back();
    EXPECT_EQ(r.err.find("write error"), r.err.size() - want.size()) << "one line only: " << r.err;
  }
}

// Standard output on a file under a file-size limit of 4096 bytes, the
// signal a write past it sends left at its default.
TEST_F(WriteError, FileSizeLimitIsOneLineAndStatusOne) {
  // The completion script is made current first, so that this run writes
  // only its output.
  ASSERT_EQ(RunCtl(with({"agent-group", "list"})).status, 0);
  char tmpl[] = "/tmp/write_error.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string out = std::string(tmpl) + "/out";
  std::vector<std::string> all = {"-c", "exec prlimit --fsize=4096 \"$0\" \"$@\" >\"$OUT\"", OMBRIX_CTL_PATH};
  for (auto& a : with({"agent", "list", "-o", "yaml"})) all.push_back(a);
  RunResult r = RunBinary("/bin/sh", all, {.env = {"OUT=" + out}});
  EXPECT_EQ(r.err, "write error: file too large\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::filesystem::file_size(out), 4096u);
  std::filesystem::remove_all(tmpl);
}

TEST_F(WriteError, ClosedPipeIsQuietAndStatusZero) {
  for (const auto& args : {std::vector<std::string>{"--version"}, with({"agent", "list", "-o", "yaml"})}) {
    RunResult r = toClosedPipe(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n") << args.back();
  }
  // A failed command keeps its own status.
  RunResult r = toClosedPipe({"--api-port", "1", "--timeout", "2s", "agent", "list"});
  EXPECT_EQ(r.out.substr(0, 2), "1\n");
  EXPECT_EQ(r.out.find("write error"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ombrix::fixture
