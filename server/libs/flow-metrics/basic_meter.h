// The five groups of the network flow meter and the flow meter itself.
//
// Interface
//   Traffic, Latency, Performance, Anomaly, FlowLoad   plain records, each
//       with its merges (sums wrap at the field's width, maxima and the
//       direction score keep the larger), Reverse (only Traffic exchanges
//       transmit and receive), line-protocol fields and row values.
//   Anomaly's five failure counters are derived from the raw counters;
//       they are computed again after every merge, so a merged row never
//       under-counts.
//   FlowMeter      the five groups; the Meter interface; pooled, no count.
//   WriteToPB, ReadFromPB   to and from the "metric.proto" messages of the
//       same names, field by field.
//   *Columns       the receiving table's columns, in row order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "server/libs/flow-metrics/meter.h"

namespace ombrix::flow_metrics {

// Positions of the values among those a group's WriteBlock appends.
enum : unsigned {
  TRAFFIC_PACKET_TX, TRAFFIC_PACKET_RX, TRAFFIC_PACKET, TRAFFIC_BYTE_TX, TRAFFIC_BYTE_RX, TRAFFIC_BYTE,
  TRAFFIC_L3_BYTE_TX, TRAFFIC_L3_BYTE_RX, TRAFFIC_L4_BYTE_TX, TRAFFIC_L4_BYTE_RX, TRAFFIC_NEW_FLOW,
  TRAFFIC_CLOSED_FLOW, TRAFFIC_L7_REQUEST, TRAFFIC_L7_RESPONSE, TRAFFIC_SYN_COUNT, TRAFFIC_SYNACK_COUNT,
};
enum : unsigned { LATENCY_RTT, LATENCY_RTT_CLIENT, LATENCY_RTT_SERVER, LATENCY_SRT, LATENCY_ART, LATENCY_RRT, LATENCY_CIT };
enum : unsigned {
  PERF_RETRANS_TX, PERF_RETRANS_RX, PERF_RETRANS, PERF_ZERO_WIN_TX, PERF_ZERO_WIN_RX, PERF_ZERO_WIN,
  PERF_RETRANS_SYN, PERF_RETRANS_SYNACK,
};
enum : unsigned {
  ANOMALY_CLIENT_RST_FLOW, ANOMALY_SERVER_RST_FLOW, ANOMALY_SERVER_SYN_MISS, ANOMALY_CLIENT_ACK_MISS,
  ANOMALY_CLIENT_HALF_CLOSE_FLOW, ANOMALY_SERVER_HALF_CLOSE_FLOW, ANOMALY_CLIENT_SOURCE_PORT_REUSE,
  ANOMALY_SERVER_RESET, ANOMALY_SERVER_QUEUE_LACK, ANOMALY_CLIENT_ESTABLISH_OTHER_RST,
  ANOMALY_SERVER_ESTABLISH_OTHER_RST, ANOMALY_TCP_TIMEOUT, ANOMALY_CLIENT_ESTABLISH_FAIL,
  ANOMALY_SERVER_ESTABLISH_FAIL, ANOMALY_TCP_ESTABLISH_FAIL, ANOMALY_TRANSFER_FAIL, ANOMALY_RST_FAIL,
};
enum : unsigned { ANOMALY_L7_CLIENT_ERROR, ANOMALY_L7_SERVER_ERROR, ANOMALY_L7_TIMEOUT, ANOMALY_L7_ERROR };
enum : unsigned { FLOW_LOAD };

struct Traffic {
  uint64_t PacketTx = 0, PacketRx = 0, ByteTx = 0, ByteRx = 0, L3ByteTx = 0, L3ByteRx = 0, L4ByteTx = 0,
           L4ByteRx = 0, NewFlow = 0, ClosedFlow = 0;
  uint32_t L7Request = 0, L7Response = 0, SynCount = 0, SynackCount = 0;
  uint8_t DirectionScore = 0;  // 32 bits in the message: read as the low 8

  void ConcurrentMerge(const Traffic& o);
  void SequentialMerge(const Traffic& o) { ConcurrentMerge(o); }
  void Reverse();
  // "packet=<tx+rx>i" always, then the non-zero fields.
  size_t MarshalTo(std::span<char> out) const;
  void Put(TextWriter& w) const;
  void WriteBlock(ckdb::Block& b) const;  // 17 values
  void WriteToPB(pb::Traffic& m) const;
  void ReadFromPB(const pb::Traffic& m);
  bool operator==(const Traffic&) const = default;
};

struct Latency {
  uint32_t RTTMax = 0, RTTClientMax = 0, RTTServerMax = 0, SRTMax = 0, ARTMax = 0, RRTMax = 0, CITMax = 0;
  uint64_t RTTSum = 0, RTTClientSum = 0, RTTServerSum = 0, SRTSum = 0, ARTSum = 0, RRTSum = 0, CITSum = 0;
  uint32_t RTTCount = 0, RTTClientCount = 0, RTTServerCount = 0, SRTCount = 0, ARTCount = 0, RRTCount = 0,
           CITCount = 0;

  void ConcurrentMerge(const Latency& o);
  void SequentialMerge(const Latency& o) { ConcurrentMerge(o); }
  void Reverse() {}
  size_t MarshalTo(std::span<char> out) const;
  void Put(TextWriter& w) const;
  void WriteBlock(ckdb::Block& b) const;  // 21 values: sums, counts, maxima
  void WriteToPB(pb::Latency& m) const;
  void ReadFromPB(const pb::Latency& m);
  bool operator==(const Latency&) const = default;
};

struct Performance {
  uint64_t RetransTx = 0, RetransRx = 0, ZeroWinTx = 0, ZeroWinRx = 0;
  uint32_t RetransSyn = 0, RetransSynack = 0;

  void ConcurrentMerge(const Performance& o);
  void SequentialMerge(const Performance& o) { ConcurrentMerge(o); }
  void Reverse() {}
  size_t MarshalTo(std::span<char> out) const;
  void Put(TextWriter& w) const;
  void WriteBlock(ckdb::Block& b) const;  // 8 values
  void WriteToPB(pb::Performance& m) const;
  void ReadFromPB(const pb::Performance& m);
  bool operator==(const Performance&) const = default;
};

struct Anomaly {
  uint64_t ClientRstFlow = 0, ServerRstFlow = 0, ServerSynMiss = 0, ClientAckMiss = 0, ClientHalfCloseFlow = 0,
           ServerHalfCloseFlow = 0, ClientSourcePortReuse = 0, ClientEstablishReset = 0, ServerReset = 0,
           ServerQueueLack = 0, ServerEstablishReset = 0, TCPTimeout = 0;
  // Derived from the counters above (ComputeDerived).
  uint64_t ClientEstablishFail = 0, ServerEstablishFail = 0, TCPEstablishFail = 0, TCPTransferFail = 0,
           TCPRstFail = 0;
  uint32_t L7ClientError = 0, L7ServerError = 0, L7Timeout = 0;

  // Adds the raw counters, then derives the failure counters afresh.
  // The message carries the raw counters only; reading one derives too.
  void ConcurrentMerge(const Anomaly& o);
  void SequentialMerge(const Anomaly& o) { ConcurrentMerge(o); }
  void Reverse() {}
  void ComputeDerived();
  size_t MarshalTo(std::span<char> out) const;
  void Put(TextWriter& w) const;
  void WriteBlock(ckdb::Block& b) const;  // 17 UInt64, then 4 UInt32
  void WriteToPB(pb::Anomaly& m) const;
  void ReadFromPB(const pb::Anomaly& m);
  bool operator==(const Anomaly&) const = default;
};

struct FlowLoad {
  uint64_t Load = 0;

  void ConcurrentMerge(const FlowLoad& o) { Load += o.Load; }
  void SequentialMerge(const FlowLoad& o) { ConcurrentMerge(o); }
  void Reverse() {}
  size_t MarshalTo(std::span<char> out) const;
  void Put(TextWriter& w) const;
  void WriteBlock(ckdb::Block& b) const;  // 1 value
  void WriteToPB(pb::FlowLoad& m) const;
  void ReadFromPB(const pb::FlowLoad& m);
  bool operator==(const FlowLoad&) const = default;
};

// The network flow meter: its groups are its fields. A flat record, so a
// copy is one assignment.
class FlowMeter final : public Traffic, public Latency, public Performance, public Anomaly, public FlowLoad,
                        public Meter {
 public:
  void ConcurrentMerge(const Meter& other) override;
  void SequentialMerge(const Meter& other) override;
  uint8_t ID() const override { return FLOW_ID; }
  std::string_view Name() const override { return MeterVTAPNames[FLOW_ID]; }
  std::string_view VTAPName() const override { return MeterVTAPNames[FLOW_ID]; }
  uint64_t SortKey() const override { return PacketTx + PacketRx; }
  void Reverse() override;
  size_t MarshalTo(std::span<char> out) const override;
  std::string ToKVString() const override;
  void WriteBlock(ckdb::Block& b) const override;  // 68 values
  void Release() override;
  Meter* ToReversed() const override;
  // A pooled copy.
  FlowMeter* Clone() const;
  // Makes each absent group message and fills all five, zeros too.
  void WriteToPB(pb::FlowMeter& m) const;
  // An absent group message reads as all zero.
  void ReadFromPB(const pb::FlowMeter& m);

  bool operator==(const FlowMeter& o) const;
};

void ReleaseFlowMeter(FlowMeter* m);

// Columns of the groups and of the flow meter, in row order.
std::vector<ckdb::ColumnPtr> TrafficColumns();
std::vector<ckdb::ColumnPtr> LatencyColumns();
std::vector<ckdb::ColumnPtr> PerformanceColumns();
std::vector<ckdb::ColumnPtr> AnomalyColumns();
std::vector<ckdb::ColumnPtr> FlowLoadColumns();
std::vector<ckdb::ColumnPtr> FlowMeterColumns();

// Field annotations of a group or meter by its type name ("Traffic",
// "AppMeter", ...); empty for an unknown name.
std::span<const MeterFieldAnnotation> MeterFieldAnnotations(std::string_view recordName);

}  // namespace ombrix::flow_metrics
