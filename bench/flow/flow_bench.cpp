// flow_bench: a TaggedFlow message of a TCP flow with statistics, encoded and
// decoded by our generated code and by libprotobuf's for "flow_log.proto" in
// one run (compare Ours* with Lib* of the same name), the conversion from the
// flow record with the codec's length prefix (EncodePB), and flow merges.
// "allocs" counts operator new per iteration.
#include <benchmark/benchmark.h>


#include "bench/alloc_count/alloc_count.h"
#include "flow_log.pb.h"
#include "server/libs/datatype/pb/flow_log.h"
#include "server/libs/datatype/tagged_flow.h"


namespace {

using namespace ombrix::datatype;

// Reads the allocation count when constructed and writes "allocs" from its destructor, averaged
// over iterations. Because it is declared after the setup, setup allocations are left out. Because
// the destructor runs at the end of the function, everything after the loop is still counted.
struct AllocCounter {
  benchmark::State& state;
  uint64_t before = ombrix::bench::Allocations();
  ~AllocCounter() {
    state.counters["allocs"] =
        benchmark::Counter(double(ombrix::bench::Allocations() - before), benchmark::Counter::kAvgIterations);
  }
};

TaggedFlow& record() {
  // Built once as a static and shared by every benchmark here. The reference is mutable, and
  // FlowMerge copies from it.
  static TaggedFlow t = [] {
    TaggedFlow f;
    f.VtapId = 17;
    f.TapType = 3;
    f.TapPort = 0x1000'0001'0a00'0001ull;
    f.MACSrc = 0x0242ac110002;
    f.MACDst = 0x0242ac110003;
    f.IPSrc = 0x0a000001;
    f.IPDst = 0x0a0000fe;
    f.PortSrc = 53122;
    f.PortDst = 443;
    f.Proto = 6;
    // The two peers differ in ByteCount, First and L3EpcID, so the src and dst entries are not
    // identical.
    for (int i = 0; i < 2; i++) {
      auto& p = f.FlowMetricsPeers[i];
      p.ByteCount = 123456 + i;
      p.L3ByteCount = 120000;
      p.L4ByteCount = 110000;
      p.PacketCount = 321;
      p.TotalByteCount = 9876543;
      p.TotalPacketCount = 4321;
      p.First = 1734250000'000000000 + i;
      p.Last = 1734250060'000000000;
      p.TCPFlags = 0x1b;
      p.L3EpcID = i ? -2 : 12;
      p.IsL2End = p.IsL3End = true;
    }
    f.Tunnel = TunnelField{0x0a010001, 0x0a010002, 0, 0, 0xac110002, 0xac110003, 0, 0, 100, 0, TUNNEL_TYPE_VXLAN, 1, false};
    f.FlowID = 0x1234'5678'9abc;
    f.StartTime = 1734250000'000000000;
    f.EndTime = 1734250060'000000000;
    f.Duration = 60'000000000;
    f.VLAN = 10;
    f.EthType = 0x0800;
    f.CloseType = CloseTypeTCPFin;
    f.SYNSeq = 111111;
    f.SYNACKSeq = 222222;
    f.AclGids = {3, 40, 500};
    // The stats object is allocated here and held only through the record's pointer, which
    // LibFillAndSerialize dereferences without a check.
    auto* s = new FlowPerfStats();
    s->L4Protocol = L4_PROTOCOL_TCP;
    s->L7Protocol = L7_PROTOCOL_HTTP_1;
    s->RTTClientMax = 1200;
    s->RTTServerMax = 900;
    s->SRTMax = 5000;
    s->ARTMax = 70000;
    s->RTT = 1100;
    s->SRTSum = 40000;
    s->ARTSum = 300000;
    s->SRTCount = 12;
    s->ARTCount = 8;
    s->TcpPerfCountsPeers[0] = {2, 1};
    s->TotalRetransCount = 2;
    s->RequestCount = 8;
    s->ResponseCount = 8;
    s->RRTCount = 8;
    s->RRTSum = 560000;
    s->RRTMax = 90000;
    f.FlowPerfStats = s;
    return f;
  }();
  return t;
}

pb::TaggedFlow& oursMessage() {
  // Filled once from the record; WriteToPB's result is discarded.
  static pb::TaggedFlow m = [] {
    pb::TaggedFlow m;
    (void)record().WriteToPB(m);
    return m;
  }();
  return m;
}

const std::string& wire() {
  // Our encoding of that message. Both decoders parse these same bytes, and LibEncode starts from
  // them too, so every pair works on identical content.
  static const std::string w = *oursMessage().Marshal();
  return w;
}

void OursEncode(benchmark::State& state) {
  const pb::TaggedFlow& m = oursMessage();
  // Sized once from Size(); every iteration marshals into this same buffer.
  std::vector<uint8_t> buf(m.Size());
  AllocCounter c{state};
  for (auto _ : state) {
    auto n = m.MarshalTo(buf);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * buf.size()));
}
BENCHMARK(OursEncode);

void LibEncode(benchmark::State& state) {
  flow_log::TaggedFlow m;
  // Parsed from our bytes, so the library message holds the same field values as ours.
  m.ParseFromString(wire());
  std::vector<uint8_t> buf(m.ByteSizeLong());
  AllocCounter c{state};
  for (auto _ : state) {
    // ByteSizeLong then SerializeToArray: what our MarshalTo does too.
    const size_t n = m.ByteSizeLong();
    benchmark::DoNotOptimize(m.SerializeWithCachedSizesToArray(buf.data()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * buf.size()));
}
BENCHMARK(LibEncode);

void OursDecode(benchmark::State& state) {
  pb::TaggedFlow m;
  (void)m.Unmarshal(wire());
  AllocCounter c{state};
  for (auto _ : state) {
    pb::ResetAll(m);  // keeps the nested messages, as the pipeline does
    auto r = m.Unmarshal(wire());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * wire().size()));
}
BENCHMARK(OursDecode);

void LibDecode(benchmark::State& state) {
  flow_log::TaggedFlow m;
  // Parsed once before counting, so sub-messages already exist when the loop starts.
  m.ParseFromString(wire());
  AllocCounter c{state};
  for (auto _ : state) {
    bool ok = m.ParseFromArray(wire().data(), int(wire().size()));  // Clear keeps sub-messages
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * wire().size()));
}
BENCHMARK(LibDecode);

// The pipeline's write: record to message (reused holder) and length-prefixed append.
void OursEncodePB(benchmark::State& state) {
  pb::TaggedFlow holder;
  // The encoder is initialised with an empty argument before first use. It is then reset each
  // iteration, as is the holder.
  ombrix::codec::SimpleEncoder e;
  e.Init({});
  (void)record().EncodePB(e, holder);
  AllocCounter c{state};
  for (auto _ : state) {
    e.Reset();
    pb::ResetAll(holder);
    auto r = record().EncodePB(e, holder);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(OursEncodePB);

// The same with libprotobuf's message filled field by field.
void LibFillAndSerialize(benchmark::State& state) {
  flow_log::TaggedFlow m;
  std::string out;
  const TaggedFlow& t = record();
  AllocCounter c{state};
  for (auto _ : state) {
    // Clear happens first, so each pass fills the message from the start.
    m.Clear();
    auto* f = m.mutable_flow();
    auto* k = f->mutable_flow_key();
    k->set_vtap_id(t.VtapId);
    k->set_tap_type(t.TapType);
    k->set_tap_port(t.TapPort);
    k->set_mac_src(t.MACSrc);
    k->set_mac_dst(t.MACDst);
    k->set_ip_src(t.IPSrc);
    k->set_ip_dst(t.IPDst);
    k->set_port_src(t.PortSrc);
    k->set_port_dst(t.PortDst);
    k->set_proto(t.Proto);
    for (int i = 0; i < 2; i++) {
      // Peer 0 goes to metrics_peer_src and peer 1 to metrics_peer_dst.
      auto* p = i ? f->mutable_metrics_peer_dst() : f->mutable_metrics_peer_src();
      const auto& s = t.FlowMetricsPeers[i];
      p->set_byte_count(s.ByteCount);
      p->set_l3_byte_count(s.L3ByteCount);
      p->set_l4_byte_count(s.L4ByteCount);
      p->set_packet_count(s.PacketCount);
      p->set_total_byte_count(s.TotalByteCount);
      p->set_total_packet_count(s.TotalPacketCount);
      p->set_first(uint64_t(s.First));
      p->set_last(uint64_t(s.Last));
      p->set_tcp_flags(s.TCPFlags);
      p->set_l3_epc_id(s.L3EpcID);
      p->set_is_l2_end(s.IsL2End);
      p->set_is_l3_end(s.IsL3End);
    }
    auto* tu = f->mutable_tunnel();
    tu->set_tx_ip0(t.Tunnel.TxIP0);
    tu->set_tx_ip1(t.Tunnel.TxIP1);
    tu->set_tx_mac0(t.Tunnel.TxMAC0);
    tu->set_tx_mac1(t.Tunnel.TxMAC1);
    tu->set_tx_id(t.Tunnel.TxId);
    tu->set_tunnel_type(t.Tunnel.Type);
    tu->set_tier(t.Tunnel.Tier);
    f->set_flow_id(t.FlowID);
    f->set_start_time(uint64_t(t.StartTime));
    f->set_end_time(uint64_t(t.EndTime));
    f->set_duration(uint64_t(t.Duration));
    f->set_vlan(t.VLAN);
    f->set_eth_type(t.EthType);
    f->set_close_type(t.CloseType);
    f->set_syn_seq(t.SYNSeq);
    f->set_synack_seq(t.SYNACKSeq);
    for (uint16_t g : t.AclGids) f->add_acl_gids(g);
    const FlowPerfStats& s = *t.FlowPerfStats;
    // Set explicitly, alongside filling perf_stats below.
    f->set_perf_stats_present(1);
    auto* ps = f->mutable_perf_stats();
    ps->set_l4_protocol(s.L4Protocol);
    ps->set_l7_protocol(s.L7Protocol);
    auto* tcp = ps->mutable_tcp();
    tcp->set_rtt_client_max(s.RTTClientMax);
    tcp->set_rtt_server_max(s.RTTServerMax);
    tcp->set_srt_max(s.SRTMax);
    tcp->set_art_max(s.ARTMax);
    tcp->set_rtt(s.RTT);
    tcp->set_srt_sum(s.SRTSum);
    tcp->set_art_sum(s.ARTSum);
    tcp->set_srt_count(s.SRTCount);
    tcp->set_art_count(s.ARTCount);
    // Only peer 0's counts are set. The rx sub-message is still created, so it is present even
    // with no fields set.
    tcp->mutable_counts_peer_tx()->set_retrans_count(s.TcpPerfCountsPeers[0].RetransCount);
    tcp->mutable_counts_peer_tx()->set_zero_win_count(s.TcpPerfCountsPeers[0].ZeroWinCount);
    tcp->mutable_counts_peer_rx();
    tcp->set_total_retrans_count(s.TotalRetransCount);
    auto* l7 = ps->mutable_l7();
    l7->set_request_count(s.RequestCount);
    l7->set_response_count(s.ResponseCount);
    l7->set_rrt_count(s.RRTCount);
    l7->set_rrt_sum(s.RRTSum);
    l7->set_rrt_max(s.RRTMax);
    // The string is cleared before each append, so it holds one serialized message, not a growing
    // run of them.
    out.clear();
    m.AppendToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(LibFillAndSerialize);

void FlowMerge(benchmark::State& state) {
  TaggedFlow held = record();
  // Its stats pointer is replaced with one from AcquireFlowPerfStats, so held does not share the
  // stats object of the static record.
  held.FlowPerfStats = AcquireFlowPerfStats();
  const TaggedFlow& report = record();
  AllocCounter c{state};
  for (auto _ : state) {
    // Always merges into the same held flow, so its counters keep accumulating across iterations.
    held.SequentialMerge(report);
    benchmark::DoNotOptimize(held.FlowMetricsPeers[0].ByteCount);
  }
}
BENCHMARK(FlowMerge);

}  // namespace

BENCHMARK_MAIN();
