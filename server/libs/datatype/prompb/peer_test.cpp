// Debian's python3-protobuf as a peer of "types.proto" and "remote.proto":
// random records of every message decode with ours and encode again to the
// same bytes, and ours parse in it and come back byte for byte; exemplars
// and native histograms, which the peer does not fill with care, come from
// records built here.
#include <gtest/gtest.h>

#include "server/libs/datatype/prompb/prompb.h"
#include "tests/fixtures/protobuf_peer/protobuf_peer.h"

namespace ombrix::datatype::prompb {
namespace {

// Builds an owned label, so the series below does not depend on any input buffer.
Label MakeLabel(std::string_view name, std::string_view value) {
  Label l;
  l.SetName(name);
  l.SetValue(value);
  return l;
}

// Hand-built edge values the random generator may miss: an empty label name, a non-ASCII value and
// a negative timestamp. They also include integer minimums and maximums, infinity, an out-of-range
// reset hint of -1, and both alternatives of each count oneof across the two histograms.
TimeSeries SeriesWithExemplarAndHistograms() {
  TimeSeries ts;
  ts.Labels_.push_back(MakeLabel("__name__", "rpc_seconds"));
  ts.Labels_.push_back(MakeLabel("", "\xc3\xa9"));
  Exemplar& e = ts.Exemplars.emplace_back();
  e.Labels_.push_back(MakeLabel("trace_id", "4bf92f3577b34da6"));
  e.Value = 0.25;
  e.Timestamp = -1;
  Histogram& h = ts.Histograms.emplace_back();
  h.Count = Histogram_CountInt{0};
  h.Sum = 12.5;
  h.Schema = -4;
  h.ZeroThreshold = 1e-128;
  h.ZeroCount = Histogram_ZeroCountFloat{0};
  h.NegativeSpans.emplace_back();
  h.NegativeSpans.emplace_back().Offset = std::numeric_limits<int32_t>::min();
  h.NegativeDeltas = {-1, 1, -64, 64, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  h.PositiveSpans.emplace_back().Length = std::numeric_limits<uint32_t>::max();
  h.PositiveCounts = {1.0, 0.0, std::numeric_limits<double>::infinity()};
  h.ResetHint = Histogram_ResetHint::GAUGE;
  h.Timestamp = 1700000000000;
  Histogram& f = ts.Histograms.emplace_back();
  f.Count = Histogram_CountFloat{3.5};
  f.ZeroCount = Histogram_ZeroCountInt{7};
  f.PositiveDeltas = {0};
  f.NegativeCounts = {-2.0};
  f.ResetHint = static_cast<Histogram_ResetHint>(-1);
  return ts;
}

TEST(PythonPeer, RandomRecordsOfEveryMessageBothWays) {
  if (!fixture::PythonAvailable()) GTEST_SKIP() << "no python3";
  Init();
  const TimeSeries series = SeriesWithExemplarAndHistograms();
  // The seed fixes the random records, count is the number per message and depth bounds nesting.
  // The listed objects are checked as extra records beside the random ones.
  const auto types = fixture::CheckBothWays({OMBRIX_PEER_PY_DIR, "types_pb2", "prometheus_ombrix"},
                                            {.seed = 20261215, .count = 30, .depth = 3},
                                            {&series, &series.Histograms[0], &series.Histograms[1], &series.Exemplars[0]});
  // The totals expect thirty random records for each of twelve messages in the types module. Each
  // message must have produced at least one non-empty record.
  EXPECT_EQ(types.records, 12u * 30u);
  EXPECT_EQ(types.nonempty.size(), 12u);

  WriteRequest write;
  write.Timeseries.push_back(series);
  write.Timeseries.emplace_back();
  // Metadata type 9 is outside the named enum values and must still round-trip unchanged.
  write.Metadata.emplace_back().Type = static_cast<MetricMetadata_MetricType>(9);
  ReadRequest read;
  read.AcceptedResponseTypes = {ReadRequest_ResponseType::STREAMED_XOR_CHUNKS, ReadRequest_ResponseType::SAMPLES};
  // A grouping list with an empty string checks that empty repeated strings are kept, not skipped.
  read.Queries.emplace_back().Hints.emplace().Grouping = {"", "job"};
  const auto remote = fixture::CheckBothWays({OMBRIX_PEER_PY_DIR, "remote_pb2", "prometheus_ombrix"},
                                             {.seed = 20261216, .count = 30, .depth = 4}, {&write, &read});
  // The remote module has six messages, with thirty records each and every message producing a
  // non-empty record.
  EXPECT_EQ(remote.records, 6u * 30u);
  EXPECT_EQ(remote.nonempty.size(), 6u);
}

}  // namespace
}  // namespace ombrix::datatype::prompb
