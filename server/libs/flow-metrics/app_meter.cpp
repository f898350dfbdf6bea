/*
 * Implements the application meter and the usage meter. Both merge with another meter of their own
 * kind and write themselves as comma-separated key=value text and as column block rows. Both clone
 * and release through pools, and the usage meter can also swap directions. AppMeter is made of
 * three groups, traffic, latency and anomaly, each with its own merge, text and block writer, and
 * AppMeter's methods run the three in that order. Block writers and column lists must name the
 * same columns in the same order.
 */
#include "server/libs/flow-metrics/app_meter.h"

#include <typeinfo>

#include "server/libs/ckdb/block.h"
#include "server/libs/ckdb/ckdb.h"
#include "server/libs/flow-metrics/package.h"
#include "server/libs/flow-metrics/meter_util.h"
#include "server/libs/flow-metrics/text_writer.h"

namespace ombrix::flow_metrics {

// ---- application groups ------------------------------------------------------------

void AppTraffic::ConcurrentMerge(const AppTraffic& o) {
  // Counts add; DirectionScore keeps the larger of the two.
  Request += o.Request;
  Response += o.Response;
  DirectionScore = detail::MaxOf(DirectionScore, o.DirectionScore);
}

void AppTraffic::Put(TextWriter& w) const {
  // keys and values are paired by position.
  static constexpr std::string_view keys[] = {"request=", "response=", "direction_score="};
  const uint64_t values[] = {Request, Response, DirectionScore};
  marshalKeyValues(w, keys, values);
}

size_t AppTraffic::MarshalTo(std::span<char> out) const { return detail::MarshalGroup(*this, out); }
// The order matches the request, response and direction_score columns.
void AppTraffic::WriteBlock(ckdb::Block& b) const { b.Write(Request, Response, DirectionScore); }

void AppLatency::ConcurrentMerge(const AppLatency& o) {
  RRTMax = detail::MaxOf(RRTMax, o.RRTMax);
  RRTSum += o.RRTSum;
  RRTCount += o.RRTCount;
}

void AppLatency::Put(TextWriter& w) const {
  // The text order is sum, count, max, unlike the block and column order of max, sum, count.
  static constexpr std::string_view keys[] = {"rrt_sum=", "rrt_count=", "rrt_max="};
  const uint64_t values[] = {RRTSum, RRTCount, RRTMax};
  marshalKeyValues(w, keys, values);
}

size_t AppLatency::MarshalTo(std::span<char> out) const { return detail::MarshalGroup(*this, out); }
// RRTSum is written as a double to match its Float64 column.
void AppLatency::WriteBlock(ckdb::Block& b) const { b.Write(RRTMax, double(RRTSum), uint64_t(RRTCount)); }

void AppAnomaly::ConcurrentMerge(const AppAnomaly& o) {
  ClientError += o.ClientError;
  ServerError += o.ServerError;
  Timeout += o.Timeout;
}

void AppAnomaly::Put(TextWriter& w) const {
  static constexpr std::string_view keys[] = {"client_error=", "server_error=", "timeout=", "error="};
  // error is derived, not stored: client plus server errors, cut to 32 bits. Example: 3 client and
  // 4 server errors print error=7.
  const uint64_t values[] = {ClientError, ServerError, Timeout, uint32_t(ClientError + ServerError)};
  marshalKeyValues(w, keys, values);
}

size_t AppAnomaly::MarshalTo(std::span<char> out) const { return detail::MarshalGroup(*this, out); }
void AppAnomaly::WriteBlock(ckdb::Block& b) const {
  b.Write(uint64_t(ClientError), uint64_t(ServerError), uint64_t(Timeout), uint64_t(uint32_t(ClientError + ServerError)));
}

// ---- AppMeter ----------------------------------------------------------------------

void AppMeter::ConcurrentMerge(const Meter& other) {
  // Only an exact AppMeter is merged; a meter of any other dynamic type, a subclass included, is
  // ignored.
  if (typeid(other) != typeid(AppMeter)) return;
  const auto& o = static_cast<const AppMeter&>(other);
  AppTraffic::ConcurrentMerge(o);
  AppLatency::ConcurrentMerge(o);
  AppAnomaly::ConcurrentMerge(o);
}

size_t AppMeter::MarshalTo(std::span<char> out) const {
  return detail::MarshalGroups<AppTraffic, AppLatency, AppAnomaly>(*this, out);
}

std::string AppMeter::ToKVString() const { return detail::RenderKV(*this); }

void AppMeter::WriteBlock(ckdb::Block& b) const { detail::WriteGroups<AppTraffic, AppLatency, AppAnomaly>(*this, b); }

// Equal when each of the three groups compares equal.
bool AppMeter::operator==(const AppMeter& o) const {
  return static_cast<const AppTraffic&>(*this) == o && static_cast<const AppLatency&>(*this) == o &&
         static_cast<const AppAnomaly&>(*this) == o;
}

// The copy comes from AppMeterPool and goes back there through Release.
AppMeter* AppMeter::Clone() const { return detail::ClonePooled(*this, AppMeterPool()); }

void ReleaseAppMeter(AppMeter* m) { detail::ReleasePooled(m, AppMeterPool()); }

void AppMeter::Release() { ReleaseAppMeter(this); }

std::vector<ckdb::ColumnPtr> AppMeterColumns() {
  using ckdb::ColumnType;
  // Ten columns in group order, traffic, latency, anomaly, matching the block writers above.
  return detail::Columns({{"request", ColumnType::UInt32}, {"response", ColumnType::UInt32},
                  {"direction_score", ColumnType::UInt8}, {"rrt_max", ColumnType::UInt32},
                  {"rrt_sum", ColumnType::Float64}, {"rrt_count", ColumnType::UInt64},
                  {"client_error", ColumnType::UInt64}, {"server_error", ColumnType::UInt64},
                  {"timeout", ColumnType::UInt64}, {"error", ColumnType::UInt64}});
}

// ---- UsageMeter --------------------------------------------------------------------

void UsageMeter::Merge(const UsageMeter& o) {
  // Plain sums; the packet and byte totals are not stored but derived when written.
  PacketTx += o.PacketTx;
  PacketRx += o.PacketRx;
  ByteTx += o.ByteTx;
  ByteRx += o.ByteRx;
  L3ByteTx += o.L3ByteTx;
  L3ByteRx += o.L3ByteRx;
  L4ByteTx += o.L4ByteTx;
  L4ByteRx += o.L4ByteRx;
}

void UsageMeter::ConcurrentMerge(const Meter& other) {
  if (typeid(other) != typeid(UsageMeter)) return;
  Merge(static_cast<const UsageMeter&>(other));
}

// Swaps each transmit and receive pair, so the same traffic is seen from the other side.
void UsageMeter::Reverse() {
  std::swap(PacketTx, PacketRx);
  std::swap(ByteTx, ByteRx);
  std::swap(L3ByteTx, L3ByteRx);
  std::swap(L4ByteTx, L4ByteRx);
}

size_t UsageMeter::MarshalTo(std::span<char> out) const {
  TextWriter w(out);
  // packet and byte are sums derived on output; the L3 and L4 byte counts get no total.
  const std::pair<std::string_view, uint64_t> fields[] = {
      {"packet_tx=", PacketTx},    {"packet_rx=", PacketRx},    {"packet=", PacketTx + PacketRx},
      {"byte_tx=", ByteTx},        {"byte_rx=", ByteRx},        {"byte=", ByteTx + ByteRx},
      {"l3_byte_tx=", L3ByteTx},   {"l3_byte_rx=", L3ByteRx},   {"l4_byte_tx=", L4ByteTx},
      {"l4_byte_rx=", L4ByteRx}};
  for (size_t i = 0; i < std::size(fields); ++i) {
    // A comma goes before every field but the first: packet_tx=3,packet_rx=4,packet=7,...
    if (i > 0) w.Put(',');
    w.Put(fields[i].first);
    w.PutIntegerField(fields[i].second);
  }
  return w.Len();
}

std::string UsageMeter::ToKVString() const { return detail::RenderKV(*this); }

void UsageMeter::WriteBlock(ckdb::Block& b) const {
  // The same ten values in the same order as UsageMeterColumns.
  b.Write(PacketTx, PacketRx, PacketTx + PacketRx, ByteTx, ByteRx, ByteTx + ByteRx, L3ByteTx, L3ByteRx, L4ByteTx,
          L4ByteRx);
}

UsageMeter* UsageMeter::Clone() const { return detail::ClonePooled(*this, UsageMeterPool()); }

// A pooled copy for the other direction; this meter is const and stays as it is.
Meter* UsageMeter::ToReversed() const { return detail::ReversedPooled(*this, UsageMeterPool()); }

void ReleaseUsageMeter(UsageMeter* m) { detail::ReleasePooled(m, UsageMeterPool()); }

void UsageMeter::Release() { ReleaseUsageMeter(this); }

std::vector<ckdb::ColumnPtr> UsageMeterColumns() {
  std::vector<ckdb::ColumnPtr> out;
  // All ten columns are UInt64, the derived packet and byte totals included.
  for (const char* n : {"packet_tx", "packet_rx", "packet", "byte_tx", "byte_rx", "byte", "l3_byte_tx",
                        "l3_byte_rx", "l4_byte_tx", "l4_byte_rx"}) {
    out.push_back(ckdb::NewColumn(n, ckdb::ColumnType::UInt64));
  }
  return out;
}

}  // namespace ombrix::flow_metrics
