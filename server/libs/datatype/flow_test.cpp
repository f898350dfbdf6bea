/*
 * Exercises how a flow record folds in later reports, swaps its directions, fills the flow-log
 * message and prints itself, plus the pooled tagged-flow wrapper. Most cases start from
 * sampleFlow, whose fields hold distinct values so any swap or overwrite shows in a single
 * comparison. The pooled records acquired in StatisticsMerge and ReverseAndRelease are handed back
 * before each test ends, and the released record's zeroed fields are then read to show what
 * release does.
 */
#include "server/libs/datatype/flow.h"

#include <gtest/gtest.h>

#include "message/runtime/testing.h"
#include "server/libs/datatype/tagged_flow.h"

namespace ombrix::datatype {
namespace {

using proto::testing::Hex;

// The fields are distinct so that each swap shows. The tunnel values 1 to 10 fill TxIP0 through
// RxId in declaration order. TapSide is non-zero so its reset by Reverse is visible. L3EpcID is
// negative so the signed field's path into the message gets checked.
Flow sampleFlow() {
  Flow f;
  f.VtapId = 1;
  f.TapType = 3;
  f.TapPort = 0x1234;
  f.MACSrc = 0x112233445566;
  f.MACDst = 0xaabbccddeeff;
  f.IPSrc = 0x0a000001;
  f.IPDst = 0x0a000002;
  f.PortSrc = 1000;
  f.PortDst = 80;
  f.Proto = 6;
  f.FlowMetricsPeers[0].ByteCount = 10;
  f.FlowMetricsPeers[0].L3EpcID = -2;
  f.FlowMetricsPeers[1].ByteCount = 20;
  f.Tunnel = TunnelField{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, TUNNEL_TYPE_VXLAN, 1, true};
  f.FlowID = 42;
  f.TapSide = 2;
  f.AclGids = {5, 7};
  return f;
}

TEST(Flow, SequentialMergeRules) {
  Flow held = sampleFlow();
  held.VLAN = 7;
  held.LastKeepaliveSeq = 11;
  held.LastKeepaliveAck = 12;
  held.FlowMetricsPeers[0].TCPFlags = 0x02;
  held.FlowMetricsPeers[0].TotalTCPFlags = 0x10;
  held.FlowMetricsPeers[0].NatRealIp = {1, 2, 3, 4};
  Flow report;
  // Positional fields in declaration order: empty NatRealIp, ByteCount 1, L3ByteCount 2,
  // L4ByteCount 3, PacketCount 4, TotalByteCount 100, TotalPacketCount 200, First 5, Last 6,
  // L3EpcID 9, four flags, TCPFlags 0x10, TotalTCPFlags 0xFF, four VIP and local flags.
  report.FlowMetricsPeers[0] = {{}, 1, 2, 3, 4, 100, 200, 5, 6, 9, true, true, true, true, 0x10, 0xFF,
                                true, true, true, true};
  report.EndTime = 99;
  report.Duration = 98;
  report.CloseType = CloseTypeTimeout;
  report.IsActiveService = true;
  report.Reversed = true;
  report.AclGids = {3, 5};
  report.FlowID = 1;  // kept from the held flow
  report.StartTime = 1;
  held.SequentialMerge(report);
  const FlowMetricsPeer& p = held.FlowMetricsPeers[0];
  // ByteCount adds up, 10 + 1 = 11. TCPFlags is OR-ed, 0x02 | 0x10 = 0x12. TotalTCPFlags keeps the
  // held 0x10 against the report's 0xFF. An empty NatRealIp in the report leaves the held address
  // alone.
  EXPECT_EQ(p.ByteCount, 11u);
  EXPECT_EQ(p.L3ByteCount, 2u);
  EXPECT_EQ(p.PacketCount, 4u);
  EXPECT_EQ(p.TotalByteCount, 100u);
  EXPECT_EQ(p.First, 5);
  EXPECT_EQ(p.TCPFlags, 0x12);
  EXPECT_EQ(p.TotalTCPFlags, 0x10);
  EXPECT_EQ(p.NatRealIp, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(p.L3EpcID, 9);
  EXPECT_TRUE(p.IsLocalIp);
  EXPECT_EQ(held.FlowMetricsPeers[1].ByteCount, 20u);
  EXPECT_EQ(held.EndTime, 99);
  EXPECT_EQ(held.Duration, 98);
  EXPECT_EQ(held.StartTime, 0);
  EXPECT_EQ(held.FlowID, 42u);
  EXPECT_EQ(held.CloseType, CloseTypeTimeout);
  EXPECT_TRUE(held.IsServerError());
  EXPECT_TRUE(held.Reversed);
  EXPECT_EQ(held.VLAN, 7);
  EXPECT_EQ(held.LastKeepaliveSeq, 11u);
  // The report's gids {3, 5} are appended only where they are missing, so the held {5, 7} becomes
  // {5, 7, 3} rather than {5, 7, 3, 5}.
  EXPECT_EQ(held.AclGids, (std::vector<uint16_t>{5, 7, 3}));
  EXPECT_EQ(held.FlowPerfStats, nullptr);

  // A zero VLAN or keepalive value in the report leaves the held one, while a non-zero one
  // replaces it: VLAN 7 survives a report of 0, then becomes 8.
  report.VLAN = 8;
  report.LastKeepaliveAck = 13;
  held.SequentialMerge(report);
  EXPECT_EQ(held.VLAN, 8);
  EXPECT_EQ(held.LastKeepaliveAck, 13u);
  EXPECT_EQ(held.LastKeepaliveSeq, 11u);
}

TEST(Flow, StatisticsMerge) {
  FlowPerfStats reportStats;
  reportStats.L4Protocol = L4_PROTOCOL_TCP;
  reportStats.L7Protocol = L7_PROTOCOL_HTTP_1;
  reportStats.RTT = 7;
  reportStats.ARTSum = 5;
  reportStats.TotalRetransCount = 1;
  reportStats.TcpPerfCountsPeers[1].ZeroWinCount = 2;
  reportStats.RequestCount = 3;
  reportStats.RRTMax = 9;
  Flow report;
  report.FlowPerfStats = &reportStats;

  Flow held;
  // The held flow has no record of its own, so the merge gives it one instead of sharing the
  // report's. That is why it is handed back to the pool at the end of the test.
  held.SequentialMerge(report);
  ASSERT_NE(held.FlowPerfStats, nullptr);
  EXPECT_EQ(held.FlowPerfStats->L4Protocol, L4_PROTOCOL_TCP);
  EXPECT_EQ(held.FlowPerfStats->RTT, 7u);

  held.FlowPerfStats->L7Protocol = L7_PROTOCOL_REDIS;
  held.FlowPerfStats->RTT = 10;
  held.FlowPerfStats->TotalRetransCount = 50;
  // Traced with held and report values: ARTSum 5 + 5 = 10, ZeroWinCount 2 + 2 = 4, RequestCount 3
  // + 3 = 6. TotalRetransCount takes the report's 1 over the held 50. The held REDIS protocol
  // stays. RTT keeps 10 against the report's 7, but 12 replaces it below.
  held.SequentialMerge(report);
  const FlowPerfStats& s = *held.FlowPerfStats;
  EXPECT_EQ(s.L7Protocol, L7_PROTOCOL_REDIS);
  EXPECT_EQ(s.RTT, 10u);
  EXPECT_EQ(s.ARTSum, 10u);
  EXPECT_EQ(s.TotalRetransCount, 1u);
  EXPECT_EQ(s.TcpPerfCountsPeers[1].ZeroWinCount, 4u);
  EXPECT_EQ(s.RequestCount, 6u);
  EXPECT_EQ(s.RRTMax, 9u);
  reportStats.RTT = 12;
  held.SequentialMerge(report);
  EXPECT_EQ(held.FlowPerfStats->RTT, 12u);

  FlowPerfStats* kept = held.FlowPerfStats;
  // A report with no statistics leaves the held record, pointer and values alike, unchanged.
  held.SequentialMerge(Flow{});
  EXPECT_EQ(held.FlowPerfStats, kept);
  EXPECT_EQ(held.FlowPerfStats->RTT, 12u);
  ReleaseFlowPerfStats(held.FlowPerfStats);
}

TEST(Flow, ReverseTwiceRestoresAllButTheTapSide) {
  Flow f = sampleFlow();
  f.IP6Src = std::vector<uint8_t>(16, 1);
  const Flow before = f;
  // Reverse swaps addresses, ports, MACs, IPv6 copies, peers and the tunnel's tx and rx halves.
  // The tunnel type stays. The flag is toggled and TapSide is set to 0, so a second reverse
  // restores everything but TapSide.
  f.Reverse();
  EXPECT_TRUE(f.Reversed);
  EXPECT_EQ(f.TapSide, 0);
  EXPECT_EQ(f.IPSrc, before.IPDst);
  EXPECT_EQ(f.PortSrc, 80);
  EXPECT_TRUE(f.IP6Src.empty());
  EXPECT_EQ(f.MACSrc, before.MACDst);
  EXPECT_EQ(f.FlowMetricsPeers[0].ByteCount, 20u);
  EXPECT_EQ(f.Tunnel.TxIP0, 3u);
  EXPECT_EQ(f.Tunnel.RxMAC1, 6u);
  EXPECT_EQ(f.Tunnel.TxId, 10u);
  EXPECT_EQ(f.Tunnel.Type, TUNNEL_TYPE_VXLAN);
  f.Reverse();
  EXPECT_FALSE(f.Reversed);
  EXPECT_EQ(f.TapSide, 0);
  f.TapSide = before.TapSide;
  EXPECT_EQ(f.String(), before.String());

  TCPPerfStats t;
  t.RTTClientSum = 1;
  t.RTTServerCount = 2;
  t.RTTClientMax = 3;
  t.TcpPerfCountsPeers[0].RetransCount = 4;
  // Client and server sums and counts trade places, as do the two retransmit/zero-window peers.
  // The maximum of RTTClientMax stays where it is.
  t.Reverse();
  EXPECT_EQ(t.RTTServerSum, 1u);
  EXPECT_EQ(t.RTTClientCount, 2u);
  EXPECT_EQ(t.RTTClientMax, 3u);
  EXPECT_EQ(t.TcpPerfCountsPeers[1].RetransCount, 4u);
}

TEST(Flow, ConversionIntoTheMessage) {
  Flow f = sampleFlow();
  pb::Flow m;
  f.WriteToPB(m);
  EXPECT_EQ(m.FlowKey_->IpSrc, 0x0a000001u);
  EXPECT_EQ(m.FlowKey_->TapPort, 0x1234u);
  EXPECT_TRUE(m.FlowKey_->Ip6Src.empty());
  EXPECT_EQ(m.MetricsPeerSrc->L3EpcId, -2);
  EXPECT_EQ(m.Tunnel->IsIpv6, 1u);
  EXPECT_EQ(m.Tunnel->RxId, 10u);
  // Without a statistics record the message says so and carries no PerfStats at all.
  EXPECT_EQ(m.HasPerfStats, 0u);
  EXPECT_FALSE(m.PerfStats);
  EXPECT_EQ(m.AclGids, (std::vector<uint32_t>{5, 7}));
  EXPECT_EQ(m.TapSide, 2u);

  // A UDP flow writes only the application times, whatever the reused message held.
  FlowPerfStats s;
  s.L4Protocol = L4_PROTOCOL_UDP;
  s.ARTMax = 1;
  s.ARTSum = 2;
  s.ARTCount = 3;
  s.RTT = 4;
  s.RequestCount = 5;
  f.FlowPerfStats = &s;
  // The reused message is seeded with an Rtt and tx counts. The exact marshalled bytes then prove
  // that a UDP flow clears them instead of leaving them behind.
  m.PerfStats.ensure().Tcp.ensure().Rtt = 99;
  m.PerfStats->Tcp->CountsPeerTx.ensure().RetransCount = 1;
  f.WriteToPB(m);
  EXPECT_EQ(m.HasPerfStats, 1u);
  EXPECT_EQ(Hex(*m.PerfStats->Tcp->Marshal()), "20 01 48 02 68 03");
  EXPECT_EQ(m.PerfStats->L7->RequestCount, 5u);
  EXPECT_EQ(m.PerfStats->L4Protocol, 2u);

  s.L4Protocol = L4_PROTOCOL_TCP;
  s.TcpPerfCountsPeers[1].RetransCount = 6;
  f.WriteToPB(m);
  EXPECT_EQ(m.PerfStats->Tcp->Rtt, 4u);
  EXPECT_EQ(m.PerfStats->Tcp->CountsPeerRx->RetransCount, 6u);
  EXPECT_TRUE(m.PerfStats->Tcp->CountsPeerTx);
}

TEST(TaggedFlow, EncodePBKeepsTheHoldersStatistics) {
  TaggedFlow t;
  static_cast<Flow&>(t) = sampleFlow();
  t.PolicyData[0].AclId = 3;
  pb::TaggedFlow holder;
  auto& perf = holder.Flow_.ensure().PerfStats.ensure();
  perf.L7Protocol = 80;
  const pb::FlowPerfStats* before = &perf;
  codec::SimpleEncoder e;
  e.Init({});
  // The holder's statistics object stays in place after encoding. Yet the encoded bytes carry no
  // perf_stats, because this flow has no record.
  ASSERT_TRUE(t.EncodePB(e, holder));
  EXPECT_EQ(holder.Flow_->PerfStats.get(), before);
  // Length prefix, then a message that decodes back without perf_stats.
  codec::SimpleDecoder d(e.Bytes());
  pb::TaggedFlow back;
  codec::PBAdapter<pb::TaggedFlow> adapter(back);
  ASSERT_TRUE(d.ReadPB(adapter));
  EXPECT_FALSE(back.Flow_->PerfStats);
  EXPECT_EQ(back.Flow_->FlowId, 42u);

  pb::FlowKey wrong;
  codec::SimpleEncoder e2;
  e2.Init({});
  // Given a holder of the wrong message type, EncodePB fails with the text below and writes
  // nothing.
  auto r = t.EncodePB(e2, wrong);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid interface type, should be *pb.TaggedFlow");
  EXPECT_EQ(e2.Len(), 0u);

  // In the simple codec only the Tag travels.
  e2.Reset();
  t.Encode(e2);
  EXPECT_EQ(e2.Len(), 20u);
}

TEST(TaggedFlow, ReverseAndRelease) {
  TaggedFlow* t = AcquireTaggedFlow();
  EXPECT_EQ(t->GetReferenceCount(), 1);
  t->PolicyData[0].AclId = 1;
  t->IPSrc = 5;
  t->Reverse();
  EXPECT_EQ(t->PolicyData[1].AclId, 1u);
  EXPECT_EQ(t->IPDst, 5u);
  t->FlowPerfStats = AcquireFlowPerfStats();
  t->FlowPerfStats->RTT = 3;
  FlowPerfStats* stats = t->FlowPerfStats;
  t->AddReferenceCount();
  // Two references are held here, so the first release only drops one and leaves the data. The
  // second release zeroes the flow and its statistics record and clears the pointer. A third
  // release is reported as over-released.
  EXPECT_EQ(ReleaseTaggedFlow(t), pool::ReleaseResult::stillReferenced);
  EXPECT_EQ(t->IPDst, 5u);
  EXPECT_EQ(ReleaseTaggedFlow(t), pool::ReleaseResult::recycle);
  EXPECT_EQ(t->IPDst, 0u);
  EXPECT_EQ(t->FlowPerfStats, nullptr);
  EXPECT_EQ(stats->RTT, 0u);
  EXPECT_EQ(ReleaseTaggedFlow(t), pool::ReleaseResult::overReleased);
}

TEST(Flow, KindsAndTexts) {
  EXPECT_EQ(String(L7_PROTOCOL_TLS, true), "TLS");
  EXPECT_EQ(String(L7_PROTOCOL_HTTP_1, true), "HTTP_TLS");
  EXPECT_EQ(String(L7_PROTOCOL_MYSQL, true), "MySQL_TLS");
  EXPECT_EQ(String(L7Protocol(42), true), "N/A");
  EXPECT_EQ(String(L7Protocol(42), false), "N/A");
  EXPECT_EQ(String(L7_PROTOCOL_UNKNOWN, true), "N/A");
  const auto& map = L7ProtocolStringMap();
  // 23 entries, one per L7Protocol value, keyed by lower-case text, so unknown is reached through
  // "n/a".
  EXPECT_EQ(map.size(), 23u);
  EXPECT_EQ(map.at("n/a"), L7_PROTOCOL_UNKNOWN);
  EXPECT_EQ(map.at("postgresql"), L7_PROTOCOL_POSTGRE);
  EXPECT_EQ(map.at("grpc"), L7_PROTOCOL_GRPC);
  EXPECT_EQ(String(SIGNAL_SOURCE_EBPF), "eBPF");
  EXPECT_EQ(String(SignalSource(2)), "unknown");
  EXPECT_EQ(String(L4_PROTOCOL_UDP), "udp");
  EXPECT_EQ(String(L4Protocol(7)), "");
  // Every byte value is tried. Half-close, forced report and TCPFinClientRst (20) fall in neither
  // class.
  for (int v = 0; v < 256; v++) {
    const bool client = v == 9 || v == 10 || v == 13 || v == 18;
    const bool server = v == 2 || v == 3 || v == 7 || v == 15 || v == 17 || v == 19;
    EXPECT_EQ(IsClientError(CloseType(v)), client) << v;
    EXPECT_EQ(IsServerError(CloseType(v)), server) << v;
  }

  Flow f = sampleFlow();
  // 3.5 s in nanoseconds prints as "FlowStatTime: 3", whole seconds only.
  f.FlowStatTime = 3'500'000'000;
  EXPECT_EQ(f.Tunnel.String(),
            "VXLAN, tx_id: 9, rx_id: 10, tier: 1, tx_0: 0.0.0.1 00000005, tx_1: 0.0.0.2 00000006, "
            "rx_0: 0.0.0.3 00000007, rx_1: 0.0.0.4 00000008");
  EXPECT_EQ(TunnelField{}.String(), "none");
  const std::string text = f.String();
  EXPECT_TRUE(text.starts_with("FlowID: 42 SignalSource: Packet Tunnel: VXLAN, tx_id: 9")) << text;
  EXPECT_NE(text.find("FlowStatTime: 3\n\tStartTime: 0 EndTime: 0 Duration: 0\n\tVLAN: 0 EthType: 0 Reversed: false "
                      "VtapId: 1 TapType: 3 TapPort: LMAC@none@00:00:12:34\n\tMACSrc: 11:22:33:44:55:66 "
                      "MACDst: aa:bb:cc:dd:ee:ff IPSrc: 10.0.0.1 IPDst: 10.0.0.2 Proto: TCP PortSrc: 1000 PortDst: 80\n"
                      "\tFlowMetricsPeerSrc: {NatRealIp: <nil> ByteCount: 10 "),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("IsLocalIp: false }")) << text;
  FlowPerfStats s;
  f.FlowPerfStats = &s;
  // With a record attached, the perf text is appended after the peers. The L4 text is empty for
  // the unknown protocol.
  EXPECT_TRUE(f.String().ends_with(
      "}\n\tL4Protocol: TCPPerfStats:{RTTClientMax:0 RTTServerMax:0 SRTMax:0 ARTMax:0 RTT:0 RTTClientSum:0 "
      "RTTServerSum:0 SRTSum:0 ARTSum:0 RTTClientCount:0 RTTServerCount:0 SRTCount:0 ARTCount:0 RetransCountSrc:0 "
      "ZeroWinCountSrc:0 RetransCountDst:0 ZeroWinCountDst:0 TotalRetransCount:0} \n\tL7Protocol:N/A "
      "L7PerfStats:{RequestCount:0 ResponseCount:0 ErrClientCount:0 ErrServerCount:0 ErrTimeout:0 RTTCount:0 "
      "RTTSum:0 RTTMax:0}"))
      << f.String();
}

}  // namespace
}  // namespace ombrix::datatype
