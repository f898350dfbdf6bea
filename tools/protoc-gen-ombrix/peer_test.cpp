// Debian's python3-protobuf as a peer on well-formed input: its encoding of
// random records of the test schemas decodes with ours and encodes again to
// the same bytes, and our encodings parse in it and come back unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "message/runtime/testing.h"
#include "tests/fixtures/controller/run_binary.h"
#include "tools/protoc-gen-ombrix/testdata/kinds2.pb.h"
#include "tools/protoc-gen-ombrix/testdata/kinds3.pb.h"


namespace {

using ombrix::proto::testing::Unhex;

// Interpreter that runs the peer script; each test skips itself when this path is not executable.
constexpr const char* kPython = "/usr/bin/python3";

// Runs the peer script and returns its standard output.
std::string runPeer(std::vector<std::string> args, int& status) {
  // The script path and the peer's Python directory go before the subcommand, so every call passes
  // them first, then the caller's subcommand and arguments.
  args.insert(args.begin(), {OMBRIX_PEER_SCRIPT, OMBRIX_PEER_PY_DIR});
  ombrix::fixture::RunOptions options;
  options.limit = std::chrono::minutes(2);
  ombrix::fixture::RunResult r = ombrix::fixture::RunBinary(kPython, args, options);
  // This is the raw wait status, which the callers read with WIFEXITED and WEXITSTATUS.
  status = r.status;
  return r.out;
}

template <class M>
std::string reencode(const std::string& bytes) {
  M m;
  auto r = m.Unmarshal(bytes);
  // On a failed decode the error text takes the place of the bytes, so the caller's hex comparison
  // fails and the kind is printed with it.
  if (!r) return "decode error: " + r.error().text();
  return *m.Marshal();
}

// Picks the message type from the kind name that starts each peer line. Any other name yields a
// string that cannot match, so the row fails.
std::string reencode(const std::string& kind, const std::string& bytes) {
  if (kind == "All") return reencode<ombrix::kinds2::All>(bytes);
  if (kind == "All3") return reencode<ombrix::kinds3::All3>(bytes);
  if (kind == "Series") return reencode<ombrix::kinds3::Series>(bytes);
  return "unknown kind";
}

TEST(PythonPeer, ItsEncodingsDecodeAndComeBackTheSame) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
  int status = 0;
  // Asks the peer for 600 records. The count is checked after the loop, so output that stops early
  // fails the test.
  const std::string out = runPeer({"gen", "7", "600"}, status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    const auto sp = line.find(' ');
    const std::string kind = line.substr(0, sp);
    // A line with no space gets an empty hex string, which stands for a record with no bytes.
    const std::string hex = sp == std::string::npos ? "" : line.substr(sp + 1);
    const std::string bytes = Unhex(hex);
    // The comparison is byte for byte, so our encoder must match the peer's field order and
    // lengths exactly, not just produce an equivalent message.
    EXPECT_EQ(ombrix::proto::testing::HexCompact(reencode(kind, bytes)), hex) << kind;
    ++count;
  }
  EXPECT_EQ(count, 600);
}

TEST(PythonPeer, OurEncodingsParseInIt) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
  std::vector<std::pair<std::string, std::string>> ours;
  {
    ombrix::kinds2::All m;
    m.SetI32(-1);
    m.SetColor(ombrix::kinds2::Color::BLUE);
    m.SetBlob("");
    // Negative and very large values, an empty blob, default repeated entries and a oneof string
    // exercise different wire forms.
    m.Rs64 = {-1, 1ll << 62};
    m.Rleaf.resize(2);
    m.Choice = ombrix::kinds2::All_PickText{"p"};
    m.SetBig(510);
    ours.emplace_back("All", *m.Marshal());
  }
  {
    ombrix::kinds3::All3 m;
    m.Kind = static_cast<ombrix::kinds3::ReadRequest_ResponseType>(7);  // open: kept as a number
    m.Rs64 = {-5, 5};
    m.Rdb = {0.5, -2};
    // Zero is set explicitly here on a oneof member and an optional field, so these fields hold
    // the default value and still have to round-trip.
    m.Count = ombrix::kinds3::All3_CountInt{0};
    m.SetOpt(0);
    m.Label_.ensure();
    ours.emplace_back("All3", *m.Marshal());
  }
  {
    ombrix::kinds3::ReadRequest m;
    m.AcceptedResponseTypes = {ombrix::kinds3::ReadRequest_ResponseType::STREAMED_XOR_CHUNKS,
                               ombrix::kinds3::ReadRequest_ResponseType::SAMPLES};
    auto& s = m.Series_.emplace_back();
    s.Labels.push_back({});
    s.Labels.back().Name = "job";
    s.Samples.resize(2);
    s.Samples[1].Timestamp = -1;
    ours.emplace_back("ReadRequest", *m.Marshal());
  }
  {
    ombrix::kinds2::TapType t;
    t.SetTapType(3);
    t.SetSourceIp("10.1.2.3");
    ours.emplace_back("TapType", *t.Marshal());
  }
  char path[] = "/tmp/ombrix-peer-XXXXXX";
  // mkstemp creates a unique file. It is closed at once because the ofstream below reopens it by
  // path.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream f(path);
    // Writes one "kind hex" line per message, the same format the peer prints.
    for (auto& [k, b] : ours) f << k << ' ' << ombrix::proto::testing::HexCompact(b) << '\n';
  }
  int status = 0;
  const std::string out = runPeer({"parse", path}, status);
  // The file is removed before the exit status is asserted, so a failed run leaves no file behind.
  unlink(path);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  std::istringstream lines(out);
  // The peer must answer in the same order with one line per input. Its re-encoded hex has to
  // equal ours exactly.
  for (auto& [k, b] : ours) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << out;
    const auto sp = line.find(' ');
    const std::string kind = line.substr(0, sp);
    const std::string hex = sp == std::string::npos ? "" : line.substr(sp + 1);
    EXPECT_EQ(kind, k);
    EXPECT_EQ(hex, ombrix::proto::testing::HexCompact(b)) << k;
  }
}

}  // namespace
