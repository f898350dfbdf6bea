// The Stats message: its bytes, decode errors, registration, pool, and
// Debian's python3-protobuf reading what we write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "message/runtime/registry.h"
#include "message/runtime/testing.h"
#include "server/libs/stats/pb/stats.h"
#include "tests/fixtures/controller/run_binary.h"

namespace ombrix::stats::pb {
namespace {

using proto::testing::Hex;
using proto::testing::Unhex;

// Sizes the buffer from Size() first so MarshalTo fills it exactly; a failed marshal is only
// flagged, and the zero-filled string is still returned.
std::string encode(const Stats& m) {
  std::string out(m.Size(), '\0');
  auto n = m.MarshalTo(std::span(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  EXPECT_TRUE(n);
  return out;
}

TEST(StatsMessage, EncodingsOfTheWireExamples) {
  struct Case {
    const char* name;
    Stats m;
    const char* hex;
  } cases[] = {
      {"empty", Stats{}, ""},
      {"timestamp and name", [] { Stats m; m.Timestamp = 1; m.Name = "a"; return m; }(), "08 01 12 01 61"},
      {"one double", [] { Stats m; m.MetricsFloatValues = {1.0}; return m; }(), "42 08 00 00 00 00 00 00 f0 3f"},
      {"empty tag name", [] { Stats m; m.TagNames = {""}; return m; }(), "1a 00"},
      {"every field in number order",
       [] {
         Stats m;
         m.TeamId = 3;
         m.OrgId = 2;
         m.MetricsFloatValues = {0.5, -2};
         m.MetricsFloatNames = {"x", "y"};
         m.TagValues = {"v"};
         m.TagNames = {"k"};
         m.Name = "n";
         m.Timestamp = 300;
         return m;
       }(),
       "08 ac 02 12 01 6e 1a 01 6b 22 01 76 3a 01 78 3a 01 79 42 10 00 00 00 00 00 00 e0 3f 00 00 00 00 00 00 00 c0 "
       "48 02 50 03"},
  };
  // Each case checks the bare message bytes, then checks Encode's frame: four length bytes
  // followed by the message. Every message here is under 256 bytes, so only the first length byte
  // is nonzero.
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(encode(c.m)), c.hex) << c.name;
    codec::SimpleEncoder e;
    // Encode takes a non-const reference, so it gets a copy of the case's message.
    Stats copy = c.m;
    Encode(copy, e);
    std::string frame(e.RefOfString());
    ASSERT_EQ(frame.size(), 4 + copy.Size()) << c.name;
    EXPECT_EQ(Hex(frame.substr(0, 4)), Hex(std::string{static_cast<char>(copy.Size()), 0, 0, 0})) << c.name;
  }
  Stats m;
  m.Timestamp = 1;
  m.Name = "a";
  codec::SimpleEncoder e;
  Encode(m, e);
  // The whole frame for the timestamp-and-name message: its five message bytes follow a length
  // field that reads 5.
  EXPECT_EQ(Hex(e.RefOfString()), "05 00 00 00 08 01 12 01 61");
}

TEST(StatsMessage, DecodeForms) {
  Stats m;
  // Packed, unpacked, packed again: appended in input order.
  ASSERT_TRUE(m.Unmarshal(Unhex("42 08 000000000000f03f 41 0000000000000040 42 08 0000000000000840")));
  EXPECT_EQ(m.MetricsFloatValues, (std::vector<double>{1, 2, 3}));
  // org_id above 32 bits keeps its low 32; field 5 is kept and written last.
  Stats o;
  ASSERT_TRUE(o.Unmarshal(Unhex("28 07 48 ff ff ff ff 1f 08 01")));
  EXPECT_EQ(o.OrgId, 0xffffffffu);
  EXPECT_EQ(o.Timestamp, 1u);
  EXPECT_EQ(Hex(encode(o)), "08 01 48 ff ff ff ff 0f 28 07");
}

TEST(StatsMessage, DecodeErrors) {
  struct Case {
    const char* hex;
    const char* text;
  } cases[] = {
      {"00", "proto: Stats: illegal tag 0 (wire type 0)"},
      {"04", "proto: Stats: wiretype end group for non-group"},
      {"12 01 61 0a 01", "proto: wrong wireType = 2 for field Timestamp"},
      {"08 01 48 01 4a 00", "proto: wrong wireType = 2 for field OrgId"},
      {"45 00 00 00 00", "proto: wrong wireType = 5 for field MetricsFloatValues"},
      {"12 05 61", "unexpected EOF"},
      {"08 80 80 80 80 80 80 80 80 80 80 01", "proto: integer overflow"},
      {"2a ff ff ff ff ff ff ff ff ff 01", "proto: negative length found during unmarshaling"},
      {"2b 08 01", "unexpected EOF"},  // an unknown group that never ends
  };
  // Every input must fail, and the error text is compared exactly, so a change in wording breaks
  // this test.
  for (const Case& c : cases) {
    Stats m;
    auto r = m.Unmarshal(Unhex(c.hex));
    ASSERT_FALSE(r) << c.hex;
    EXPECT_EQ(r.error().text(), c.text) << c.hex;
  }
}

TEST(StatsMessage, RegisteredNamesAndPool) {
  // Registration must run before the registry lookups below; the header says later calls do
  // nothing, so repeating it across tests does no harm.
  Init();
  EXPECT_TRUE(proto::GlobalRegistry().HasMessage("stats.Stats"));
  EXPECT_TRUE(proto::GlobalRegistry().FileDescriptor("stats.proto").has_value());

  Stats* m = AcquireOBStats();
  EXPECT_GE(m->TagNames.capacity(), 4u);
  m->Timestamp = 9;
  m->Name = "n";
  // Ten pushes grow the list past its starting room of four, so the capacity check after release
  // shows that grown storage is kept, not just the pool's initial reserve.
  for (int i = 0; i < 10; ++i) m->MetricsFloatValues.push_back(i);
  const size_t room = m->MetricsFloatValues.capacity();
  ReleaseOBStats(m);
  // The pool still holds the record, so reading through m after release checks that every field
  // was cleared.
  EXPECT_EQ(m->Size(), 0u);  // cleared (the pool keeps the record alive)
  EXPECT_EQ(m->MetricsFloatValues.capacity(), room);
  // A null release must return without touching the pool.
  ReleaseOBStats(nullptr);
  // The pool's counter is named by the message's package, "pb".
  size_t named = 0;
  for (const auto& c : pool::AllCounters()) {
    EXPECT_NE(c->Name, "stats.pb.Stats");
    // Exactly one counter carries the package-based name, and none uses the full namespace path.
    named += c->Name == "pb.Stats";
  }
  EXPECT_EQ(named, 1u);
}

TEST(StatsMessage, PythonProtobufReadsOurBytes) {
  constexpr const char* python = "/usr/bin/python3";
  // Skips rather than fails on machines where python3 cannot be executed.
  if (access(python, X_OK) != 0) GTEST_SKIP() << "no " << python;
  Stats m;
  m.Timestamp = 1734220800;
  m.Name = "data_node_flow_cache";
  // Empty strings sit inside the repeated lists to check that they survive the round trip as
  // entries rather than vanishing.
  m.TagNames = {"host", ""};
  m.TagValues = {"a:b", ""};
  m.MetricsFloatNames = {"hit", "avg_scan"};
  m.MetricsFloatValues = {5, -0.25};
  m.OrgId = 7;
  // The largest 32-bit unsigned value, to check that it reads back unchanged in the other
  // implementation.
  m.TeamId = 4294967295u;
  const std::string script =
      "import sys; sys.path.insert(0, sys.argv[1]); import stats_pb2\n"
      "m = stats_pb2.Stats(); m.ParseFromString(bytes.fromhex(sys.argv[2]))\n"
      "print(m.timestamp, m.name, list(m.tag_names), list(m.tag_values), list(m.metrics_float_names),\n"
      "      list(m.metrics_float_values), m.org_id, m.team_id, len(m.UnknownFields()))\n"
      "print(m.SerializeToString().hex())\n";
  // The script receives the generated module's directory and our bytes as compact hex. It prints
  // every field and the number of unknown fields, then re-encodes the message; that output must
  // equal our bytes exactly.
  auto r = fixture::RunBinary(python, {"-c", script, OMBRIX_STATS_PY_DIR, proto::testing::HexCompact(encode(m))});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "1734220800 data_node_flow_cache ['host', ''] ['a:b', ''] ['hit', 'avg_scan'] [5.0, -0.25] 7 "
            "4294967295 0\n" +
                proto::testing::HexCompact(encode(m)) + "\n");
}

}  // namespace
}  // namespace ombrix::stats::pb
