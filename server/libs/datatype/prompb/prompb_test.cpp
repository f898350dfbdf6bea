// The messages of "remote.proto" and "types.proto": byte-exact encodings,
// decode rules of packed lists and oneofs, errors with each file's values,
// and the package's registration.
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.pb.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>

#include "message/runtime/gzip.h"
#include "message/runtime/registry.h"
#include "message/runtime/testing.h"
#include "server/libs/datatype/prompb/prompb.h"

namespace ombrix::datatype::prompb {
namespace {

using proto::testing::Hex;
using proto::testing::Unhex;

// Fixture for every test below; the registration and descriptor tests read the global registry,
// which Init fills.
class Prompb : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so each test sees the package already started.
  static void SetUpTestSuite() { Init(); }
};

Label MakeLabel(std::string_view name, std::string_view value) {
  Label l;
  l.SetName(name);
  l.SetValue(value);
  return l;
}

Sample MakeSample(double v, int64_t t) {
  Sample s;
  s.Value = v;
  s.Timestamp = t;
  return s;
}

std::string Encoded(const proto::Message& m) { return Hex(*m.Marshal()); }

// The series' own label list, to fill.
auto& TimeSeriesLabels(TimeSeries& ts) { return ts.Labels_; }

// Each expected hex is protobuf wire form: a key byte (field number times eight plus wire type),
// then the value. Fields come out in field-number order and zero scalars are left out, but
// repeated elements, present optional messages and set oneof members are written even when empty
// or zero.
TEST_F(Prompb, EncodingsAreByteExact) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<std::string()> encode;
    const char* hex;
  } cases[] = {
      {"request with one series",
       [] {
         // Expected bytes: 0a 16 is Timeseries with 22 bytes; inside, 0a 06 holds the label (name
         // "a", value "b") and 12 0c holds the sample, the double 1.0 little-endian then timestamp
         // 1000 as varint e8 07.
         WriteRequest r;
         auto& ts = r.Timeseries.emplace_back();
         TimeSeriesLabels(ts).push_back(MakeLabel("a", "b"));
         ts.Samples.push_back(MakeSample(1.0, 1000));
         return Encoded(r);
       },
       "0a 16 0a 06 0a 01 61 12 01 62 12 0c 09 00 00 00 00 00 00 f0 3f 10 e8 07"},
      {"sample of negative zero in a series is an empty element",
       [] {
         // -0.0 is treated as zero and left out, so the sample has no bytes, yet the series still
         // writes it as an empty element.
         TimeSeries ts;
         ts.Samples.push_back(MakeSample(-0.0, 0));
         return Encoded(ts);
       },
       "12 00"},
      {"sample", [] { return Encoded(MakeSample(1.0, 1000)); }, "09 00 00 00 00 00 00 f0 3f 10 e8 07"},
      {"sample NaN", [nan] { return Encoded(MakeSample(nan, 0)); }, "09 00 00 00 00 00 00 f8 7f"},
      {"empty label", [] { return Encoded(Label()); }, ""},
      {"metadata",
       [] {
         MetricMetadata m;
         m.Type = MetricMetadata_MetricType::COUNTER;
         m.SetHelp("x");
         return Encoded(m);
       },
       "08 01 22 01 78"},
      {"metadata type -1",
       [] {
         // A negative enumeration value is sign-extended to 64 bits, which makes a ten-byte
         // varint.
         MetricMetadata m;
         m.Type = static_cast<MetricMetadata_MetricType>(-1);
         return Encoded(m);
       },
       "08 ff ff ff ff ff ff ff ff ff 01"},
      {"histogram count int 0",
       [] {
         // Setting the oneof to its integer member writes it even with value 0; the empty
         // histogram below has no member set and writes nothing.
         Histogram h;
         h.Count = Histogram_CountInt{0};
         return Encoded(h);
       },
       "08 00"},
      {"empty histogram", [] { return Encoded(Histogram()); }, ""},
      {"schema -1",
       [] {
         // Schema is zigzag-encoded: -1 becomes 1, and the minimum int32 becomes 0xffffffff, five
         // varint bytes.
         Histogram h;
         h.Schema = -1;
         return Encoded(h);
       },
       "20 01"},
      {"schema min",
       [] {
         Histogram h;
         h.Schema = std::numeric_limits<int32_t>::min();
         return Encoded(h);
       },
       "20 ff ff ff ff 0f"},
      {"negative deltas packed",
       [] {
         // Packed under one key of wire type 2 (field 9): zigzag turns -1, 1, -64, 64 into 1, 2,
         // 127, 128, and 128 takes two bytes, so the run is 5 bytes long.
         Histogram h;
         h.NegativeDeltas = {-1, 1, -64, 64};
         return Encoded(h);
       },
       "4a 05 01 02 7f 80 01"},
      {"negative counts packed",
       [] {
         // Packed doubles: key 52 (field 10, wire type 2) and an 8-byte run.
         Histogram h;
         h.NegativeCounts = {1.0};
         return Encoded(h);
       },
       "52 08 00 00 00 00 00 00 f0 3f"},
      {"reset hint -1",
       [] {
         Histogram h;
         h.ResetHint = static_cast<Histogram_ResetHint>(-1);
         return Encoded(h);
       },
       "70 ff ff ff ff ff ff ff ff ff 01"},
      {"zero span in a list",
       [] {
         // A default span still appears in the list, as a zero-length element.
         Histogram h;
         h.NegativeSpans.emplace_back();
         return Encoded(h);
       },
       "42 00"},
      {"exemplar negative zero",
       [] {
         Exemplar e;
         e.Value = -0.0;
         return Encoded(e);
       },
       ""},
      {"exemplar NaN",
       [nan] {
         // NaN is not zero, so it is written where -0.0 was dropped.
         Exemplar e;
         e.Value = nan;
         return Encoded(e);
       },
       "11 00 00 00 00 00 00 f8 7f"},
      {"chunk",
       [] {
         // Fields come out in number order, MinTimeMs (1), Type (3), Data (4), whatever order they
         // were set in.
         Chunk c;
         c.Type = Chunk_Encoding::XOR;
         c.MinTimeMs = 1000;
         c.Data = "abc";
         return Encoded(c);
       },
       "08 e8 07 18 01 22 03 61 62 63"},
      {"chunk type -1",
       [] {
         Chunk c;
         c.Type = static_cast<Chunk_Encoding>(-1);
         return Encoded(c);
       },
       "18 ff ff ff ff ff ff ff ff ff 01"},
      {"empty chunk in a series",
       [] {
         ChunkedSeries s;
         s.Chunks.emplace_back();
         return Encoded(s);
       },
       "12 00"},
      {"chunked response",
       [] {
         // The series list is field 1 and QueryIndex field 2, so the empty series is written
         // first.
         ChunkedReadResponse r;
         r.QueryIndex = 3;
         r.ChunkedSeries_.emplace_back();
         return Encoded(r);
       },
       "0a 00 10 03"},
      {"empty chunked response", [] { return Encoded(ChunkedReadResponse()); }, ""},
      {"accepted response types",
       [] {
         // SAMPLES is 0, yet inside a packed list it is still written.
         ReadRequest r;
         r.AcceptedResponseTypes = {ReadRequest_ResponseType::SAMPLES, ReadRequest_ResponseType::STREAMED_XOR_CHUNKS};
         return Encoded(r);
       },
       "12 02 00 01"},
      {"one empty query",
       [] {
         ReadRequest r;
         r.Queries.emplace_back();
         return Encoded(r);
       },
       "0a 00"},
      {"query with empty hints after its matchers",
       [] {
         // Hints is present though empty, so it is written as 22 00, after the matcher whose NEQ
         // type is 1.
         Query q;
         q.Matchers.emplace_back().Type = LabelMatcher_Type::NEQ;
         q.Hints.emplace();
         return Encoded(q);
       },
       "1a 02 08 01 22 00"},
      {"matcher EQ empty", [] { return Encoded(LabelMatcher()); }, ""},
      {"matcher NRE job",
       [] {
         LabelMatcher m;
         m.Type = LabelMatcher_Type::NRE;
         m.SetName("job");
         return Encoded(m);
       },
       "08 03 12 03 6a 6f 62"},
      {"hints grouping and by",
       [] {
         // Grouping writes its empty string as 2a 00; the zero StartMs and StepMs are left out.
         ReadHints h;
         h.EndMs = 1;
         h.Grouping = {"", "a"};
         h.By = true;
         h.RangeMs = 2;
         return Encoded(h);
       },
       "20 01 2a 00 2a 01 61 30 01 38 02"},
      {"query result with two series",
       [] {
         // The first series' label has an empty value, which the label leaves out; the second
         // series' sample keeps only timestamp 1, because its value 0 is dropped.
         QueryResult r;
         TimeSeriesLabels(r.Timeseries.emplace_back()).push_back(MakeLabel("a", ""));
         r.Timeseries.emplace_back().Samples.push_back(MakeSample(0, 1));
         return Encoded(r);
       },
       "0a 05 0a 03 0a 01 61 0a 04 12 02 10 01"},
  };
  // The expected text goes through Unhex and Hex so that its spacing matches Hex's output.
  for (auto& c : cases) EXPECT_EQ(c.encode(), Hex(Unhex(c.hex))) << c.name;
}

// Decodes hex into a fresh M, failing the test on a decode error but still returning the message.
// A deque is used because adding to it never moves earlier strings, whose bytes decoded labels may
// still point to.
template <class M>
M Decoded(std::string_view hex) {
  // Label texts point into the input: it is kept for the test's run.
  static std::deque<std::string> inputs;
  M m;
  auto r = m.Unmarshal(inputs.emplace_back(Unhex(hex)));
  EXPECT_TRUE(r) << hex << ": " << r.error().text();
  return m;
}

TEST_F(Prompb, PackedListsDecodeInBothForms) {
  using RT = ReadRequest_ResponseType;
  // Field 2 decodes the same whether each element has its own varint entry (key 10) or all share
  // one packed run (key 12).
  EXPECT_EQ(Decoded<ReadRequest>("10 00 10 01").AcceptedResponseTypes,
            (std::vector<RT>{RT::SAMPLES, RT::STREAMED_XOR_CHUNKS}));
  EXPECT_EQ(Decoded<ReadRequest>("12 02 00 01").AcceptedResponseTypes,
            (std::vector<RT>{RT::SAMPLES, RT::STREAMED_XOR_CHUNKS}));
  const std::vector<int64_t> deltas{-1, 1, -64, 64};
  // Histogram deltas accept the packed form (key 4a) and the one-key-per-element form (key 48)
  // alike.
  EXPECT_EQ(Decoded<Histogram>("4a 05 01 02 7f 80 01").NegativeDeltas, deltas);
  EXPECT_EQ(Decoded<Histogram>("48 01 48 02 48 7f 48 80 01").NegativeDeltas, deltas);
  // NegativeCounts also accepts a lone fixed64 entry (key 51) rather than a packed run.
  EXPECT_EQ(Decoded<Histogram>("51 00 00 00 00 00 00 f0 3f").NegativeCounts, std::vector<double>{1.0});
  // Room for as many elements as the run has final bytes.
  Histogram h = Decoded<Histogram>("62 03 80 01 02");
  // The run 80 01 02 has two bytes below 0x80, so room for two: 80 01 is 128, which unzigzags to
  // 64, and 02 unzigzags to 1.
  EXPECT_EQ(h.PositiveDeltas, (std::vector<int64_t>{64, 1}));
  EXPECT_EQ(h.PositiveDeltas.capacity(), 2u);
  // A second run appends.
  EXPECT_EQ(Decoded<Histogram>("62 01 02 62 01 04").PositiveDeltas, (std::vector<int64_t>{1, 2}));
}

// Each run's length stops short of its last element, even where more bytes follow: 52 04 gives
// four bytes to an 8-byte double, while 4a 02 and 12 01 end inside a varint whose continuation
// byte lies outside the run. Every case must fail with ErrUnexpectedEOF.
TEST_F(Prompb, PackedRunCutInsideAnElementFails) {
  // The last element would take bytes from after its run.
  struct Case {
    std::function<proto::Expected<void, proto::Error>(std::string_view)> decode;
    const char* in;
  } cases[] = {
      {[](std::string_view in) { return Histogram().Unmarshal(in); }, "52 04 00 00 00 00 00 00 00 00"},
      {[](std::string_view in) { return Histogram().Unmarshal(in); }, "4a 02 01 80 01"},
      {[](std::string_view in) { return ReadRequest().Unmarshal(in); }, "12 01 80 01"},
  };
  for (auto& c : cases) {
    auto r = c.decode(Unhex(c.in));
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), proto::ErrUnexpectedEOF()) << c.in;
  }
}

// 08 05 sets CountInt to 5 and 11 … 40 sets CountFloat to 2.0; whichever comes later replaces the
// other, and the getter of the member not held returns zero.
TEST_F(Prompb, OneofHoldsTheAlternativeMetLast) {
  Histogram h = Decoded<Histogram>("08 05 11 00 00 00 00 00 00 00 40");
  EXPECT_EQ(h.GetCountFloat(), 2.0);
  EXPECT_EQ(h.GetCountInt(), 0u);
  h = Decoded<Histogram>("11 00 00 00 00 00 00 00 40 08 05");
  EXPECT_EQ(h.GetCountInt(), 5u);
  EXPECT_EQ(h.GetCountFloat(), 0.0);
  // ZeroCountFloat (key 39) then ZeroCountInt (key 30) belong to a second oneof, so Count keeps no
  // member.
  h = Decoded<Histogram>("39 00 00 00 00 00 00 f0 3f 30 07");
  EXPECT_EQ(h.GetZeroCountInt(), 7u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(h.Count));
}

TEST_F(Prompb, ValuesOutsideTheirRangeAreKept) {
  // Bits above bit 31 of a sint32 are dropped before unzigzag.
  EXPECT_EQ(Decoded<Histogram>("20 ff ff ff ff 1f").Schema, std::numeric_limits<int32_t>::min());
  // Offset 3 unzigzags to -2; Length's varint 80 80 80 80 10 is 2^32, which keeps only its low 32
  // bits, 0.
  EXPECT_EQ(Decoded<BucketSpan>("08 03 10 80 80 80 80 10").Offset, -2);
  EXPECT_EQ(Decoded<BucketSpan>("08 03 10 80 80 80 80 10").Length, 0u);
  // 7 names no reset hint but is kept as read, and String prints it as its number.
  Histogram h = Decoded<Histogram>("70 07");
  EXPECT_EQ(String(h.ResetHint), "7");
  EXPECT_EQ(Decoded<MetricMetadata>("08 ff ff ff ff ff ff ff ff ff 01").Type, static_cast<MetricMetadata_MetricType>(-1));
  // String gives the name for named values and the decimal number otherwise, including negatives.
  EXPECT_EQ(String(static_cast<MetricMetadata_MetricType>(9)), "9");
  EXPECT_EQ(String(static_cast<ReadRequest_ResponseType>(5)), "5");
  EXPECT_EQ(String(LabelMatcher_Type::RE), "RE");
  EXPECT_EQ(String(static_cast<Chunk_Encoding>(9)), "9");
  EXPECT_EQ(String(static_cast<Chunk_Encoding>(-3)), "-3");
}

// A repeated scalar or bytes field keeps the last value ("bc", "b"), while a repeated message
// field merges: the second Hints run adds StartMs 3 and appends "a" to Grouping without clearing
// StepMs 1 or the empty string.
TEST_F(Prompb, DecodingMergesAndRepeatedFieldsKeepTheLater) {
  EXPECT_EQ(Decoded<Chunk>("22 01 61 22 02 62 63").Data, "bc");
  EXPECT_EQ(Decoded<Label>("0a 01 61 0a 01 62").GetName(), "b");
  Query q = Decoded<Query>("22 04 08 01 2a 00 22 05 18 03 2a 01 61");
  ASSERT_TRUE(q.Hints);
  EXPECT_EQ(q.Hints->StepMs, 1);
  EXPECT_EQ(q.Hints->StartMs, 3);
  EXPECT_EQ(q.Hints->Grouping, (std::vector<std::string>{"", "a"}));
  // An empty element still adds one chunk, and an empty Data run leaves Data empty.
  ChunkedSeries s = Decoded<ChunkedSeries>("12 00");
  EXPECT_EQ(s.Chunks.size(), 1u);
  Chunk c = Decoded<Chunk>("22 00");
  EXPECT_TRUE(c.Data.empty());
}

// Each case decodes, re-encodes and expects the known fields first, in number order, with the
// unknown bytes after them as read. For example, MetricMetadata's field 3 follows Unit,
// Histogram's field 16 follows Timestamp, and WriteRequest's field 2 follows Timeseries.
TEST_F(Prompb, UnknownFieldsAreKeptAndWrittenLast) {
  struct Case {
    std::function<std::string(std::string_view)> roundTrip;
    const char* in;
    const char* out;
  } cases[] = {
      {[](std::string_view in) { WriteRequest r; EXPECT_TRUE(r.Unmarshal(in)); return Hex(*r.Marshal()); },
       "12 01 61 0a 00", "0a 00 12 01 61"},
      {[](std::string_view in) { MetricMetadata m; EXPECT_TRUE(m.Unmarshal(in)); return Hex(*m.Marshal()); },
       "1a 01 78 2a 01 73", "2a 01 73 1a 01 78"},
      {[](std::string_view in) { Histogram h; EXPECT_TRUE(h.Unmarshal(in)); return Hex(*h.Marshal()); },
       "80 01 05 78 01", "78 01 80 01 05"},
      // A group is kept whole.
      {[](std::string_view in) { Chunk c; EXPECT_TRUE(c.Unmarshal(in)); return Hex(*c.Marshal()); },
       "4b 08 01 4c 08 01", "08 01 4b 08 01 4c"},
      {[](std::string_view in) { ChunkedReadResponse c; EXPECT_TRUE(c.Unmarshal(in)); return Hex(*c.Marshal()); },
       "18 05 10 01", "10 01 18 05"},
  };
  for (auto& c : cases) EXPECT_EQ(c.roundTrip(Unhex(c.in)), Hex(Unhex(c.out))) << c.in;
}

// Wrong wire types name the member, and structural faults (end group, tag 0) name the message.
// Illegal wire types 6 and 7 and truncated input name neither.
TEST_F(Prompb, DecodeErrorsNameTheMessageAndMember) {
  struct Case {
    std::function<proto::Expected<void, proto::Error>(std::string_view)> decode;
    const char* in;
    const char* text;
  } cases[] = {
      {[](std::string_view in) { return WriteRequest().Unmarshal(in); }, "08 00", "proto: wrong wireType = 0 for field Timeseries"},
      {[](std::string_view in) { return WriteRequest().Unmarshal(in); }, "1d 00 00 00 00", "proto: wrong wireType = 5 for field Metadata"},
      {[](std::string_view in) { return WriteRequest().Unmarshal(in); }, "0c", "proto: WriteRequest: wiretype end group for non-group"},
      {[](std::string_view in) { return TimeSeries().Unmarshal(in); }, "08 00", "proto: wrong wireType = 0 for field Labels"},
      {[](std::string_view in) { return TimeSeries().Unmarshal(in); }, "10 00", "proto: wrong wireType = 0 for field Samples"},
      {[](std::string_view in) { return TimeSeries().Unmarshal(in); }, "18 00", "proto: wrong wireType = 0 for field Exemplars"},
      {[](std::string_view in) { return TimeSeries().Unmarshal(in); }, "20 00", "proto: wrong wireType = 0 for field Histograms"},
      {[](std::string_view in) { return TimeSeries().Unmarshal(in); }, "02", "proto: TimeSeries: illegal tag 0 (wire type 2)"},
      {[](std::string_view in) { return TimeSeries().Unmarshal(in); }, "0c", "proto: TimeSeries: wiretype end group for non-group"},
      {[](std::string_view in) { return Label().Unmarshal(in); }, "08 00", "proto: wrong wireType = 0 for field Name"},
      {[](std::string_view in) { return Sample().Unmarshal(in); }, "08 00", "proto: wrong wireType = 0 for field Value"},
      {[](std::string_view in) { return Sample().Unmarshal(in); }, "12 00", "proto: wrong wireType = 2 for field Timestamp"},
      {[](std::string_view in) { return Histogram().Unmarshal(in); }, "09 00 00 00 00 00 00 00 00", "proto: wrong wireType = 1 for field CountInt"},
      {[](std::string_view in) { return Histogram().Unmarshal(in); }, "55 00 00 00 00", "proto: wrong wireType = 5 for field NegativeCounts"},
      {[](std::string_view in) { return Histogram().Unmarshal(in); }, "49 00 00 00 00 00 00 00 00", "proto: wrong wireType = 1 for field NegativeDeltas"},
      {[](std::string_view in) { return BucketSpan().Unmarshal(in); }, "0a 00", "proto: wrong wireType = 2 for field Offset"},
      {[](std::string_view in) { return Exemplar().Unmarshal(in); }, "1a 00", "proto: wrong wireType = 2 for field Timestamp"},
      {[](std::string_view in) { return Chunk().Unmarshal(in); }, "20 00", "proto: wrong wireType = 0 for field Data"},
      {[](std::string_view in) { return ChunkedReadResponse().Unmarshal(in); }, "08 00", "proto: wrong wireType = 0 for field ChunkedSeries"},
      {[](std::string_view in) { return ReadRequest().Unmarshal(in); }, "15 00 00 00 00", "proto: wrong wireType = 5 for field AcceptedResponseTypes"},
      {[](std::string_view in) { return ReadHints().Unmarshal(in); }, "32 00", "proto: wrong wireType = 2 for field By"},
      {[](std::string_view in) { return MetricMetadata().Unmarshal(in); }, "2d 00 00 00 00", "proto: wrong wireType = 5 for field Unit"},
      {[](std::string_view in) { return LabelMatcher().Unmarshal(in); }, "4f", "proto: illegal wireType 7"},
      {[](std::string_view in) { return Histogram().Unmarshal(in); }, "86 01", "proto: illegal wireType 6"},
      // The illegal-tag text carries the key's whole value.
      {[](std::string_view in) { return Query().Unmarshal(in); }, "80 80 80 80 40", "proto: Query: illegal tag -2147483648 (wire type 17179869184)"},
      {[](std::string_view in) { return Label().Unmarshal(in); }, "0a", "unexpected EOF"},
      {[](std::string_view in) { return Sample().Unmarshal(in); }, "09 00 00", "unexpected EOF"},
  };
  // In the Query case the key varint is 0x40 shifted left by 28, that is 2^34 = 17179869184; its
  // field number 2^31 prints as the int32 -2147483648.
  for (auto& c : cases) {
    auto r = c.decode(Unhex(c.in));
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().text(), c.text) << c.in;
  }
}

// Both inputs give field 1 a length varint. Ten bytes decode to 2^64-1, which is negative as a
// signed length, and eleven bytes exceed 64 bits. Each file's messages report that file's own
// error values.
TEST_F(Prompb, EachFileReturnsItsOwnErrorValues) {
  const std::string negative = Unhex("0a ff ff ff ff ff ff ff ff ff 01");
  const std::string overflow = Unhex("0a ff ff ff ff ff ff ff ff ff ff 01");
  EXPECT_EQ(WriteRequest().Unmarshal(negative).error(), ErrInvalidLengthRemote());
  EXPECT_EQ(ReadResponse().Unmarshal(negative).error(), ErrInvalidLengthRemote());
  EXPECT_EQ(TimeSeries().Unmarshal(negative).error(), ErrInvalidLengthTypes());
  EXPECT_EQ(ChunkedSeries().Unmarshal(overflow).error(), ErrIntOverflowTypes());
  EXPECT_EQ(ChunkedReadResponse().Unmarshal(overflow).error(), ErrIntOverflowRemote());
  // The two files' errors have equal text but compare unequal, so equality does not rest on the
  // text alone.
  EXPECT_FALSE(ErrInvalidLengthRemote() == ErrInvalidLengthTypes());
  EXPECT_EQ(ErrInvalidLengthRemote().text(), ErrInvalidLengthTypes().text());
  // A series' own error passes through the request unchanged.
  const std::string inSeries = Unhex("0a 0b 0a ff ff ff ff ff ff ff ff ff 01");
  // The outer 0a 0b wraps a TimeSeries whose Labels length is negative, and the request returns
  // the series' Types error.
  EXPECT_EQ(WriteRequest().Unmarshal(inSeries).error(), ErrInvalidLengthTypes());
  // 0c is an end-group key with no group open.
  EXPECT_EQ(skipRemote(Unhex("0c")).error(), ErrUnexpectedEndOfGroupRemote());
  EXPECT_EQ(skipTypes(Unhex("0c")).error(), ErrUnexpectedEndOfGroupTypes());
}

TEST_F(Prompb, FailureHalfWayKeepsWhatWasDecoded) {
  Histogram h;
  // 78 05 sets Timestamp to 5, and 42 02 08 02 adds a span with Offset 1 (zigzag 2); then 5a 04
  // claims four bytes where one is left, so decoding fails with both kept.
  EXPECT_FALSE(h.Unmarshal(Unhex("78 05 42 02 08 02 5a 04 08")));
  EXPECT_EQ(h.Timestamp, 5);
  ASSERT_EQ(h.NegativeSpans.size(), 1u);
  EXPECT_EQ(h.NegativeSpans[0].Offset, 1);
  QueryResult r;
  const std::string in = Unhex("0a 02 0a 00 0a 03 12 02 09");
  // The second series is appended before its sample run fails (12 02 with only 09 left in its
  // 3-byte series), so both series remain.
  EXPECT_FALSE(r.Unmarshal(in));
  EXPECT_EQ(r.Timeseries.size(), 2u);
}

TEST_F(Prompb, TextFormPrintsEnumerationsByName) {
  MetricMetadata m;
  m.Type = MetricMetadata_MetricType::GAUGE;
  m.SetUnit("s");
  // The text form shows an enumeration's name, not its number.
  EXPECT_NE(m.String().find("GAUGE"), std::string::npos) << m.String();
  WriteRequest r;
  r.Timeseries.emplace_back();
  EXPECT_EQ(r.String().find("labelBuffer"), std::string::npos);
}

// Messages are registered under the prometheus_ombrix prefix and none under prometheus, though the
// descriptors below still declare package prometheus.
TEST_F(Prompb, RegistrationUsesTheSystemsNames) {
  auto& reg = proto::GlobalRegistry();
  for (const char* name : {"WriteRequest", "ReadRequest", "ReadResponse", "Query", "QueryResult", "ChunkedReadResponse",
                           "MetricMetadata", "Sample", "Exemplar", "Histogram", "BucketSpan", "TimeSeries", "Label",
                           "Labels", "LabelMatcher", "ReadHints", "Chunk", "ChunkedSeries"}) {
    auto m = reg.NewMessage(std::string("prometheus_ombrix.") + name);
    ASSERT_TRUE(m) << name;
    EXPECT_EQ(m->FullName(), std::string("prometheus_ombrix.") + name);
    EXPECT_FALSE(reg.HasMessage(std::string("prometheus.") + name)) << name;
  }
  for (const char* name : {"ReadRequest_ResponseType", "MetricMetadata_MetricType", "Histogram_ResetHint",
                           "LabelMatcher_Type", "Chunk_Encoding"})
    EXPECT_TRUE(reg.EnumValueTable(std::string("prometheus_ombrix.") + name)) << name;
  // The value and name tables can be read directly: GAUGE is 3 among reset hints, 3 is
  // FLOAT_HISTOGRAM among chunk encodings, and the metric type table holds eight names.
  EXPECT_EQ(Histogram_ResetHint_value().at("GAUGE"), 3);
  EXPECT_EQ(Chunk_Encoding_name().at(3), "FLOAT_HISTOGRAM");
  EXPECT_EQ(MetricMetadata_MetricType_name().size(), 8u);
}

// The registry holds each file's descriptor gzip-compressed; it is inflated and parsed as a
// FileDescriptorProto.
google::protobuf::FileDescriptorProto Descriptor(std::string_view file) {
  auto gz = proto::GlobalRegistry().FileDescriptor(file);
  EXPECT_TRUE(gz) << file;
  google::protobuf::FileDescriptorProto fdp;
  EXPECT_TRUE(fdp.ParseFromString(*proto::Gunzip(*gz)));
  return fdp;
}

TEST_F(Prompb, DescriptorsDescribeBothFiles) {
  auto remote = Descriptor("remote.proto");
  EXPECT_EQ(remote.package(), "prometheus");
  EXPECT_EQ(remote.syntax(), "proto3");
  EXPECT_EQ(remote.options().go_package(), "prompb");
  ASSERT_EQ(remote.message_type_size(), 6);
  const auto& wr = remote.message_type(0);
  EXPECT_EQ(wr.name(), "WriteRequest");
  ASSERT_EQ(wr.field_size(), 2);
  EXPECT_EQ(wr.field(0).number(), 1);
  EXPECT_EQ(wr.field(0).type_name(), ".prometheus.TimeSeries");
  EXPECT_EQ(wr.field(1).number(), 3);
  // WriteRequest's field 2 is reserved: the range runs from 2 up to, but not including, 3.
  ASSERT_EQ(wr.reserved_range_size(), 1);
  EXPECT_EQ(wr.reserved_range(0).start(), 2);
  EXPECT_EQ(wr.reserved_range(0).end(), 3);
  EXPECT_EQ(remote.message_type(5).name(), "ChunkedReadResponse");
  EXPECT_EQ(remote.message_type(1).field(1).json_name(), "acceptedResponseTypes");
  EXPECT_EQ(remote.dependency(0), "types.proto");

  auto types = Descriptor("types.proto");
  ASSERT_EQ(types.message_type_size(), 12);
  EXPECT_EQ(types.message_type(11).name(), "ChunkedSeries");
  EXPECT_EQ(types.message_type(3).name(), "Histogram");
  EXPECT_EQ(types.message_type(3).oneof_decl_size(), 2);
  EXPECT_EQ(types.message_type(3).field(5).json_name(), "zeroCountInt");
  EXPECT_EQ(types.options().go_package(), "prompb");

  const WriteRequest r;
  // Descriptor paths index within their own file. WriteRequest is message 0 of remote.proto, while
  // TimeSeries and ChunkedReadResponse are both message 5, in different files. Enumeration paths
  // add the enumeration's index inside its message.
  EXPECT_EQ(r.Descriptor().path, std::vector<int>{0});
  EXPECT_EQ(TimeSeries().Descriptor().path, std::vector<int>{5});
  EXPECT_EQ(ChunkedReadResponse().Descriptor().path, std::vector<int>{5});
  EXPECT_EQ(EnumDescriptor(ReadRequest_ResponseType::SAMPLES).path, (std::vector<int>{1, 0}));
  EXPECT_EQ(EnumDescriptor(Chunk_Encoding::XOR).path, (std::vector<int>{10, 0}));
}

}  // namespace
}  // namespace ombrix::datatype::prompb
