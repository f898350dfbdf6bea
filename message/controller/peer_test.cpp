// Debian's python3-protobuf as a peer of "controller.proto" on well-formed
// input, for all 38 messages with their required fields set: its encodings
// of random records decode with ours and encode again to the same bytes, and
// what we write parses in it with every field known and comes back byte for
// byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "message/controller/controller.pb.h"
#include "message/runtime/registry.h"
#include "message/runtime/testing.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::controller {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::vector<std::pair<std::string, std::string>> runPeer(std::vector<std::string> args, int& status) {
  args.insert(args.begin(), {OMBRIX_PEER_SCRIPT, OMBRIX_CONTROLLER_PY_DIR, "controller_pb2"});
  fixture::RunOptions options;
  options.limit = std::chrono::minutes(2);
  fixture::RunResult r = fixture::RunBinary(kPython, args, options);
  status = r.status;
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const auto sp = line.find(' ');
    out.emplace_back(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
  }
  return out;
}

TEST(PythonPeer, RandomRecordsOfEveryMessageBothWays) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
  InitController();
  int status = 0;
  const auto theirs = runPeer({"gen", "20261215", "20"}, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(theirs.size(), 38u * 20u);
  const std::string file = ::testing::TempDir() + "controller_peer_ours.txt";
  std::ofstream ours(file);
  std::set<std::string> nonempty;
  for (const auto& [type, hex] : theirs) {
    auto m = proto::GlobalRegistry().NewMessage("controller." + type);
    ASSERT_NE(m, nullptr) << type;
    auto r = m->Unmarshal(proto::testing::Unhex(hex));
    ASSERT_TRUE(r.has_value()) << type << " " << hex << ": " << r.error().text();
    auto again = m->Marshal();
    ASSERT_TRUE(again.has_value()) << type;
    EXPECT_EQ(proto::testing::HexCompact(*again), hex) << type;
    if (!hex.empty()) nonempty.insert(type);
    ours << type << ' ' << proto::testing::HexCompact(*again) << '\n';
  }
  ours.close();
  EXPECT_EQ(nonempty.size(), 37u);  // ReleaseResourceIDResponse has no fields

  const auto back = runPeer({"parse", file}, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(back.size(), theirs.size());
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], theirs[i]) << i;
}

}  // namespace
}  // namespace ombrix::controller
