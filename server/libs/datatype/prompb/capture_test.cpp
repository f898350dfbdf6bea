// Requests that a real Prometheus sent (tests/fixtures/prometheus, kept by
// its capture script): ours decodes every field as python3-protobuf does,
// and encodes them again to the bytes received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <fstream>
#include <sstream>

#include "message/runtime/testing.h"
#include "server/libs/datatype/prompb/prompb.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::datatype::prompb {
namespace {

// The peer decoder runs under this interpreter; when it is missing, the test skips rather than
// fails.
constexpr const char* kPython = "/usr/bin/python3";
const char* const kFixtures[] = {"write-1.bin", "write-2.bin", "write-3.bin", "metadata-1.bin"};

// OMBRIX_PROM_FIXTURES is a build-time directory; each fixture name is joined to it.
std::string Path(const char* name) { return std::string(OMBRIX_PROM_FIXTURES) + "/" + name; }

// A missing file yields an empty string, which the test rejects before decoding.
std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Printing the raw little-endian bits rather than a decimal keeps NaN payloads and negative zero
// distinguishable, so both dumps must agree bit for bit.
std::string Bits(double v) {
  const uint64_t b = std::bit_cast<uint64_t>(v);
  std::string le;
  for (int k = 0; k < 8; ++k) le.push_back(static_cast<char>(b >> (8 * k)));
  return proto::testing::HexCompact(le);
}

// The dump of dump.py, from our decode.
std::string Dump(const WriteRequest& r) {
  using proto::testing::HexCompact;
  std::ostringstream o;
  // Each line names a record kind and its counts or fields, with texts in hex, so the comparison
  // with the Python dump is a plain string equality.
  o << "request " << r.Timeseries.size() << " " << r.Metadata.size() << "\n";
  for (const TimeSeries& ts : r.Timeseries) {
    o << "series " << ts.GetLabels().size() << " " << ts.Samples.size() << " " << ts.Exemplars.size() << " "
      << ts.Histograms.size() << "\n";
    for (const Label& l : ts.GetLabels()) o << "label " << HexCompact(l.GetName()) << " " << HexCompact(l.GetValue()) << "\n";
    for (const Sample& s : ts.Samples) o << "sample " << Bits(s.Value) << " " << s.Timestamp << "\n";
  }
  for (const MetricMetadata& m : r.Metadata)
    o << "metadata " << static_cast<int32_t>(m.Type) << " " << HexCompact(m.MetricFamilyName) << " " << HexCompact(m.Help)
      << " " << HexCompact(m.Unit) << "\n";
  return o.str();
}

TEST(CapturedRequests, DecodeFieldForFieldAsPythonProtobufDoes) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
  InitRemote();
  // The dump script and the peer module directory come first, and each fixture path is appended in
  // the loop. One interpreter run then dumps all fixtures in the same order as the concatenated
  // dump here.
  std::vector<std::string> args{OMBRIX_PROM_DUMP, OMBRIX_PEER_PY_DIR};
  std::string ours;
  for (const char* name : kFixtures) {
    args.push_back(Path(name));
    const std::string bytes = Read(Path(name));
    ASSERT_FALSE(bytes.empty()) << name;
    WriteRequest r;
    ASSERT_TRUE(r.Unmarshal(bytes)) << name;
    ours += Dump(r);
    // Re-encoding must reproduce the received bytes exactly, so field order and varint widths
    // match the sender's.
    EXPECT_EQ(*r.Marshal(), bytes) << name;
  }
  fixture::RunOptions options;
  options.limit = std::chrono::minutes(2);
  // The run is capped at two minutes; a nonzero exit fails the test with the script's stderr.
  const fixture::RunResult py = fixture::RunBinary(kPython, args, options);
  ASSERT_EQ(py.status, 0) << py.err;
  EXPECT_EQ(ours, py.out);
  // The kept requests are what a real server sends: many series, metadata.
  EXPECT_NE(ours.find("request 353 0"), std::string::npos);
  EXPECT_NE(ours.find("request 0 191"), std::string::npos);
}

}  // namespace
}  // namespace ombrix::datatype::prompb
