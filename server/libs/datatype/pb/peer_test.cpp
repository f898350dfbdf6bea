// Debian's python3-protobuf as a peer of "flow_log.proto" for all 17
// messages: its encodings of random records decode with ours and encode
// again to the same bytes, and what we write parses in it with every field
// known and comes back byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "message/runtime/registry.h"
#include "message/runtime/testing.h"
#include "server/libs/datatype/pb/flow_log.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::datatype::pb {
namespace {

using proto::testing::Unhex;

constexpr const char* kPython = "/usr/bin/python3";

std::string runPeer(std::vector<std::string> args, int& status) {
  args.insert(args.begin(), {OMBRIX_FLOW_LOG_PEER_SCRIPT, OMBRIX_FLOW_LOG_PY_DIR});
  fixture::RunOptions options;
  options.limit = std::chrono::minutes(2);
  fixture::RunResult r = fixture::RunBinary(kPython, args, options);
  status = r.status;
  return r.out;
}

std::vector<std::pair<std::string, std::string>> lines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto sp = line.find(' ');
    out.emplace_back(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
  }
  return out;
}

TEST(PythonPeer, RandomRecordsOfEveryMessageBothWays) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
  InitPb();
  int status = 0;
  const auto theirs = lines(runPeer({"gen", "20261215", "30"}, status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(theirs.size(), 17u * 30u);

  std::string ours_file = ::testing::TempDir() + "flow_log_peer_ours.txt";
  std::ofstream ours(ours_file);
  std::set<std::string> nonempty;
  for (const auto& [type, hex] : theirs) {
    auto m = proto::GlobalRegistry().NewMessage("flow_log." + type);
    ASSERT_NE(m, nullptr) << type;
    const std::string bytes = Unhex(hex);
    auto r = m->Unmarshal(bytes);
    ASSERT_TRUE(r.has_value()) << type << " " << hex << ": " << r.error().text();
    const std::string again = *m->Marshal();
    EXPECT_EQ(proto::testing::HexCompact(again), hex) << type;
    if (!bytes.empty()) nonempty.insert(type);
    ours << type << ' ' << proto::testing::HexCompact(again) << '\n';
  }
  // What the peer may not produce at random: negative codes, empty list elements.
  ExtendedInfo ext;
  ext.AttributeNames = {"", "a"};
  ext.MetricsValues = {1.5, -0.0};
  L7Response resp;
  resp.Code = -32768;
  Flow flow;
  flow.AclGids = {0, 1, 300, 0xFFFFFFFF};
  flow.FlowKey_.ensure();
  for (const proto::Message* m : std::initializer_list<const proto::Message*>{&ext, &resp, &flow})
    ours << m->FullName().substr(9) << ' ' << proto::testing::HexCompact(*m->Marshal()) << '\n';
  ours.close();
  EXPECT_EQ(nonempty.size(), 17u);

  const auto back = lines(runPeer({"parse", ours_file}, status));
  ASSERT_EQ(status, 0);
  std::ifstream in(ours_file);
  std::stringstream want;
  want << in.rdbuf();
  const auto sent = lines(want.str());
  ASSERT_EQ(back.size(), sent.size());
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], sent[i]) << i;
}

}  // namespace
}  // namespace ombrix::datatype::pb
