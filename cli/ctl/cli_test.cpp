#include "cli/ctl/cli.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <spdlog/spdlog.h>

namespace ombrix::ctl {
namespace {

std::string runCaptured(std::string_view version, std::vector<std::string> args, int& status) {
  testing::internal::CaptureStdout();
  status = Execute(version, args);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(InitPackages, MakesTheServerPackagesLoggers) {
  for (const char* name : {"server_common", "db.mysql", "common"}) {
    EXPECT_EQ(spdlog::get(name), nullptr) << name;
  }
  InitPackages();
  for (const char* name : {"server_common", "db.mysql", "common"}) {
    EXPECT_NE(spdlog::get(name), nullptr) << name;
  }
}

TEST(Execute, VersionTextPrintedUnchanged) {
  const std::string text =
      "Name: ombrix-ctl corvale edition\nBranch: 100%s\nCommitID: %d%n\nRevCount: 7\n"
      "Compiler: g++ {}\nCompileTime: 2026-01-02 03:04:05\n";
  for (auto args : {std::vector<std::string>{"--version"}, {"-v"}, {"agent", "list", "-v"},
                    {"--ip", "10.0.0.1", "--version=true"}}) {
    int status = -1;
    EXPECT_EQ(runCaptured(text, args, status), text) << testing::PrintToString(args);
    EXPECT_EQ(status, 0);
  }
}

TEST(Execute, EarlyParseStopsAtTheFirstUnknownFlag) {
  int status = -1;
  std::string out = runCaptured("VERSION\n", {"agent", "-o", "yaml", "--version"}, status);
  EXPECT_EQ(out.find("VERSION"), std::string::npos);
}

TEST(GetDefaultRouteIP, IsAnAddress) {
  std::string ip = GetDefaultRouteIP();
  EXPECT_FALSE(ip.empty());
  EXPECT_EQ(ip.find('/'), std::string::npos);
}

}  // namespace
}  // namespace ombrix::ctl
