// Tag and meter texts and rows against the same output written with
// snprintf into a buffer; a document to and from its "metric.proto" message.
// "allocs" counts operator new calls per iteration.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "server/libs/app/document.h"
#include "server/libs/ckdb/block.h"
#include "server/libs/flow-metrics/basic_meter.h"
#include "bench/alloc_count/alloc_count.h"
#include "server/libs/flow-metrics/mini_tag.h"
#include "server/libs/flow-metrics/pb/metric.h"
#include "server/libs/flow-metrics/tag.h"

namespace {

using namespace ombrix;
using namespace ombrix::flow_metrics;

// Every field distinct and non-zero: the widest named code has the most pairs.
Tag widestTag() {
  // APPLICATION_MAP is the code; the "_Ours" text and the snprintf version both emit the pairs it
  // selects.
  Tag t;
  t.Code = APPLICATION_MAP;
  t.GlobalThreadID = 3;
  t.IsIPv4 = 1;
  t.IP = 0xc0a80101;
  t.IP1 = 0x0a0a0a0a;
  t.L3EpcID = 12345;
  t.L3EpcID1 = -2;
  // Each 32-bit id gets n plus 7777, in list order: L3DeviceID is 107777, PodNodeID is 115554, and
  // so on up to GPID1 at 100000 + 16 × 7777 = 224432.
  uint32_t n = 100000;
  for (auto* p : {&t.L3DeviceID, &t.PodNodeID, &t.PodGroupID, &t.PodID, &t.ServiceID, &t.AutoInstanceID,
                  &t.AutoServiceID, &t.GPID, &t.L3DeviceID1, &t.PodNodeID1, &t.PodGroupID1, &t.PodID1,
                  &t.ServiceID1, &t.AutoInstanceID1, &t.AutoServiceID1, &t.GPID1}) {
    *p = n += 7777;
  }
  // Continues from 224432 in steps of 13, narrowed to 16 bits. RegionID becomes 224445 - 3 × 65536
  // = 27837, and the 16 values stay distinct and nonzero because 27837 + 208 does not reach 65536.
  for (auto* p : {&t.RegionID, &t.SubnetID, &t.HostID, &t.AZID, &t.PodNSID, &t.PodClusterID, &t.RegionID1,
                  &t.SubnetID1, &t.HostID1, &t.AZID1, &t.PodNSID1, &t.PodClusterID1, &t.ServerPort, &t.VTAPID,
                  &t.TeamID, &t.SignalSource}) {
    *p = static_cast<uint16_t>(n += 13);
  }
  t.L3DeviceType = t.L3DeviceType1 = 1;
  t.AutoInstanceType = t.AutoInstanceType1 = 10;
  t.AutoServiceType = t.AutoServiceType1 = 102;
  t.Protocol = 6;
  t.TAPType = 3;
  t.L7Protocol = 20;
  t.BizType = 1;
  // TAPPort and TapPort are separate fields with different values. The tag text prints only
  // TAPPort's low 32 bits.
  t.TAPPort = 0x3000000a12345678;
  t.TapPort = 0x12345678;
  t.TapPortType = 3;
  t.TunnelType = 10;
  t.TAPSide = TAPSideEnum::ServerGateway;
  t.AppService = "checkout-service";
  t.AppInstance = "checkout-7d9f8-abcde";
  t.Endpoint = "/api/v1/orders";
  return t;
}

FlowMeter busyMeter() {
  // Fields not set here, such as RTTClientSum, the CIT values and ZeroWinRx, keep FlowMeter's
  // defaults. These are the cases the zero-skipping text code has to handle.
  FlowMeter m;
  m.PacketTx = 123456;
  m.PacketRx = 234567;
  m.ByteTx = 98765432;
  m.ByteRx = 87654321;
  m.L3ByteTx = 9000000;
  m.L3ByteRx = 8000000;
  m.L4ByteTx = 7000000;
  m.L4ByteRx = 6000000;
  m.NewFlow = 12;
  m.ClosedFlow = 11;
  m.L7Request = 300;
  m.L7Response = 299;
  m.SynCount = 12;
  m.SynackCount = 12;
  m.DirectionScore = 255;
  m.RTTMax = 4000;
  m.RTTSum = 40000;
  m.RTTCount = 12;
  m.SRTMax = 5000;
  m.SRTSum = 600000;
  m.SRTCount = 299;
  m.ARTMax = 3000;
  m.ARTSum = 50000;
  m.ARTCount = 100;
  m.RRTMax = 9000;
  m.RRTSum = 900000;
  m.RRTCount = 299;
  m.RetransTx = 5;
  m.RetransRx = 3;
  m.ZeroWinTx = 1;
  m.ClientRstFlow = 1;
  m.ServerSynMiss = 2;
  m.TCPTimeout = 1;
  m.L7ClientError = 3;
  m.L7ServerError = 4;
  m.Load = 77;
  return m;
}

// The tag text the first way a newcomer would write it: one snprintf per
// pair into the buffer (the pairs of the widest code, in the same order).
size_t snprintfTag(const Tag& t, char* buf, size_t n) {
  size_t off = 0;
  // Appends one formatted piece at off. A positive return moves off forward, clamped to n, so a
  // truncated piece stops at the buffer end and later calls write nothing. A negative return
  // leaves off unchanged.
  auto put = [&](const char* fmt, auto... args) {
    if (off < n) {
      int k = std::snprintf(buf + off, n - off, fmt, args...);
      if (k > 0) off = std::min(n, off + static_cast<size_t>(k));
    }
  };
  auto ip4 = [](uint32_t ip, char* out) {
    std::snprintf(out, 16, "%u.%u.%u.%u", ip >> 24, ip >> 16 & 255, ip >> 8 & 255, ip & 255);
  };
  // Checks run in the order ours writes its pairs. sameOutputs compares the two texts byte for
  // byte, so any reordering here shows up as a mismatch.
  const uint64_t c = t.Code;
  // Written whenever GlobalThreadID is nonzero, whatever the code.
  if (t.GlobalThreadID) put(",_tid=%u", unsigned(t.GlobalThreadID));
  if (c & code::ACLGID) put(",acl_gid=%u", unsigned(t.ACLGID));
  if (c & code::AZIDPath) put(",az_id_0=%u,az_id_1=%u", unsigned(t.AZID), unsigned(t.AZID1));
  if (c & code::GPIDPath) put(",gprocess_id_0=%u,gprocess_id_1=%u", t.GPID, t.GPID1);
  if (c & code::HostIDPath) put(",host_id_0=%u,host_id_1=%u", unsigned(t.HostID), unsigned(t.HostID1));
  if (c & code::IPPath) {
    char a[16], b[16];
    ip4(t.IP, a);
    ip4(t.IP1, b);
    put(",ip_0=%s,ip_1=%s,ip_version=4", a, b);
  }
  // Prints 1 only when IsKeyService is exactly 1; every other value prints 0.
  if (c & code::IsKeyService) put(",is_key_service=%d", t.IsKeyService == 1 ? 1 : 0);
  if (c & code::L3DevicePath) {
    put(",l3_device_id_0=%u,l3_device_id_1=%u,l3_device_type_0=%u,l3_device_type_1=%u", t.L3DeviceID,
        t.L3DeviceID1, unsigned(t.L3DeviceType), unsigned(t.L3DeviceType1));
  }
  if (c & code::L3EpcIDPath) put(",l3_epc_id_0=%d,l3_epc_id_1=%d", t.L3EpcID, t.L3EpcID1);
  if (c & code::L7Protocol) {
    put(",l7_protocol=%u,app_service=%s,app_instance=%s,endpoint=%s,biz_type=%u", unsigned(t.L7Protocol),
        t.AppService.c_str(), t.AppInstance.c_str(), t.Endpoint.c_str(), unsigned(t.BizType));
  }
  if (c & code::PodClusterIDPath) put(",pod_cluster_id_0=%u,pod_cluster_id_1=%u", unsigned(t.PodClusterID), unsigned(t.PodClusterID1));
  if (c & code::PodGroupIDPath) put(",pod_group_id_0=%u,pod_group_id_1=%u", t.PodGroupID, t.PodGroupID1);
  if (c & code::PodIDPath) put(",pod_id_0=%u,pod_id_1=%u", t.PodID, t.PodID1);
  if (c & code::PodNodeIDPath) put(",pod_node_id_0=%u,pod_node_id_1=%u", t.PodNodeID, t.PodNodeID1);
  if (c & code::PodNSIDPath) put(",pod_ns_id_0=%u,pod_ns_id_1=%u", unsigned(t.PodNSID), unsigned(t.PodNSID1));
  if (c & code::Protocol) put(",protocol=%u", unsigned(t.Protocol));
  if (c & code::RegionIDPath) put(",region_id_0=%u,region_id_1=%u", unsigned(t.RegionID), unsigned(t.RegionID1));
  if (c & code::ResourcePath) {
    put(",auto_instance_id_0=%u,auto_instance_type_0=%u,auto_service_id_0=%u,auto_service_type_0=%u",
        t.AutoInstanceID, unsigned(t.AutoInstanceType), t.AutoServiceID, unsigned(t.AutoServiceType));
    put(",auto_instance_id_1=%u,auto_instance_type_1=%u,auto_service_id_1=%u,auto_service_type_1=%u",
        t.AutoInstanceID1, unsigned(t.AutoInstanceType1), t.AutoServiceID1, unsigned(t.AutoServiceType1));
  }
  if (c & code::SignalSource) put(",signal_source=%u", unsigned(t.SignalSource));
  if (c & code::ServerPort) put(",server_port=%u", unsigned(t.ServerPort));
  if (c & code::ServiceIDPath) put(",service_id_0=%u,service_id_1=%u", t.ServiceID, t.ServiceID1);
  if (c & code::SubnetIDPath) put(",subnet_id_0=%u,subnet_id_1=%u", unsigned(t.SubnetID), unsigned(t.SubnetID1));
  // Only the low 32 bits, as eight hex digits: 0x3000000a12345678 prints as 12345678.
  if (c & code::TAPPort) put(",capture_nic=%08x", unsigned(t.TAPPort & 0xffffffff));
  // The TAPSide enum's numeric value indexes TAPSideEnumsString.
  if (c & code::TAPSide) put(",observation_point=%s", TAPSideEnumsString[size_t(t.TAPSide)].data());
  if (c & code::TAPType) put(",capture_network_type_id=%u", unsigned(t.TAPType));
  if (c & code::VTAPID) put(",agent_id=%u,team_id=%u", unsigned(t.VTAPID), unsigned(t.TeamID));
  return off;
}

// A flow meter's fields with one snprintf per non-zero value.
size_t snprintfFlowMeter(const FlowMeter& m, char* buf, size_t n) {
  size_t off = 0;
  // Writes key=value followed by 'i', with a comma before every pair except when off is still 0.
  // Zero values are skipped unless always is set. For example, the busy meter's packet pair is
  // "packet=358023i", from 123456 + 234567.
  auto put = [&](const char* key, uint64_t v, bool always = false) {
    if ((v != 0 || always) && off < n) {
      int k = std::snprintf(buf + off, n - off, "%s%s=%" PRIu64 "i", off ? "," : "", key, v);
      if (k > 0) off = std::min(n, off + static_cast<size_t>(k));
    }
  };
  // Always written and always first, so the text never starts with a comma and is never empty.
  put("packet", m.PacketTx + m.PacketRx, true);
  // Totals are computed here from their parts. For example, byte is 98765432 + 87654321 =
  // 186419753. The tcp_establish_fail total is zero for the busy meter, so it is skipped.
  const std::pair<const char*, uint64_t> fields[] = {
      {"packet_tx", m.PacketTx}, {"packet_rx", m.PacketRx}, {"byte_tx", m.ByteTx}, {"byte_rx", m.ByteRx},
      {"byte", m.ByteTx + m.ByteRx}, {"l3_byte_tx", m.L3ByteTx}, {"l3_byte_rx", m.L3ByteRx},
      {"l4_byte_tx", m.L4ByteTx}, {"l4_byte_rx", m.L4ByteRx}, {"new_flow", m.NewFlow}, {"closed_flow", m.ClosedFlow},
      {"l7_request", m.L7Request}, {"l7_response", m.L7Response}, {"syn_count", m.SynCount},
      {"synack_count", m.SynackCount}, {"direction_score", m.DirectionScore},
      {"rtt_sum", m.RTTSum}, {"rtt_client_sum", m.RTTClientSum}, {"rtt_server_sum", m.RTTServerSum},
      {"srt_sum", m.SRTSum}, {"art_sum", m.ARTSum}, {"rrt_sum", m.RRTSum}, {"cit_sum", m.CITSum},
      {"rtt_count", m.RTTCount}, {"rtt_client_count", m.RTTClientCount}, {"rtt_server_count", m.RTTServerCount},
      {"srt_count", m.SRTCount}, {"art_count", m.ARTCount}, {"rrt_count", m.RRTCount}, {"cit_count", m.CITCount},
      {"rtt_max", m.RTTMax}, {"rtt_client_max", m.RTTClientMax}, {"rtt_server_max", m.RTTServerMax},
      {"srt_max", m.SRTMax}, {"art_max", m.ARTMax}, {"rrt_max", m.RRTMax}, {"cit_max", m.CITMax},
      {"retrans_tx", m.RetransTx}, {"retrans_rx", m.RetransRx}, {"retrans", m.RetransTx + m.RetransRx},
      {"zero_win_tx", m.ZeroWinTx}, {"zero_win_rx", m.ZeroWinRx}, {"zero_win", m.ZeroWinTx + m.ZeroWinRx},
      {"retrans_syn", m.RetransSyn}, {"retrans_synack", m.RetransSynack},
      {"client_rst_flow", m.ClientRstFlow}, {"server_rst_flow", m.ServerRstFlow},
      {"server_syn_miss", m.ServerSynMiss}, {"client_ack_miss", m.ClientAckMiss},
      {"client_half_close_flow", m.ClientHalfCloseFlow}, {"server_half_close_flow", m.ServerHalfCloseFlow},
      {"client_source_port_reuse", m.ClientSourcePortReuse}, {"server_reset", m.ServerReset},
      {"server_queue_lack", m.ServerQueueLack}, {"client_establish_other_rst", m.ClientEstablishReset},
      {"server_establish_other_rst", m.ServerEstablishReset}, {"tcp_timeout", m.TCPTimeout},
      {"client_establish_fail", m.ClientSourcePortReuse + m.ClientAckMiss + m.ClientEstablishReset},
      {"server_establish_fail", m.ServerReset + m.ServerSynMiss + m.ServerQueueLack + m.ServerEstablishReset},
      {"tcp_establish_fail", m.ClientSourcePortReuse + m.ClientAckMiss + m.ClientEstablishReset + m.ServerReset +
                                 m.ServerSynMiss + m.ServerQueueLack + m.ServerEstablishReset},
      {"l7_client_error", m.L7ClientError}, {"l7_server_error", m.L7ServerError}, {"l7_timeout", m.L7Timeout},
      {"l7_error", uint32_t(m.L7ClientError + m.L7ServerError)}, {"flow_load", m.Load}};
  // Written in array order, skipping zeros, so this order has to match ours.
  for (auto& [k, v] : fields) put(k, v);
  return off;
}

// A document's row as a text line the same newcomer would send: the tag's
// and the meter's values, tab-separated, one snprintf each.
size_t snprintfDocumentRow(const app::DocumentFlow& d, char* buf, size_t n) {
  // Fixed column order, each column preceded by a tab. Unlike the tag and meter texts, sameOutputs
  // does not check this row against ours.
  size_t off = 0;
  auto put = [&](const char* fmt, auto v) {
    if (off < n) {
      int k = std::snprintf(buf + off, n - off, fmt, v);
      if (k > 0) off = std::min(n, off + static_cast<size_t>(k));
    }
  };
  const Tag& t = d.Tag;
  put("%u", d.Timestamp);
  for (unsigned v : {unsigned(t.GlobalThreadID), unsigned(t.AZID), unsigned(t.Role), t.GPID, unsigned(t.HostID)}) put("\t%u", v);
  // Four calls, one per octet, because put takes a single value. Bytes come most significant
  // first.
  put("\t%u.", t.IP >> 24);
  put("%u.", t.IP >> 16 & 255);
  put("%u.", t.IP >> 8 & 255);
  put("%u", t.IP & 255);
  // A literal "::" in the IPv6 column, whatever the tag holds.
  put("\t%s", "::");
  for (unsigned v : {unsigned(t.IsIPv4), unsigned(t.TagSource), unsigned(t.IsKeyService), t.L3DeviceID,
                     unsigned(t.L3DeviceType)}) put("\t%u", v);
  put("\t%d", t.L3EpcID);
  put("\t%u", unsigned(t.L7Protocol));
  put("\t%s", t.AppService.c_str());
  put("\t%s", t.AppInstance.c_str());
  put("\t%s", t.Endpoint.c_str());
  for (unsigned v : {unsigned(t.BizType), unsigned(t.PodClusterID), t.PodGroupID, t.PodID, t.PodNodeID,
                     unsigned(t.PodNSID), unsigned(t.Protocol), unsigned(t.RegionID), t.AutoInstanceID,
                     unsigned(t.AutoInstanceType), t.AutoServiceID, unsigned(t.AutoServiceType),
                     unsigned(t.SignalSource), t.ServiceID, unsigned(t.ServerPort), unsigned(t.SubnetID)}) {
    put("\t%u", v);
  }
  // The observation point as text from the same table the tag text uses.
  put("\t%s", TAPSideEnumsString[size_t(t.TAPSide)].data());
  for (unsigned v : {unsigned(t.TAPType), unsigned(t.VTAPID), unsigned(t.TeamID)}) put("\t%u", v);
  const FlowMeter& m = d.TypedMeter();
  for (uint64_t v : {m.PacketTx, m.PacketRx, m.PacketTx + m.PacketRx, m.ByteTx, m.ByteRx, m.ByteTx + m.ByteRx,
                     m.L3ByteTx, m.L3ByteRx, m.L4ByteTx, m.L4ByteRx, m.NewFlow, m.ClosedFlow, uint64_t(m.L7Request),
                     uint64_t(m.L7Response), uint64_t(m.SynCount), uint64_t(m.SynackCount), uint64_t(m.DirectionScore)}) {
    put("\t%" PRIu64, v);
  }
  // Sums print through %g, which keeps six significant digits. The busy meter's values print
  // exactly: SRTSum is "600000" and RRTSum is "900000". A value like 98765432 would print as
  // 9.87654e+07.
  for (uint64_t v : {m.RTTSum, m.RTTClientSum, m.RTTServerSum, m.SRTSum, m.ARTSum, m.RRTSum, m.CITSum}) put("\t%g", double(v));
  for (uint64_t v : {uint64_t(m.RTTCount), uint64_t(m.RTTClientCount), uint64_t(m.RTTServerCount), uint64_t(m.SRTCount),
                     uint64_t(m.ARTCount), uint64_t(m.RRTCount), uint64_t(m.CITCount), uint64_t(m.RTTMax),
                     uint64_t(m.RTTClientMax), uint64_t(m.RTTServerMax), uint64_t(m.SRTMax), uint64_t(m.ARTMax),
                     uint64_t(m.RRTMax), uint64_t(m.CITMax), m.RetransTx, m.RetransRx, m.RetransTx + m.RetransRx,
                     m.ZeroWinTx, m.ZeroWinRx, m.ZeroWinTx + m.ZeroWinRx, uint64_t(m.RetransSyn),
                     uint64_t(m.RetransSynack), m.ClientRstFlow, m.ServerRstFlow, m.ServerSynMiss, m.ClientAckMiss,
                     m.ClientHalfCloseFlow, m.ServerHalfCloseFlow, m.ClientSourcePortReuse, m.ServerReset,
                     m.ServerQueueLack, m.ClientEstablishReset, m.ServerEstablishReset, m.TCPTimeout,
                     m.ClientEstablishFail, m.ServerEstablishFail, m.TCPEstablishFail, m.TCPTransferFail, m.TCPRstFail,
                     uint64_t(m.L7ClientError), uint64_t(m.L7ServerError), uint64_t(m.L7Timeout),
                     uint64_t(uint32_t(m.L7ClientError + m.L7ServerError)), m.Load}) {
    put("\t%" PRIu64, v);
  }
  return off;
}

// Accepts every append and send and keeps nothing, returning a default result each time. Row
// benchmarks therefore time filling the block without a server.
class DiscardBatch final : public ckdb::InsertBatch {
 public:
  ckdb::BatchResult Append(std::span<const ckdb::Value>) override { return {}; }
  ckdb::BatchResult Send() override { return {}; }
};

// Allocations since before, averaged per iteration. It is called right after each loop, so later
// setup or teardown is not counted.
void reportAllocs(benchmark::State& state, uint64_t before) {
  state.counters["allocs"] =
      benchmark::Counter(double(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
}

void BM_TagText_Ours(benchmark::State& state) {
  const Tag t = widestTag();
  char buf[MAX_STRING_LENGTH];
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    size_t n = t.MarshalTo(buf);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  reportAllocs(state, before);
  // One more marshal after the allocs figure is taken, only to report the text's length.
  state.counters["bytes"] = double(t.MarshalTo(buf));
}

void BM_TagText_Snprintf(benchmark::State& state) {
  const Tag t = widestTag();
  char buf[MAX_STRING_LENGTH];
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    size_t n = snprintfTag(t, buf, sizeof buf);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  reportAllocs(state, before);
}

void BM_FlowMeterText_Ours(benchmark::State& state) {
  const FlowMeter m = busyMeter();
  char buf[MAX_STRING_LENGTH];
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    size_t n = m.MarshalTo(buf);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  reportAllocs(state, before);
  state.counters["bytes"] = double(m.MarshalTo(buf));
}

void BM_FlowMeterText_Snprintf(benchmark::State& state) {
  const FlowMeter m = busyMeter();
  char buf[MAX_STRING_LENGTH];
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    size_t n = snprintfFlowMeter(m, buf, sizeof buf);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  reportAllocs(state, before);
}

app::DocumentFlow* networkDocument() {
  app::DocumentFlow* d = app::NewDocumentFlow();
  // Copied as a Tag, then Code is changed to NETWORK in place of widestTag's APPLICATION_MAP.
  static_cast<Tag&>(d->Tag) = widestTag();
  d->Tag.Code = NETWORK;
  d->Timestamp = 1700000000;
  // The meter is reached through TypedMeter and assigned in place.
  d->TypedMeter() = busyMeter();
  return d;
}

void BM_TagRow_Ours(benchmark::State& state) {
  const Tag t = widestTag();
  DiscardBatch batch;
  ckdb::Block block(batch);
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    // Writes one row and sends it to DiscardBatch each iteration.
    t.WriteBlock(block, 1700000000);
    benchmark::DoNotOptimize(block.WriteAll());
  }
  reportAllocs(state, before);
}

void BM_DocumentRow_Ours(benchmark::State& state) {
  app::DocumentFlow* d = networkDocument();
  DiscardBatch batch;
  ckdb::Block block(batch);
  d->WriteBlock(block);  // the row's storage, once
  (void)block.WriteAll();
  // Counting starts after the warm-up row above.
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    d->WriteBlock(block);
    benchmark::DoNotOptimize(block.WriteAll());
  }
  reportAllocs(state, before);
  // Released after the figure is taken, so returning the document is not counted.
  d->Release();
}

void BM_DocumentRow_Snprintf(benchmark::State& state) {
  app::DocumentFlow* d = networkDocument();
  char buf[4096];
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    size_t n = snprintfDocumentRow(*d, buf, sizeof buf);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  reportAllocs(state, before);
  d->Release();
}

void BM_FlowMeterMerge(benchmark::State& state) {
  FlowMeter a = busyMeter();
  const FlowMeter b = busyMeter();
  // Bound as the base Meter, which ConcurrentMerge takes. a keeps growing as b is merged into it
  // each iteration.
  const Meter& other = b;
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    a.ConcurrentMerge(other);
    benchmark::DoNotOptimize(a);
  }
  reportAllocs(state, before);
}

void BM_DocumentPoolCycle(benchmark::State& state) {
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    // Times one take from NewDocumentFlow plus the matching Release, with nothing else in the
    // loop.
    app::DocumentFlow* d = app::NewDocumentFlow();
    benchmark::DoNotOptimize(d);
    d->Release();
  }
  reportAllocs(state, before);
}

// A sent document: a compact IPv4 tag of an edge code and a busy flow meter.
MiniTag* sentTag() {
  MiniTag* t = NewMiniTag();
  const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 2};
  t->field->SetIP(a);
  t->field->SetIP1(b);
  t->field->L3EpcID = 3;
  t->field->L3EpcID1 = -2;
  t->field->Direction = ClientToServer;
  t->field->Protocol = 6;
  t->field->ServerPort = 443;
  t->field->VTAPID = 7;
  t->field->TAPPort = 0x3000000a0000001f;
  t->field->TAPType = 3;
  // Set after the fields. The code selects which of them this tag carries.
  t->SetCode(code::IPPath | code::L3EpcIDPath | code::Direction | code::Protocol | code::ServerPort |
             code::VTAPID | code::TAPType);
  return t;
}

// What a sender does per document: tag and meter into a reused message
// tree, encoded into a reused buffer.
void BM_DocumentToMessage(benchmark::State& state) {
  MiniTag* t = sentTag();
  const FlowMeter m = busyMeter();
  pb::Document doc;
  // Reset once before counting; every iteration then refills the same tree.
  pb::ResetAll(doc);
  std::vector<uint8_t> buf(4096);
  const uint64_t before = bench::Allocations();
  size_t n = 0;
  for (auto _ : state) {
    doc.SetTimestamp(1700000000);
    t->WriteToPB(*doc.Tag);
    m.WriteToPB(*doc.Meter_->Flow);
    // MarshalTo's result is dereferenced as the written length. The last one is kept for the
    // "bytes" counter.
    n = *doc.MarshalTo(buf);
    benchmark::DoNotOptimize(buf.data());
  }
  reportAllocs(state, before);
  state.counters["bytes"] = double(n);
  ReleaseMiniTag(t);
}

// What a receiver does: the bytes decoded into a reused message tree, then
// a pooled document filled from it and released.
void BM_DocumentFromMessage(benchmark::State& state) {
  MiniTag* t = sentTag();
  pb::Document sent;
  // ensure() creates each nested message on demand, so sent is filled from a freshly built tree.
  t->WriteToPB(sent.Tag.ensure());
  busyMeter().WriteToPB(sent.Meter_.ensure().Flow.ensure());
  const std::string wire = *sent.Marshal();
  // The tag is released once the bytes exist; only wire is used afterwards.
  ReleaseMiniTag(t);
  pb::Document doc;
  pb::ResetAll(doc);
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    pb::ResetAll(doc);
    if (!doc.Unmarshal(wire)) state.SkipWithError("decode failed");
    app::DocumentFlow* d = app::NewDocumentFlow();
    d->Timestamp = doc.GetTimestamp();
    // The tag and meter are read from the decoded tree into a new pooled document, which is
    // released at the end of the same iteration.
    d->Tag.ReadFromPB(*doc.GetTag());
    d->ReadFromPB(*doc.GetMeter()->GetFlow());
    benchmark::DoNotOptimize(d);
    d->Release();
  }
  reportAllocs(state, before);
  state.counters["bytes"] = double(wire.size());
}

BENCHMARK(BM_TagText_Ours);
BENCHMARK(BM_TagText_Snprintf);
BENCHMARK(BM_FlowMeterText_Ours);
BENCHMARK(BM_FlowMeterText_Snprintf);
BENCHMARK(BM_TagRow_Ours);
BENCHMARK(BM_DocumentRow_Ours);
BENCHMARK(BM_DocumentRow_Snprintf);
BENCHMARK(BM_FlowMeterMerge);
BENCHMARK(BM_DocumentPoolCycle);
BENCHMARK(BM_DocumentToMessage);
BENCHMARK(BM_DocumentFromMessage);

// Both ways must write the same bytes before their times mean anything.
bool sameOutputs() {
  // Only the tag text and the meter text are compared; the document row is not.
  char a[MAX_STRING_LENGTH], b[MAX_STRING_LENGTH];
  const Tag t = widestTag();
  std::string ours(a, t.MarshalTo(a)), theirs(b, snprintfTag(t, b, sizeof b));
  if (ours != theirs) {
    std::fprintf(stderr, "tag texts differ:\n%s\n%s\n", ours.c_str(), theirs.c_str());
    return false;
  }
  const FlowMeter m = busyMeter();
  ours.assign(a, m.MarshalTo(a));
  theirs.assign(b, snprintfFlowMeter(m, b, sizeof b));
  if (ours != theirs) {
    std::fprintf(stderr, "meter texts differ:\n%s\n%s\n", ours.c_str(), theirs.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before Initialize, so a mismatch exits with 1 before any benchmark runs, whatever flags
  // were given.
  if (!sameOutputs()) return 1;
  benchmark::Initialize(&argc, argv);
  // Unknown arguments also end the run with 1, before any benchmark starts.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
