/*
 * Tests the entry points of the command line: package start-up creating its loggers, how --version
 * output is handled, the default --ip lookup, and formatString's rendering of interface addresses.
 * runCaptured runs Execute with standard output captured so the printed text can be compared.
 */
#include "cli/ctl/cli.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <spdlog/spdlog.h>

#include "cli/ctl/halcyra_check.h"
#include "message/pelorin/pelorin.pb.h"

namespace ombrix::ctl {
namespace {

std::string runCaptured(std::string_view version, std::vector<std::string> args, int& status) {
  // The flush pushes output still held in the stdio buffer into the capture before it is read.
  testing::internal::CaptureStdout();
  status = Execute(version, args);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(InitPackages, MakesTheServerPackagesLoggers) {
  // Relies on nothing earlier in the process having run InitPackages, since the loggers stay in
  // spdlog's registry once made.
  for (const char* name : {"server_common", "db.mysql", "common"}) {
    EXPECT_EQ(spdlog::get(name), nullptr) << name;
  }
  InitPackages();
  for (const char* name : {"server_common", "db.mysql", "common"}) {
    EXPECT_NE(spdlog::get(name), nullptr) << name;
  }
}

TEST(Execute, VersionTextPrintedUnchanged) {
  // The text holds printf and fmt placeholders, so any formatting applied on the way out would
  // change what is printed.
  const std::string text =
      "Name: ombrix-ctl corvale edition\nBranch: 100%s\nCommitID: %d%n\nRevCount: 7\n"
      "Compiler: g++ {}\nCompileTime: 2026-01-02 03:04:05\n";
  // --version is honoured in long form, short form, after a subcommand path, and in --flag=value
  // form after another root flag; each case exits with status 0.
  for (auto args : {std::vector<std::string>{"--version"}, {"-v"}, {"agent", "list", "-v"},
                    {"--ip", "10.0.0.1", "--version=true"}}) {
    int status = -1;
    EXPECT_EQ(runCaptured(text, args, status), text) << testing::PrintToString(args);
    EXPECT_EQ(status, 0);
  }
}

TEST(Execute, EarlyParseStopsAtTheFirstUnknownFlag) {
  int status = -1;
  // -o is not a root flag, so the early parse stops there and never reaches --version; only the
  // absence of the version text is checked.
  std::string out = runCaptured("VERSION\n", {"agent", "-o", "yaml", "--version"}, status);
  EXPECT_EQ(out.find("VERSION"), std::string::npos);
}

TEST(GetDefaultRouteIP, IsAnAddress) {
  std::string ip = GetDefaultRouteIP();
  EXPECT_FALSE(ip.empty());
  // A slash would mean a prefix length ended up in the address text.
  EXPECT_EQ(ip.find('/'), std::string::npos);
}

// The interface line spells its addresses itself; each must read as the
// address record's own text form, escapes and unknown fields included.
TEST(FormatString, AddressesReadAsTheirTextForm) {
  pelorin::Interface i;
  // The explicit length of 10 keeps the embedded NUL and the byte after it, which the C-string
  // constructor would cut off.
  std::vector<std::string> ips = {"10.0.0.1", "", "a\"b\\c", std::string("\n\r\t\x01\x7f\x80\xff\0z", 10), "fd00::1"};
  for (size_t k = 0; k < ips.size(); ++k) {
    auto& r = i.IpResources.emplace_back();
    r.SetIp(ips[k]);
    // Masks go only on even entries and entry 3 gets a subnet id above the int32 range, so each
    // entry sets a different mix of fields.
    if (k % 2 == 0) r.SetMasklen(static_cast<uint32_t>(k * 8));
    if (k == 3) r.SetSubnetId(4000000000u);
  }
  i.IpResources.emplace_back();  // nothing set
  // This entry is read through Unmarshal rather than built with setters.
  ASSERT_TRUE(i.IpResources.emplace_back().Unmarshal(std::string_view("\x0a\x01q\x20\x05", 5)));
  std::string want = "IpResources: [";
  for (size_t k = 0; k < i.IpResources.size(); ++k) want += (k ? " " : "") + i.IpResources[k].String();
  want += "]";
  const std::string got = formatString(i);
  ASSERT_GE(got.size(), want.size());
  // Only the tail is compared, since the interface line starts with its other fields.
  EXPECT_EQ(got.substr(got.size() - want.size()), want);
}

}  // namespace
}  // namespace ombrix::ctl

