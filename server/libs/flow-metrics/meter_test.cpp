/*
 * Tests the meters: their ids and names, marshalKeyValues, the text of each group and meter, and
 * buffer limits. It also covers merges, reversal, pooling, the derived anomaly counters, block
 * rows, field annotations, and a live InfluxDB server that must accept every meter's fields.
 */
#include <gtest/gtest.h>

#include <limits>

#include "server/libs/flow-metrics/app_meter.h"
#include "server/libs/flow-metrics/basic_meter.h"
#include "server/libs/flow-metrics/package.h"
#include "server/libs/flow-metrics/test_util_test.h"
#include "server/libs/flow-metrics/text_writer.h"
#include "tests/fixtures/influxdb/influxdb_server.h"

namespace ombrix::flow_metrics {
namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();
// Above 2^63, so as a text field this value is written saturated to the signed 64-bit maximum.
constexpr uint64_t kBig = 15000000000000000000ull;

// Every field at its largest value: the longest texts.
FlowMeter widestFlowMeter() {
  FlowMeter m;
  for (uint64_t* p : {&m.PacketTx, &m.PacketRx, &m.ByteTx, &m.ByteRx, &m.L3ByteTx, &m.L3ByteRx, &m.L4ByteTx,
                      &m.L4ByteRx, &m.NewFlow, &m.ClosedFlow, &m.RTTSum, &m.RTTClientSum, &m.RTTServerSum,
                      &m.SRTSum, &m.ARTSum, &m.RRTSum, &m.CITSum, &m.RetransTx, &m.RetransRx, &m.ZeroWinTx,
                      &m.ZeroWinRx, &m.ClientRstFlow, &m.ServerRstFlow, &m.ServerSynMiss, &m.ClientAckMiss,
                      &m.ClientHalfCloseFlow, &m.ServerHalfCloseFlow, &m.ClientSourcePortReuse,
                      &m.ClientEstablishReset, &m.ServerReset, &m.ServerQueueLack, &m.ServerEstablishReset,
                      &m.TCPTimeout, &m.Load}) {
    *p = kBig;  // every sum of two wraps to 20 digits too
  }
  // Half of the 32-bit maximum, so the sum of two such fields still fits in 32 bits.
  for (uint32_t* p : {&m.L7Request, &m.L7Response, &m.SynCount, &m.SynackCount, &m.RTTMax, &m.RTTClientMax,
                      &m.RTTServerMax, &m.SRTMax, &m.ARTMax, &m.RRTMax, &m.CITMax, &m.RTTCount, &m.RTTClientCount,
                      &m.RTTServerCount, &m.SRTCount, &m.ARTCount, &m.RRTCount, &m.CITCount, &m.RetransSyn,
                      &m.RetransSynack, &m.L7ClientError, &m.L7ServerError, &m.L7Timeout}) {
    *p = kMax32 / 2;
  }
  m.DirectionScore = 255;
  return m;
}

TEST(MeterNames, IdsAndMaps) {
  // Ids 0 and 1 both read "vtap_flow", so the reverse map holds 1 for it.
  EXPECT_EQ(MeterNamesToID(), (std::map<std::string, uint8_t>{
                                  {"vtap_flow", 1}, {"vtap_wan", 2}, {"vtap_packet", 3}, {"vtap_acl", 4}, {"vtap_app", 5}}));
  EXPECT_EQ(MeasurementNamesToID(), (std::map<std::string, uint8_t>{{"main", 0}}));
  FlowMeter f;
  AppMeter a;
  UsageMeter u;
  const Meter* meters[] = {&f, &a, &u};
  // UsageMeter reports id 4 and the name "vtap_acl".
  const std::pair<int, std::string_view> want[] = {{1, "vtap_flow"}, {5, "vtap_app"}, {4, "vtap_acl"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(meters[i]->ID(), want[i].first);
    EXPECT_EQ(meters[i]->Name(), want[i].second);
    EXPECT_EQ(meters[i]->VTAPName(), want[i].second);
  }
}

TEST(MarshalKeyValues, SkipsZerosAndNeverEndsInAComma) {
  const std::string_view keys[] = {"a=", "b=", "c="};
  const uint64_t some[] = {0, 5, 0};
  const uint64_t none[] = {0, 0, 0};
  const uint64_t all[] = {1, kMax64, 3};
  char buf[64];
  // Zeros are skipped with no leading comma, so only "b=5i" is written.
  EXPECT_EQ(std::string(buf, marshalKeyValues(buf, keys, some)), "b=5i");
  EXPECT_EQ(marshalKeyValues(buf, keys, none), 0u);
  // Integers are signed 64-bit in the line protocol: larger counters saturate.
  EXPECT_EQ(std::string(buf, marshalKeyValues(buf, keys, all)), "a=1i,b=9223372036854775807i,c=3i");
  // The values just below, at and just above INT64_MAX. The last of them is saturated to
  // INT64_MAX.
  const uint64_t edge[] = {uint64_t{INT64_MAX} - 1, uint64_t{INT64_MAX}, uint64_t{INT64_MAX} + 1};
  char wide[96];
  EXPECT_EQ(std::string(wide, marshalKeyValues(wide, keys, edge)),
            "a=9223372036854775806i,b=9223372036854775807i,c=9223372036854775807i");
  // A six-byte buffer cuts the text after "a=1i,b".
  EXPECT_EQ(std::string(buf, marshalKeyValues(std::span<char>(buf, 6), keys, all)), "a=1i,b");
  const uint64_t two[] = {1, 2};
  // Three keys with two values: mismatched lengths abort.
  EXPECT_DEATH(marshalKeyValues(buf, keys, two), "");
}

TEST(GroupText, WorkedExamples) {
  char buf[2048];
  auto text = [&](const auto& g) { return std::string(buf, g.MarshalTo(buf)); };
  // Traffic always writes its packet total, even when it is zero. The other groups write nothing
  // when all their fields are zero.
  EXPECT_EQ(text(Traffic()), "packet=0i");
  EXPECT_EQ(text(Latency()), "");
  EXPECT_EQ(text(Performance()), "");
  EXPECT_EQ(text(Anomaly()), "");
  EXPECT_EQ(text(FlowLoad()), "");
  Traffic t;
  t.PacketTx = 3;
  t.PacketRx = 4;
  t.ByteTx = 100;
  // packet is 3+4 and byte is ByteTx alone. 58 bytes in all.
  EXPECT_EQ(text(t), "packet=7i,packet_tx=3i,packet_rx=4i,byte_tx=100i,byte=100i");
  EXPECT_EQ(t.MarshalTo(buf), 58u);
  Anomaly a;
  a.ClientAckMiss = 2;
  a.ServerReset = 3;
  a.TCPRstFail = 99;  // derived fields are not what the text reads
  a.ClientEstablishFail = 98;
  // The derived text fields come from the raw counters: client_establish_fail from ack miss (2),
  // server_establish_fail from server reset (3), and tcp_establish_fail from their sum (5).
  EXPECT_EQ(text(a), "client_ack_miss=2i,server_reset=3i,client_establish_fail=2i,server_establish_fail=3i,tcp_establish_fail=5i");
  Anomaly l7;
  l7.L7ClientError = kMax32;
  l7.L7ServerError = 1;
  // No sum field appears in the text; the row test below shows the L7 error sum of these values
  // wraps to 0.
  EXPECT_EQ(text(l7), "l7_client_error=4294967295i,l7_server_error=1i");
  Performance p;
  p.RetransRx = 2;
  p.ZeroWinTx = 1;
  // The retrans and zero_win totals are the sums of each field's Tx and Rx counters.
  EXPECT_EQ(text(p), "retrans_rx=2i,retrans=2i,zero_win_tx=1i,zero_win=1i");
}

TEST(FlowMeterText, GroupsJoinWithoutEmptyFields) {
  struct Case {
    const char* what;
    FlowMeter m;
    std::string text;
  };
  FlowMeter rttLoad;
  rttLoad.RTTMax = 3;
  rttLoad.Load = 5;
  FlowMeter load;
  load.Load = 5;
  FlowMeter all;
  all.PacketTx = 1;
  all.RTTSum = 2;
  all.RetransTx = 3;
  all.TCPTimeout = 4;
  all.Load = 5;
  // The groups are joined by single commas. Groups that write nothing add no comma of their own.
  const Case cases[] = {
      {"zero", FlowMeter(), "packet=0i"},
      {"rtt and load", rttLoad, "packet=0i,rtt_max=3i,flow_load=5i"},
      {"load", load, "packet=0i,flow_load=5i"},
      {"every group", all, "packet=1i,packet_tx=1i,rtt_sum=2i,retrans_tx=3i,retrans=3i,tcp_timeout=4i,flow_load=5i"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.m.ToKVString(), c.text) << c.what;
  char nine[9];
  // "packet=0i" is exactly nine bytes, so it fills the buffer.
  EXPECT_EQ(FlowMeter().MarshalTo(nine), 9u);
}

TEST(MeterText, LongestTextsFitTheirBuffers) {
  FlowMeter f = widestFlowMeter();
  const std::string text = f.ToKVString();
  EXPECT_LE(text.size(), 2040u);
  EXPECT_GT(text.size(), 1950u);
  EXPECT_NE(text.back(), ',');
  // A short buffer gets the text cut at its end and nothing past it.
  std::vector<char> buf(300 + 8, '#');
  EXPECT_EQ(f.MarshalTo(std::span<char>(buf.data(), 300)), 300u);
  EXPECT_EQ(std::string(buf.data(), 300), text.substr(0, 300));
  EXPECT_EQ(std::string(buf.data() + 300, 8), "########");

  AppMeter a;
  a.Request = a.Response = a.RRTMax = a.RRTCount = a.ClientError = a.Timeout = kMax32;
  a.ServerError = kMax32 - 1;  // so that the error sum is not 0
  a.RRTSum = kMax64;
  a.DirectionScore = 255;
  // Counters from 2^63 up are written saturated, 19 digits at most.
  EXPECT_EQ(a.ToKVString().size(), 220u);
  UsageMeter u;
  u.PacketTx = u.PacketRx = u.ByteTx = u.ByteRx = u.L3ByteTx = u.L3ByteRx = u.L4ByteTx = u.L4ByteRx = kBig;
  // All eight byte and packet counters are saturated to 19 digits, and the zero-valued fields are
  // written too.
  EXPECT_EQ(u.ToKVString().size(), 301u);
}

TEST(FlowMeter, MergeReverseCloneRelease) {
  Traffic a, b;
  a.DirectionScore = 7;
  b.DirectionScore = 200;
  a.PacketTx = kMax64;
  // kMax64 + 2 wraps to 1.
  b.PacketTx = 2;  // wraps
  b.SynCount = 4;
  a.ConcurrentMerge(b);
  EXPECT_EQ(a.DirectionScore, 200);
  EXPECT_EQ(a.PacketTx, 1u);
  EXPECT_EQ(a.SynCount, 4u);
  Latency la, lb;
  la.RTTMax = 9;
  lb.RTTMax = 4;
  lb.CITMax = 6;
  lb.RTTSum = 5;
  // The Max fields keep the larger value (9 over 4, and 6 over 0), while RTTSum adds 0 + 5.
  la.SequentialMerge(lb);
  EXPECT_EQ(la.RTTMax, 9u);
  EXPECT_EQ(la.CITMax, 6u);
  EXPECT_EQ(la.RTTSum, 5u);

  FlowMeter m;
  m.PacketTx = 1;
  m.PacketRx = 2;
  m.ByteTx = 10;
  m.L4ByteRx = 7;
  m.RetransTx = 3;
  Meter* r = m.ToReversed();
  auto& rev = static_cast<FlowMeter&>(*r);
  EXPECT_EQ(rev.PacketTx, 2u);
  EXPECT_EQ(rev.PacketRx, 1u);
  EXPECT_EQ(rev.ByteRx, 10u);
  EXPECT_EQ(rev.L4ByteTx, 7u);
  EXPECT_EQ(rev.RetransTx, 3u);  // Performance has no partners
  EXPECT_EQ(m.PacketTx, 1u);
  // 3 is PacketTx 1 plus PacketRx 2, for the copy and the original alike.
  EXPECT_EQ(r->SortKey(), 3u);
  EXPECT_EQ(m.SortKey(), 3u);
  // Reversing the copy a second time must give back the original meter.
  rev.Reverse();
  EXPECT_EQ(rev, m);
  r->Release();
  // A null pointer is accepted.
  ReleaseFlowMeter(nullptr);
  // Pooled meters must come back zeroed after the Release above.
  for (int i = 0; i < 3; ++i) {
    FlowMeter* p = FlowMeterPool().Get();
    EXPECT_EQ(*p, FlowMeter());
    FlowMeterPool().Put(p);
  }

  // Another kind of meter changes nothing.
  FlowMeter before = m;
  AppMeter app;
  app.Request = 5;
  UsageMeter usage;
  usage.PacketTx = 5;
  m.ConcurrentMerge(app);
  m.SequentialMerge(usage);
  EXPECT_EQ(m, before);
  // A meter of the same kind does merge: PacketTx goes from 1 + 1 to 2.
  m.ConcurrentMerge(before);
  EXPECT_EQ(m.PacketTx, 2u);
}

TEST(Anomaly, DerivedCountersAreReadyAfterAMerge) {
  Anomaly a, b;
  a.ClientAckMiss = 1;
  // The derived counters are computed on each side before the merge. The expected sums match the
  // merged raw counters: ack miss 1, server reset 2, client rst 3.
  a.ComputeDerived();
  b.ServerReset = 2;
  b.ClientRstFlow = 3;
  b.ComputeDerived();
  a.ConcurrentMerge(b);
  EXPECT_EQ(a.ClientEstablishFail, 1u);
  EXPECT_EQ(a.ServerEstablishFail, 2u);
  EXPECT_EQ(a.TCPEstablishFail, 3u);
  EXPECT_EQ(a.TCPTransferFail, 3u);
  EXPECT_EQ(a.TCPRstFail, 5u);
  testing::RecordingBatch batch;
  ckdb::Block block(batch);
  a.WriteBlock(block);
  // The row carries the derived counters as they stand after the merge.
  EXPECT_EQ(std::get<uint64_t>(block.Items()[ANOMALY_TCP_ESTABLISH_FAIL]), 3u);
  EXPECT_EQ(std::get<uint64_t>(block.Items()[ANOMALY_RST_FAIL]), 5u);
}

TEST(MeterRows, ValuesMatchTheColumns) {
  testing::RecordingBatch batch;
  ckdb::Block block(batch);
  FlowMeter f = widestFlowMeter();
  f.WriteBlock(block);
  // One FlowMeter row is 68 values.
  ASSERT_EQ(block.Items().size(), 68u);
  testing::ExpectRowMatches({block.Items().begin(), block.Items().end()}, FlowMeterColumns());
  EXPECT_EQ(std::get<uint64_t>(block.Items()[TRAFFIC_PACKET]), f.PacketTx + f.PacketRx);
  // The SRT sum goes into the row as a double, and the CIT max keeps its 32-bit type.
  EXPECT_EQ(std::get<double>(block.Items()[17 + LATENCY_SRT]), double(f.SRTSum));
  EXPECT_EQ(std::get<uint32_t>(block.Items()[17 + 14 + LATENCY_CIT]), f.CITMax);
  (void)block.WriteAll();

  AppMeter a;
  a.ClientError = kMax32;
  a.ServerError = 1;
  a.RRTSum = 10;
  a.WriteBlock(block);
  testing::ExpectRowMatches({block.Items().begin(), block.Items().end()}, AppMeterColumns());
  // kMax32 + 1 wraps the 32-bit error sum to 0.
  EXPECT_EQ(std::get<uint64_t>(block.Items()[6 + APPANOMALY_ERROR]), 0u);
  EXPECT_EQ(std::get<double>(block.Items()[3 + APPLATENCY_RRT_SUM]), 10.0);
  (void)block.WriteAll();
  Anomaly l7;
  l7.L7ClientError = kMax32;
  l7.L7ServerError = 1;
  l7.WriteBlock(block);
  EXPECT_EQ(std::get<uint32_t>(block.Items()[17 + ANOMALY_L7_ERROR]), 0u);
  (void)block.WriteAll();

  UsageMeter u;
  u.ByteTx = 5;
  u.ByteRx = 6;
  u.WriteBlock(block);
  testing::ExpectRowMatches({block.Items().begin(), block.Items().end()}, UsageMeterColumns());
  // The byte total is ByteTx 5 plus ByteRx 6.
  EXPECT_EQ(std::get<uint64_t>(block.Items()[USAGE_BYTE]), 11u);
}

TEST(AppMeter, TextMergeAndPool) {
  struct Case {
    AppMeter m;
    std::string text;
  };
  AppMeter reqTimeout;
  reqTimeout.Request = 2;
  reqTimeout.Timeout = 1;
  AppMeter rrt;
  rrt.RRTMax = 7;
  rrt.RRTSum = 10;
  rrt.RRTCount = 2;
  AppMeter wrap;
  wrap.ClientError = kMax32;
  wrap.ServerError = 1;
  const Case cases[] = {
      {AppMeter(), ""},
      {reqTimeout, "request=2i,timeout=1i"},
      {rrt, "rrt_sum=10i,rrt_count=2i,rrt_max=7i"},
      {wrap, "client_error=4294967295i,server_error=1i"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.m.ToKVString(), c.text);
  // 10 matches the RRTSum of this meter; all its other counters but RRTCount and RRTMax are zero.
  EXPECT_EQ(rrt.SortKey(), 10u);

  AppMeter a, b;
  a.DirectionScore = 3;
  b.DirectionScore = 9;
  a.RRTMax = 5;
  b.RRTMax = 4;
  a.RRTSum = 1;
  b.RRTSum = 2;
  b.RRTCount = 3;
  a.ConcurrentMerge(b);
  // DirectionScore ends as 9. RRTMax keeps the larger 5, RRTSum adds to 3 and RRTCount adds to 3.
  EXPECT_EQ(a.DirectionScore, 9);
  EXPECT_EQ(a.RRTMax, 5u);
  EXPECT_EQ(a.RRTSum, 3u);
  EXPECT_EQ(a.RRTCount, 3u);
  FlowMeter f;
  f.PacketTx = 1;
  AppMeter before = a;
  a.SequentialMerge(f);
  EXPECT_EQ(a, before);
  Meter* copy = a.ToReversed();
  // The reversed copy of an AppMeter equals the original.
  EXPECT_EQ(static_cast<AppMeter&>(*copy), a);
  copy->Release();
  AppMeter* fresh = AppMeterPool().Get();
  EXPECT_EQ(*fresh, AppMeter());
  AppMeterPool().Put(fresh);
}

TEST(UsageMeter, TextMergeReverse) {
  // Unlike the other meters, UsageMeter writes its fields even when they are zero.
  EXPECT_EQ(UsageMeter().ToKVString(),
            "packet_tx=0i,packet_rx=0i,packet=0i,byte_tx=0i,byte_rx=0i,byte=0i,l3_byte_tx=0i,l3_byte_rx=0i,"
            "l4_byte_tx=0i,l4_byte_rx=0i");
  EXPECT_EQ(UsageMeter().ToKVString().size(), 121u);
  UsageMeter u;
  u.ByteTx = 5;
  Meter* r = u.ToReversed();
  auto& rev = static_cast<UsageMeter&>(*r);
  EXPECT_EQ(rev.ByteRx, 5u);
  EXPECT_EQ(rev.ByteTx, 0u);
  EXPECT_EQ(u.ByteTx, 5u);
  r->Release();
  FlowMeter f;
  f.ByteTx = 9;
  u.ConcurrentMerge(f);
  EXPECT_EQ(u.ByteTx, 5u);
  UsageMeter o;
  o.PacketTx = 1, o.PacketRx = 2, o.ByteTx = 3, o.ByteRx = 4, o.L3ByteTx = 5, o.L3ByteRx = 6, o.L4ByteTx = 7,
  o.L4ByteRx = 8;
  // Both calls add o once each: ByteTx becomes 5+3+3 and L4ByteRx becomes 8+8.
  u.Merge(o);
  u.SequentialMerge(o);
  EXPECT_EQ(u.ByteTx, 11u);
  EXPECT_EQ(u.L4ByteRx, 16u);
  // 19 matches ByteTx 11 plus ByteRx 8.
  EXPECT_EQ(u.SortKey(), 19u);
}

TEST(MeterAnnotations, EveryFieldHasAJsonName) {
  EXPECT_EQ(MeterFieldAnnotations("Traffic").size(), 15u);
  EXPECT_EQ(MeterFieldAnnotations("Latency").size(), 21u);
  EXPECT_EQ(MeterFieldAnnotations("Anomaly").size(), 20u);
  EXPECT_EQ(MeterFieldAnnotations("Anomaly")[7].json, "client_establish_other_rst");
  EXPECT_EQ(MeterFieldAnnotations("AppMeter").size(), 9u);
  EXPECT_EQ(MeterFieldAnnotations("UsageMeter")[0].sub, "NPB");
  // An unknown meter name gives no annotations.
  EXPECT_TRUE(MeterFieldAnnotations("Nothing").empty());
}

TEST(MeterPeer, InfluxDBAcceptsTheFieldsOfEveryMeter) {
  // The test needs a running InfluxDB fixture and fails at once if none starts.
  auto server = fixture::InfluxDBServer::Start();
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE((*server)->CreateDatabase("meters"));
  FlowMeter flow;
  flow.PacketTx = 1;
  flow.RTTMax = 4;
  flow.ClientAckMiss = 2;
  flow.ServerReset = 3;
  flow.Load = 9;
  flow.ByteTx = uint64_t{1} << 63;
  AppMeter app;
  app.Request = 2;
  app.RRTSum = 10;
  UsageMeter usage;
  usage.ByteTx = 3;
  usage.PacketRx = UINT64_MAX;
  Tag tag = testing::FilledTag(NETWORK);
  const std::string tags = tag.ToKVString();
  // The peer's integers are signed 64-bit and it refuses the whole point
  // for a larger one, so counters from 2^63 up are written saturated.
  EXPECT_NE(flow.ToKVString().find(",byte_tx=9223372036854775807i,"), std::string::npos) << flow.ToKVString();
  EXPECT_NE(usage.ToKVString().find(",packet_rx=9223372036854775807i,"), std::string::npos) << usage.ToKVString();
  // Each line is the measurement and its tags, a space, the fields, a space and the timestamp 1.
  std::string lines = "vtap_flow" + tags + " " + flow.ToKVString() + " 1\n" + "vtap_app" + tags + " " +
                      app.ToKVString() + " 1\n" + "vtap_acl" + tags + " " + usage.ToKVString() + " 1\n";
  auto w = (*server)->Write("meters", lines);
  ASSERT_TRUE(w) << w.error();
  auto rows = (*server)->Select("meters", "SELECT packet_tx, tcp_establish_fail FROM vtap_flow");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  // The first column is the time, 1. tcp_establish_fail is 5, from ack miss 2 plus server reset 3.
  EXPECT_EQ((*rows)[0].values[0], (std::vector<std::string>{"1", "1", "5"}));
  auto app_rows = (*server)->Select("meters", "SELECT request, rrt_sum FROM vtap_app");
  ASSERT_TRUE(app_rows) << app_rows.error();
  EXPECT_EQ((*app_rows)[0].values[0], (std::vector<std::string>{"1", "2", "10"}));
  auto acl = (*server)->Select("meters", "SELECT byte, packet_rx FROM vtap_acl");
  ASSERT_TRUE(acl) << acl.error();
  ASSERT_EQ(acl->size(), 1u);
  // byte is 3, from ByteTx alone. PacketRx was UINT64_MAX and reads back saturated.
  EXPECT_EQ((*acl)[0].values[0], (std::vector<std::string>{"1", "3", "9223372036854775807"}));
  auto big = (*server)->Select("meters", "SELECT byte_tx FROM vtap_flow");
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ((*big)[0].values[0], (std::vector<std::string>{"1", "9223372036854775807"}));
}

}  // namespace
}  // namespace ombrix::flow_metrics
