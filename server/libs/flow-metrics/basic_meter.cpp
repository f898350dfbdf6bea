/*
 * Implements the five flow-meter groups, the composite FlowMeter, and the shared helpers that turn
 * meters into comma-separated key=value text and into database rows. Each group merges by adding
 * counters, while maxima and the direction score keep the larger value. Each group writes its
 * non-zero fields as text through marshalKeyValues and appends its row values in exactly the order
 * its *Columns function declares them. FlowMeter accepts only another FlowMeter and forwards each
 * operation to its groups in the fixed order Traffic, Latency, Performance, Anomaly, FlowLoad; its
 * copies are taken from and handed back through FlowMeterPool. Static annotation tables map member
 * names to column names and labels, looked up by record name.
 */
#include "server/libs/flow-metrics/basic_meter.h"

#include <cstdlib>
#include <typeinfo>

#include <spdlog/spdlog.h>

#include "server/libs/ckdb/block.h"
#include "server/libs/ckdb/ckdb.h"
#include "server/libs/flow-metrics/app_meter.h"
#include "server/libs/flow-metrics/package.h"
#include "server/libs/flow-metrics/meter_util.h"
#include "server/libs/flow-metrics/text_writer.h"

namespace ombrix::flow_metrics {

namespace {

// Entries follow the struct's member declaration order and cover stored members only; the packet
// and byte totals that WriteBlock computes have no entry.
constexpr MeterFieldAnnotation kTrafficAnnotations[] = {
    {"PacketTx", "packet_tx", "l3_throughput"},
    {"PacketRx", "packet_rx", "l3_throughput"},
    {"ByteTx", "byte_tx", "l3_throughput"},
    {"ByteRx", "byte_rx", "l3_throughput"},
    {"L3ByteTx", "l3_byte_tx", "l3_throughput"},
    {"L3ByteRx", "l3_byte_rx", "l3_throughput"},
    {"L4ByteTx", "l4_byte_tx", "l4_throughput"},
    {"L4ByteRx", "l4_byte_rx", "l4_throughput"},
    {"NewFlow", "new_flow", "l4_throughput"},
    {"ClosedFlow", "closed_flow", "l4_throughput"},
    {"L7Request", "l7_request", "application"},
    {"L7Response", "l7_response", "application"},
    {"SynCount", "syn_count", "l4_throughput"},
    {"SynackCount", "synack_count", "l4_throughput"},
    {"DirectionScore", "direction_score", "l4_throughput"},
};
// Ordered as the members are declared (maxima, sums, counts), which differs from the row and text
// order of sums, counts, maxima, so one cannot be indexed by the other.
constexpr MeterFieldAnnotation kLatencyAnnotations[] = {
    {"RTTMax", "rtt_max", "delay"},
    {"RTTClientMax", "rtt_client_max", "delay"},
    {"RTTServerMax", "rtt_server_max", "delay"},
    {"SRTMax", "srt_max", "delay"},
    {"ARTMax", "art_max", "delay"},
    {"RRTMax", "rrt_max", "delay"},
    {"CITMax", "cit_max", "delay"},
    {"RTTSum", "rtt_sum", "delay"},
    {"RTTClientSum", "rtt_client_sum", "delay"},
    {"RTTServerSum", "rtt_server_sum", "delay"},
    {"SRTSum", "srt_sum", "delay"},
    {"ARTSum", "art_sum", "delay"},
    {"RRTSum", "rrt_sum", "delay"},
    {"CITSum", "cit_sum", "delay"},
    {"RTTCount", "rtt_count", "delay"},
    {"RTTClientCount", "rtt_client_count", "delay"},
    {"RTTServerCount", "rtt_server_count", "delay"},
    {"SRTCount", "srt_count", "delay"},
    {"ARTCount", "art_count", "delay"},
    {"RRTCount", "rrt_count", "delay"},
    {"CITCount", "cit_count", "delay"},
};
// The third string is empty for every Performance field, unlike the other tables.
constexpr MeterFieldAnnotation kPerformanceAnnotations[] = {
    {"RetransTx", "retrans_tx", ""},
    {"RetransRx", "retrans_rx", ""},
    {"ZeroWinTx", "zero_win_tx", ""},
    {"ZeroWinRx", "zero_win_rx", ""},
    {"RetransSyn", "retrans_syn", ""},
    {"RetransSynack", "retrans_synack", ""},
};
// The five derived failure counters appear here as members, but l7_error, which exists only as a
// computed row value, does not. ClientEstablishReset and ServerEstablishReset map to the
// *_other_rst column names.
constexpr MeterFieldAnnotation kAnomalyAnnotations[] = {
    {"ClientRstFlow", "client_rst_flow", "tcp_error"},
    {"ServerRstFlow", "server_rst_flow", "tcp_error"},
    {"ServerSynMiss", "server_syn_miss", "tcp_error"},
    {"ClientAckMiss", "client_ack_miss", "tcp_error"},
    {"ClientHalfCloseFlow", "client_half_close_flow", "tcp_error"},
    {"ServerHalfCloseFlow", "server_half_close_flow", "tcp_error"},
    {"ClientSourcePortReuse", "client_source_port_reuse", "tcp_error"},
    {"ClientEstablishReset", "client_establish_other_rst", "tcp_error"},
    {"ServerReset", "server_reset", "tcp_error"},
    {"ServerQueueLack", "server_queue_lack", "tcp_error"},
    {"ServerEstablishReset", "server_establish_other_rst", "tcp_error"},
    {"TCPTimeout", "tcp_timeout", "tcp_error"},
    {"ClientEstablishFail", "client_establish_fail", "tcp_error"},
    {"ServerEstablishFail", "server_establish_fail", "tcp_error"},
    {"TCPEstablishFail", "tcp_establish_fail", "tcp_error"},
    {"TCPTransferFail", "tcp_transfer_fail", "tcp_error"},
    {"TCPRstFail", "tcp_rst_fail", "tcp_error"},
    {"L7ClientError", "l7_client_error", "application"},
    {"L7ServerError", "l7_server_error", "application"},
    {"L7Timeout", "l7_timeout", "application"},
};
constexpr MeterFieldAnnotation kFlowLoadAnnotations[] = {
    {"Load", "flow_load", "l4_throughput"},
};
// Nine entries, one per member across AppTraffic, AppLatency and AppAnomaly, in base-class order.
constexpr MeterFieldAnnotation kAppMeterAnnotations[] = {
    {"Request", "request", "throughput"},
    {"Response", "response", "throughput"},
    {"DirectionScore", "direction_score", "throughput"},
    {"RRTMax", "rrt_max", "delay"},
    {"RRTSum", "rrt_sum", "delay"},
    {"RRTCount", "rrt_count", "delay"},
    {"ClientError", "client_error", "error"},
    {"ServerError", "server_error", "error"},
    {"Timeout", "timeout", "error"},
};
// The eight UsageMeter counters in declaration order, all with the same label.
constexpr MeterFieldAnnotation kUsageMeterAnnotations[] = {
    {"PacketTx", "packet_tx", "NPB"},
    {"PacketRx", "packet_rx", "NPB"},
    {"ByteTx", "byte_tx", "NPB"},
    {"ByteRx", "byte_rx", "NPB"},
    {"L3ByteTx", "l3_byte_tx", "NPB"},
    {"L3ByteRx", "l3_byte_rx", "NPB"},
    {"L4ByteTx", "l4_byte_tx", "NPB"},
    {"L4ByteRx", "l4_byte_rx", "NPB"},
};

// Takes the second vector by value and copies its column pointers onto the end, so callers can
// pass a temporary straight from a *Columns call.
void append(std::vector<ckdb::ColumnPtr>& to, std::vector<ckdb::ColumnPtr> more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

using ckdb::ColumnType;

// ---- the shared writers --------------------------------------------------------

void marshalKeyValues(TextWriter& w, std::span<const std::string_view> keys, std::span<const uint64_t> values) {
  // A mismatch means a key table and its value array went out of step; the process logs at
  // critical level and aborts rather than write misaligned pairs. The callers' static_asserts
  // catch this at compile time for their fixed arrays.
  if (keys.size() != values.size()) {
    Logger().critical("fields和values长度不相等");
    std::abort();
  }
  bool first = true;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Zero values are left out entirely, so a reader must treat a missing key as zero. The comma
    // goes before each field after the first one written and never trails. Example: values
    // {0,5,0,2} write only the second and fourth keys, joined by one comma.
    if (values[i] == 0) continue;
    if (!first) w.Put(',');
    first = false;
    w.Put(keys[i]);
    w.PutIntegerField(values[i]);
  }
}

// Wraps the buffer in a TextWriter and returns how many bytes were written.
size_t marshalKeyValues(std::span<char> out, std::span<const std::string_view> keys,
                        std::span<const uint64_t> values) {
  TextWriter w(out);
  marshalKeyValues(w, keys, values);
  return w.Len();
}

namespace detail {

// Adds a comma between groups only when something precedes it and it is not already a comma, so a
// group that wrote nothing does not produce ",,".
void SeparateGroup(TextWriter& w) {
  if (w.Len() > 0 && w.Last() != ',') w.Put(',');
}

// Drops one dangling comma, such as the one Traffic::Put writes after packet= when every other
// Traffic field is zero.
void EndGroups(TextWriter& w) {
  if (w.Last() == ',') w.Unput();
}

// Renders through MarshalTo into a 2048-byte stack buffer and copies exactly the returned length
// into the string.
std::string RenderKV(const Meter& m) {
  char buf[2048];
  return std::string(buf, m.MarshalTo(buf));
}

}  // namespace detail

// Exact, case-sensitive comparison; each array converts to a span of its full length.
std::span<const MeterFieldAnnotation> MeterFieldAnnotations(std::string_view name) {
  if (name == "Traffic") return kTrafficAnnotations;
  if (name == "Latency") return kLatencyAnnotations;
  if (name == "Performance") return kPerformanceAnnotations;
  if (name == "Anomaly") return kAnomalyAnnotations;
  if (name == "FlowLoad") return kFlowLoadAnnotations;
  if (name == "AppMeter") return kAppMeterAnnotations;
  if (name == "UsageMeter") return kUsageMeterAnnotations;
  return {};
}

// ---- Traffic -------------------------------------------------------------------

void Traffic::ConcurrentMerge(const Traffic& o) {
  // Unsigned additions wrap at the field's width: 64 bits here, 32 bits for L7Request through
  // SynackCount.
  PacketTx += o.PacketTx;
  PacketRx += o.PacketRx;
  ByteTx += o.ByteTx;
  ByteRx += o.ByteRx;
  L3ByteTx += o.L3ByteTx;
  L3ByteRx += o.L3ByteRx;
  L4ByteTx += o.L4ByteTx;
  L4ByteRx += o.L4ByteRx;
  NewFlow += o.NewFlow;
  ClosedFlow += o.ClosedFlow;
  L7Request += o.L7Request;
  L7Response += o.L7Response;
  SynCount += o.SynCount;
  SynackCount += o.SynackCount;
  // The direction score is not additive: merging 3 with 7 keeps 7.
  DirectionScore = detail::MaxOf(DirectionScore, o.DirectionScore);
}

// Only the four transmit/receive pairs swap; flow counts, L7 counts, SYN counts and the direction
// score stay as they are.
void Traffic::Reverse() {
  std::swap(PacketTx, PacketRx);
  std::swap(ByteTx, ByteRx);
  std::swap(L3ByteTx, L3ByteRx);
  std::swap(L4ByteTx, L4ByteRx);
}

void Traffic::Put(TextWriter& w) const {
  // Keys carry their own '=' and sit in the same order as the values; byte= is a total computed
  // here with no member behind it.
  static constexpr std::string_view keys[] = {
      "packet_tx=",  "packet_rx=",   "byte_tx=",    "byte_rx=",     "byte=",      "l3_byte_tx=",
      "l3_byte_rx=", "l4_byte_tx=",  "l4_byte_rx=", "new_flow=",    "closed_flow=", "l7_request=",
      "l7_response=", "syn_count=", "synack_count=", "direction_score="};
  const uint64_t values[] = {PacketTx, PacketRx, ByteTx, ByteRx, ByteTx + ByteRx, L3ByteTx, L3ByteRx,
                             L4ByteTx, L4ByteRx, NewFlow, ClosedFlow, L7Request, L7Response, SynCount,
                             SynackCount, DirectionScore};
  static_assert(std::size(keys) == std::size(values));
  // packet= is written unconditionally, even when zero, ahead of the zero-skipping fields, so
  // Traffic text is never empty.
  w.Put("packet=");
  w.PutIntegerField(PacketTx + PacketRx);
  // This comma is also unconditional; if every remaining value is zero it ends the output, and
  // EndGroups removes it.
  w.Put(',');
  marshalKeyValues(w, keys, values);
  detail::EndGroups(w);
}

size_t Traffic::MarshalTo(std::span<char> out) const { return detail::MarshalGroup(*this, out); }

// Seventeen values matching TrafficColumns. The uint32 counters are widened to match their UInt64
// columns, and DirectionScore stays 8 bits for its UInt8 column. The packet and byte totals are
// computed here, not stored.
void Traffic::WriteBlock(ckdb::Block& b) const {
  b.Write(PacketTx, PacketRx, PacketTx + PacketRx, ByteTx, ByteRx, ByteTx + ByteRx, L3ByteTx, L3ByteRx, L4ByteTx,
          L4ByteRx, NewFlow, ClosedFlow, uint64_t(L7Request), uint64_t(L7Response), uint64_t(SynCount),
          uint64_t(SynackCount), DirectionScore);
}

// Column order must stay identical to Traffic::WriteBlock, so adding a member means editing both.
std::vector<ckdb::ColumnPtr> TrafficColumns() {
  return detail::Columns({{"packet_tx", ColumnType::UInt64}, {"packet_rx", ColumnType::UInt64},
                  {"packet", ColumnType::UInt64}, {"byte_tx", ColumnType::UInt64},
                  {"byte_rx", ColumnType::UInt64}, {"byte", ColumnType::UInt64},
                  {"l3_byte_tx", ColumnType::UInt64}, {"l3_byte_rx", ColumnType::UInt64},
                  {"l4_byte_tx", ColumnType::UInt64}, {"l4_byte_rx", ColumnType::UInt64},
                  {"new_flow", ColumnType::UInt64}, {"closed_flow", ColumnType::UInt64},
                  {"l7_request", ColumnType::UInt64}, {"l7_response", ColumnType::UInt64},
                  {"syn_count", ColumnType::UInt64}, {"synack_count", ColumnType::UInt64},
                  {"direction_score", ColumnType::UInt8}});
}

// ---- Latency -------------------------------------------------------------------

void Latency::ConcurrentMerge(const Latency& o) {
  // Maxima keep the larger value while sums and counts add, so sum divided by count still gives
  // the combined mean. Example: sums 30 and 50 with counts 3 and 2 merge to 80 over 5, a mean of
  // 16.
  RTTMax = detail::MaxOf(RTTMax, o.RTTMax);
  RTTClientMax = detail::MaxOf(RTTClientMax, o.RTTClientMax);
  RTTServerMax = detail::MaxOf(RTTServerMax, o.RTTServerMax);
  SRTMax = detail::MaxOf(SRTMax, o.SRTMax);
  ARTMax = detail::MaxOf(ARTMax, o.ARTMax);
  RRTMax = detail::MaxOf(RRTMax, o.RRTMax);
  CITMax = detail::MaxOf(CITMax, o.CITMax);
  RTTSum += o.RTTSum;
  RTTClientSum += o.RTTClientSum;
  RTTServerSum += o.RTTServerSum;
  SRTSum += o.SRTSum;
  ARTSum += o.ARTSum;
  RRTSum += o.RRTSum;
  CITSum += o.CITSum;
  RTTCount += o.RTTCount;
  RTTClientCount += o.RTTClientCount;
  RTTServerCount += o.RTTServerCount;
  SRTCount += o.SRTCount;
  ARTCount += o.ARTCount;
  RRTCount += o.RRTCount;
  CITCount += o.CITCount;
}

// Text order is sums, counts, maxima, the same as the row and not the member order.
void Latency::Put(TextWriter& w) const {
  static constexpr std::string_view keys[] = {
      "rtt_sum=",   "rtt_client_sum=",   "rtt_server_sum=",   "srt_sum=",   "art_sum=",   "rrt_sum=",   "cit_sum=",
      "rtt_count=", "rtt_client_count=", "rtt_server_count=", "srt_count=", "art_count=", "rrt_count=", "cit_count=",
      "rtt_max=",   "rtt_client_max=",   "rtt_server_max=",   "srt_max=",   "art_max=",   "rrt_max=",   "cit_max="};
  const uint64_t values[] = {RTTSum,   RTTClientSum,   RTTServerSum,   SRTSum,   ARTSum,   RRTSum,   CITSum,
                             RTTCount, RTTClientCount, RTTServerCount, SRTCount, ARTCount, RRTCount, CITCount,
                             RTTMax,   RTTClientMax,   RTTServerMax,   SRTMax,   ARTMax,   RRTMax,   CITMax};
  static_assert(std::size(keys) == std::size(values));
  marshalKeyValues(w, keys, values);
}

size_t Latency::MarshalTo(std::span<char> out) const { return detail::MarshalGroup(*this, out); }

// Sums are sent as doubles for the Float64 columns, counts are widened for the UInt64 columns, and
// maxima stay uint32.
void Latency::WriteBlock(ckdb::Block& b) const {
  b.Write(double(RTTSum), double(RTTClientSum), double(RTTServerSum), double(SRTSum), double(ARTSum),
          double(RRTSum), double(CITSum), uint64_t(RTTCount), uint64_t(RTTClientCount), uint64_t(RTTServerCount),
          uint64_t(SRTCount), uint64_t(ARTCount), uint64_t(RRTCount), uint64_t(CITCount), RTTMax, RTTClientMax,
          RTTServerMax, SRTMax, ARTMax, RRTMax, CITMax);
}

std::vector<ckdb::ColumnPtr> LatencyColumns() {
  std::vector<ckdb::ColumnPtr> out;
  // Builds 21 columns as three runs of seven: every kind with _sum, then every kind with _count,
  // then every kind with _max. Example: rrt is sixth in each run, at positions 5, 12 and 19,
  // matching LATENCY_RRT = 5 within a run.
  static constexpr const char* kinds[] = {"rtt", "rtt_client", "rtt_server", "srt", "art", "rrt", "cit"};
  for (auto [suffix, type] : {std::pair{"_sum", ColumnType::Float64}, std::pair{"_count", ColumnType::UInt64},
                              std::pair{"_max", ColumnType::UInt32}}) {
    for (const char* k : kinds) out.push_back(ckdb::NewColumn(std::string(k) + suffix, type));
  }
  return out;
}

// ---- Performance ---------------------------------------------------------------

void Performance::ConcurrentMerge(const Performance& o) {
  // Plain additions; Performance has no maxima and no stored derived fields.
  RetransTx += o.RetransTx;
  RetransRx += o.RetransRx;
  ZeroWinTx += o.ZeroWinTx;
  ZeroWinRx += o.ZeroWinRx;
  RetransSyn += o.RetransSyn;
  RetransSynack += o.RetransSynack;
}

void Performance::Put(TextWriter& w) const {
  // retrans= and zero_win= are totals computed on each write, not stored.
  static constexpr std::string_view keys[] = {"retrans_tx=",  "retrans_rx=",  "retrans=",     "zero_win_tx=",
                                              "zero_win_rx=", "zero_win=",    "retrans_syn=", "retrans_synack="};
  const uint64_t values[] = {RetransTx, RetransRx, RetransTx + RetransRx, ZeroWinTx, ZeroWinRx,
                             ZeroWinTx + ZeroWinRx, RetransSyn, RetransSynack};
  static_assert(std::size(keys) == std::size(values));
  marshalKeyValues(w, keys, values);
}

size_t Performance::MarshalTo(std::span<char> out) const { return detail::MarshalGroup(*this, out); }

void Performance::WriteBlock(ckdb::Block& b) const {
  b.Write(RetransTx, RetransRx, RetransTx + RetransRx, ZeroWinTx, ZeroWinRx, ZeroWinTx + ZeroWinRx,
          uint64_t(RetransSyn), uint64_t(RetransSynack));
}

std::vector<ckdb::ColumnPtr> PerformanceColumns() {
  return detail::Columns({{"retrans_tx", ColumnType::UInt64}, {"retrans_rx", ColumnType::UInt64},
                  {"retrans", ColumnType::UInt64}, {"zero_win_tx", ColumnType::UInt64},
                  {"zero_win_rx", ColumnType::UInt64}, {"zero_win", ColumnType::UInt64},
                  {"retrans_syn", ColumnType::UInt64}, {"retrans_synack", ColumnType::UInt64}});
}

// ---- Anomaly -------------------------------------------------------------------

void Anomaly::ComputeDerived() {
  // Example: port reuse 1, ACK miss 2 and other resets 0 give ClientEstablishFail 3.
  ClientEstablishFail = ClientSourcePortReuse + ClientAckMiss + ClientEstablishReset;
  ServerEstablishFail = ServerQueueLack + ServerReset + ServerSynMiss + ServerEstablishReset;
  TCPEstablishFail = ServerEstablishFail + ClientEstablishFail;
  // ServerQueueLack, ClientRstFlow and ServerRstFlow each feed more than one derived total, so the
  // totals overlap and must not be added together.
  TCPTransferFail = ServerRstFlow + ClientRstFlow + ServerQueueLack + TCPTimeout;
  TCPRstFail = ServerEstablishReset + ClientEstablishReset + ServerReset + ClientRstFlow + ServerRstFlow;
}

// Only the raw counters are added. The derived ones are rebuilt from the merged raw counters at
// the end, so the other operand's derived values are never used.
void Anomaly::ConcurrentMerge(const Anomaly& o) {
  ClientRstFlow += o.ClientRstFlow;
  ServerRstFlow += o.ServerRstFlow;
  ServerSynMiss += o.ServerSynMiss;
  ClientAckMiss += o.ClientAckMiss;
  ClientHalfCloseFlow += o.ClientHalfCloseFlow;
  ServerHalfCloseFlow += o.ServerHalfCloseFlow;
  ClientSourcePortReuse += o.ClientSourcePortReuse;
  ClientEstablishReset += o.ClientEstablishReset;
  ServerReset += o.ServerReset;
  ServerQueueLack += o.ServerQueueLack;
  ServerEstablishReset += o.ServerEstablishReset;
  TCPTimeout += o.TCPTimeout;
  L7ClientError += o.L7ClientError;
  L7ServerError += o.L7ServerError;
  L7Timeout += o.L7Timeout;
  ComputeDerived();
}

void Anomaly::Put(TextWriter& w) const {
  static constexpr std::string_view keys[] = {
      "client_rst_flow=",          "server_rst_flow=",      "server_syn_miss=",         "client_ack_miss=",
      "client_half_close_flow=",   "server_half_close_flow=", "client_source_port_reuse=", "server_reset=",
      "server_queue_lack=",        "client_establish_other_rst=", "server_establish_other_rst=", "tcp_timeout=",
      "client_establish_fail=",    "server_establish_fail=", "tcp_establish_fail=",      "l7_client_error=",
      "l7_server_error=",          "l7_timeout=",           "l7_error="};
  // The establishment failures from the counters as they are now.
  const uint64_t e1 = ClientSourcePortReuse + ClientAckMiss + ClientEstablishReset;
  // Computed from the raw counters rather than read from the stored derived fields, so the text is
  // right even if ComputeDerived has not run. The transfer and reset failure totals are not
  // written as text.
  const uint64_t e2 = ServerReset + ServerSynMiss + ServerQueueLack + ServerEstablishReset;
  // l7_error is truncated to 32 bits before widening, the same value WriteBlock sends to its
  // UInt32 column.
  const uint64_t values[] = {ClientRstFlow, ServerRstFlow, ServerSynMiss, ClientAckMiss, ClientHalfCloseFlow,
                             ServerHalfCloseFlow, ClientSourcePortReuse, ServerReset, ServerQueueLack,
                             ClientEstablishReset, ServerEstablishReset, TCPTimeout, e1, e2, e1 + e2,
                             L7ClientError, L7ServerError, L7Timeout, uint32_t(L7ClientError + L7ServerError)};
  static_assert(std::size(keys) == std::size(values));
  marshalKeyValues(w, keys, values);
}

size_t Anomaly::MarshalTo(std::span<char> out) const { return detail::MarshalGroup(*this, out); }

// Unlike Put, this writes the stored derived fields, so they must be current: call ComputeDerived
// after any direct change to the raw counters. l7_error wraps at 32 bits.
void Anomaly::WriteBlock(ckdb::Block& b) const {
  b.Write(ClientRstFlow, ServerRstFlow, ServerSynMiss, ClientAckMiss, ClientHalfCloseFlow, ServerHalfCloseFlow,
          ClientSourcePortReuse, ServerReset, ServerQueueLack, ClientEstablishReset, ServerEstablishReset,
          TCPTimeout, ClientEstablishFail, ServerEstablishFail, TCPEstablishFail, TCPTransferFail, TCPRstFail,
          L7ClientError, L7ServerError, L7Timeout, uint32_t(L7ClientError + L7ServerError));
}

// Seventeen UInt64 columns then four UInt32, in the same order as Anomaly::WriteBlock.
std::vector<ckdb::ColumnPtr> AnomalyColumns() {
  std::vector<ckdb::ColumnPtr> out;
  for (const char* n :
       {"client_rst_flow", "server_rst_flow", "server_syn_miss", "client_ack_miss", "client_half_close_flow",
        "server_half_close_flow", "client_source_port_reuse", "server_reset", "server_queue_lack",
        "client_establish_other_rst", "server_establish_other_rst", "tcp_timeout", "client_establish_fail",
        "server_establish_fail", "tcp_establish_fail", "tcp_transfer_fail", "tcp_rst_fail"}) {
    out.push_back(ckdb::NewColumn(n, ColumnType::UInt64));
  }
  for (const char* n : {"l7_client_error", "l7_server_error", "l7_timeout", "l7_error"}) {
    out.push_back(ckdb::NewColumn(n, ColumnType::UInt32));
  }
  return out;
}

// ---- FlowLoad ------------------------------------------------------------------

void FlowLoad::Put(TextWriter& w) const {
  // Load is left out of the text when zero, like any other field.
  static constexpr std::string_view keys[] = {"flow_load="};
  const uint64_t values[] = {Load};
  marshalKeyValues(w, keys, values);
}

size_t FlowLoad::MarshalTo(std::span<char> out) const { return detail::MarshalGroup(*this, out); }

// The single value for the flow_load column.
void FlowLoad::WriteBlock(ckdb::Block& b) const { b.Write(Load); }

std::vector<ckdb::ColumnPtr> FlowLoadColumns() { return detail::Columns({{"flow_load", ColumnType::UInt64}}); }

// ---- FlowMeter -----------------------------------------------------------------

void FlowMeter::ConcurrentMerge(const Meter& other) {
  // Exactly a flow meter: a document that carries one is not one.
  if (typeid(other) != typeid(FlowMeter)) return;
  // The downcast rests on the type check above; any other meter type returns without merging and
  // without an error.
  const auto& o = static_cast<const FlowMeter&>(other);
  Traffic::ConcurrentMerge(o);
  Latency::ConcurrentMerge(o);
  Performance::ConcurrentMerge(o);
  // Anomaly's merge also rebuilds its derived failure counters.
  Anomaly::ConcurrentMerge(o);
  FlowLoad::ConcurrentMerge(o);
}

// Same type guard as ConcurrentMerge; each group's SequentialMerge forwards to its
// ConcurrentMerge, so both merges give the same result.
void FlowMeter::SequentialMerge(const Meter& other) {
  if (typeid(other) != typeid(FlowMeter)) return;
  const auto& o = static_cast<const FlowMeter&>(other);
  Traffic::SequentialMerge(o);
  Latency::SequentialMerge(o);
  Performance::SequentialMerge(o);
  Anomaly::SequentialMerge(o);
  FlowLoad::SequentialMerge(o);
}

// Only Traffic has anything to swap; the other four Reverse calls are empty.
void FlowMeter::Reverse() {
  Traffic::Reverse();
  Latency::Reverse();
  Performance::Reverse();
  Anomaly::Reverse();
  FlowLoad::Reverse();
}

size_t FlowMeter::MarshalTo(std::span<char> out) const {
  // The template list fixes the group order of the text, the same order WriteBlock uses.
  return detail::MarshalGroups<Traffic, Latency, Performance, Anomaly, FlowLoad>(*this, out);
}

std::string FlowMeter::ToKVString() const { return detail::RenderKV(*this); }

void FlowMeter::WriteBlock(ckdb::Block& b) const {
  // Appends 17 + 21 + 8 + 21 + 1 = 68 values in group order.
  detail::WriteGroups<Traffic, Latency, Performance, Anomaly, FlowLoad>(*this, b);
}

// Concatenates in the same group order as WriteBlock, giving 68 columns; reordering either one
// breaks the mapping from row values to columns.
std::vector<ckdb::ColumnPtr> FlowMeterColumns() {
  auto out = TrafficColumns();
  append(out, LatencyColumns());
  append(out, PerformanceColumns());
  append(out, AnomalyColumns());
  append(out, FlowLoadColumns());
  return out;
}

bool FlowMeter::operator==(const FlowMeter& o) const {
  // Each cast selects one base group and uses its defaulted member-wise ==, so the stored derived
  // Anomaly fields are compared too; the Meter base is not compared.
  return static_cast<const Traffic&>(*this) == o && static_cast<const Latency&>(*this) == o &&
         static_cast<const Performance&>(*this) == o && static_cast<const Anomaly&>(*this) == o &&
         static_cast<const FlowLoad&>(*this) == o;
}

// Clone, ToReversed and Release all pass FlowMeterPool, so a meter goes back to the pool it was
// taken from.
FlowMeter* FlowMeter::Clone() const { return detail::ClonePooled(*this, FlowMeterPool()); }

Meter* FlowMeter::ToReversed() const { return detail::ReversedPooled(*this, FlowMeterPool()); }

void ReleaseFlowMeter(FlowMeter* m) { detail::ReleasePooled(m, FlowMeterPool()); }

void FlowMeter::Release() { ReleaseFlowMeter(this); }

}  // namespace ombrix::flow_metrics
