// The application meter (request, latency and error groups) and the usage
// meter (packets and bytes both ways).
//
// Interface
//   AppTraffic, AppLatency, AppAnomaly   groups with merges, text and row.
//   AppMeter     id 5, "vtap_app"; nothing to reverse.
//   UsageMeter   id 4, "vtap_acl"; Reverse exchanges transmit and receive;
//                its text writes every field, zeros too.
//   *Columns     the receiving table's columns, in row order.
//   WriteToPB, ReadFromPB   to and from the "metric.proto" messages of the
//       same names (the direction score read as its low 8 bits).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "server/libs/flow-metrics/meter.h"

namespace ombrix::flow_metrics {

enum : unsigned { APPLATENCY_RRT_MAX, APPLATENCY_RRT_SUM, APPLATENCY_RRT_COUNT };
enum : unsigned { APPANOMALY_CLIENT_ERROR, APPANOMALY_SERVER_ERROR, APPANOMALY_TIMEOUT, APPANOMALY_ERROR };
enum : unsigned {
  USAGE_PACKET_TX, USAGE_PACKET_RX, USAGE_PACKET, USAGE_BYTE_TX, USAGE_BYTE_RX, USAGE_BYTE,
  USAGE_L3_BYTE_TX, USAGE_L3_BYTE_RX, USAGE_L4_BYTE_TX, USAGE_L4_BYTE_RX,
};

struct AppTraffic {
  uint32_t Request = 0, Response = 0;
  uint8_t DirectionScore = 0;  // 32 bits in the message: read as the low 8

  void ConcurrentMerge(const AppTraffic& o);
  void SequentialMerge(const AppTraffic& o) { ConcurrentMerge(o); }
  void Reverse() {}
  size_t MarshalTo(std::span<char> out) const;
  void Put(TextWriter& w) const;
  void WriteBlock(ckdb::Block& b) const;  // 3 values
  void WriteToPB(pb::AppTraffic& m) const;
  void ReadFromPB(const pb::AppTraffic& m);
  bool operator==(const AppTraffic&) const = default;
};

struct AppLatency {
  uint32_t RRTMax = 0;
  uint64_t RRTSum = 0;
  uint32_t RRTCount = 0;

  void ConcurrentMerge(const AppLatency& o);
  void SequentialMerge(const AppLatency& o) { ConcurrentMerge(o); }
  void Reverse() {}
  size_t MarshalTo(std::span<char> out) const;
  void Put(TextWriter& w) const;
  void WriteBlock(ckdb::Block& b) const;  // 3 values
  void WriteToPB(pb::AppLatency& m) const;
  void ReadFromPB(const pb::AppLatency& m);
  bool operator==(const AppLatency&) const = default;
};

struct AppAnomaly {
  uint32_t ClientError = 0, ServerError = 0, Timeout = 0;

  void ConcurrentMerge(const AppAnomaly& o);
  void SequentialMerge(const AppAnomaly& o) { ConcurrentMerge(o); }
  void Reverse() {}
  size_t MarshalTo(std::span<char> out) const;
  void Put(TextWriter& w) const;
  void WriteBlock(ckdb::Block& b) const;  // 4 values
  void WriteToPB(pb::AppAnomaly& m) const;
  void ReadFromPB(const pb::AppAnomaly& m);
  bool operator==(const AppAnomaly&) const = default;
};

class AppMeter final : public AppTraffic, public AppLatency, public AppAnomaly, public Meter {
 public:
  void ConcurrentMerge(const Meter& other) override;
  void SequentialMerge(const Meter& other) override { ConcurrentMerge(other); }
  uint8_t ID() const override { return APP_ID; }
  std::string_view Name() const override { return MeterVTAPNames[APP_ID]; }
  std::string_view VTAPName() const override { return MeterVTAPNames[APP_ID]; }
  uint64_t SortKey() const override { return RRTSum; }
  void Reverse() override {}
  size_t MarshalTo(std::span<char> out) const override;
  std::string ToKVString() const override;
  void WriteBlock(ckdb::Block& b) const override;  // 10 values
  void Release() override;
  Meter* ToReversed() const override { return Clone(); }
  AppMeter* Clone() const;
  // Makes each absent group message and fills all three, zeros too.
  void WriteToPB(pb::AppMeter& m) const;
  // An absent group message reads as all zero.
  void ReadFromPB(const pb::AppMeter& m);

  bool operator==(const AppMeter& o) const;
};

class UsageMeter final : public Meter {
 public:
  uint64_t PacketTx = 0, PacketRx = 0, ByteTx = 0, ByteRx = 0, L3ByteTx = 0, L3ByteRx = 0, L4ByteTx = 0,
           L4ByteRx = 0;

  // Adds the other meter's eight counters.
  void Merge(const UsageMeter& o);
  void ConcurrentMerge(const Meter& other) override;
  void SequentialMerge(const Meter& other) override { ConcurrentMerge(other); }
  uint8_t ID() const override { return ACL_ID; }
  std::string_view Name() const override { return MeterVTAPNames[ACL_ID]; }
  std::string_view VTAPName() const override { return MeterVTAPNames[ACL_ID]; }
  uint64_t SortKey() const override { return ByteTx + ByteRx; }
  void Reverse() override;
  size_t MarshalTo(std::span<char> out) const override;
  std::string ToKVString() const override;
  void WriteBlock(ckdb::Block& b) const override;  // 10 values
  void Release() override;
  Meter* ToReversed() const override;
  UsageMeter* Clone() const;
  // The eight counters one to one.
  void WriteToPB(pb::UsageMeter& m) const;
  void ReadFromPB(const pb::UsageMeter& m);

  bool operator==(const UsageMeter& o) const {
    return PacketTx == o.PacketTx && PacketRx == o.PacketRx && ByteTx == o.ByteTx && ByteRx == o.ByteRx &&
           L3ByteTx == o.L3ByteTx && L3ByteRx == o.L3ByteRx && L4ByteTx == o.L4ByteTx && L4ByteRx == o.L4ByteRx;
  }
};

void ReleaseAppMeter(AppMeter* m);
void ReleaseUsageMeter(UsageMeter* m);

std::vector<ckdb::ColumnPtr> AppMeterColumns();
std::vector<ckdb::ColumnPtr> UsageMeterColumns();

}  // namespace ombrix::flow_metrics
