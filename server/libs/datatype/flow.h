// The flow record: one per observed conversation, folded together from the
// capture side's reports, reversible, and convertible into the flow-log
// message of "flow_log.proto".
//
// Interface
//   FlowKey, FlowMetricsPeer, TunnelField, TcpPerfCountsPeer, TCPPerfStats,
//   L7PerfStats, FlowPerfStats, Flow: the records. SequentialMerge folds a
//   later report of the same flow in; Reverse exchanges the directions;
//   WriteToPB fills the message of the same name (creating the nested
//   messages it writes when absent); String is the debug text.
//   CloseType (with its client/server error classes), SignalSource,
//   L4Protocol, L7Protocol: the small kinds and their texts.
//   L7ProtocolStringMap   lower-case protocol text to value.
//   flowPerfStatsPool / AcquireFlowPerfStats / ReleaseFlowPerfStats.
//
// Ownership: a Flow owns its FlowPerfStats (from flowPerfStatsPool) and its
// lists; the IPv6 addresses are the flow's own copies.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/libs/datatype/decapsulate.h"
#include "server/libs/datatype/pb/flow_log.pb.h"
#include "server/libs/datatype/tap_port.h"
#include "server/libs/pool/pool.h"

namespace ombrix::datatype {

enum CloseType : uint8_t {
  CloseTypeUnknown = 0,
  CloseTypeTCPFin = 1,
  CloseTypeTCPServerRst = 2,
  CloseTypeTimeout = 3,
  CloseTypeForcedReport = 5,
  CloseTypeServerSynMiss = 7,
  CloseTypeServerHalfClose = 8,
  CloseTypeTCPClientRst = 9,
  CloseTypeClientAckMiss = 10,
  CloseTypeClientHalfClose = 11,
  CloseTypeClientSourcePortReuse = 13,
  CloseTypeServerReset = 15,
  CloseTypeServerQueueLack = 17,
  CloseTypeClientEstablishReset = 18,
  CloseTypeServerEstablishReset = 19,
  CloseTypeTCPFinClientRst = 20,
  MaxCloseType = 21,
};
bool IsClientError(CloseType t);
bool IsServerError(CloseType t);

enum SignalSource : uint8_t {
  SIGNAL_SOURCE_PACKET = 0,
  SIGNAL_SOURCE_XFLOW = 1,
  SIGNAL_SOURCE_EBPF = 3,
  SIGNAL_SOURCE_OTEL = 4,
};
std::string_view String(SignalSource s);

enum L4Protocol : uint8_t { L4_PROTOCOL_UNKOWN = 0, L4_PROTOCOL_TCP = 1, L4_PROTOCOL_UDP = 2, L4_PROTOCOL_MAX = 3 };
std::string_view String(L4Protocol p);

enum L7Protocol : uint8_t {
  L7_PROTOCOL_UNKNOWN = 0,
  L7_PROTOCOL_HTTP_1 = 20,
  L7_PROTOCOL_HTTP_2 = 21,
  L7_PROTOCOL_DUBBO = 40,
  L7_PROTOCOL_GRPC = 41,
  L7_PROTOCOL_SOFARPC = 43,
  L7_PROTOCOL_FASTCGI = 44,
  L7_PROTOCOL_BRPC = 45,
  L7_PROTOCOL_MYSQL = 60,
  L7_PROTOCOL_POSTGRE = 61,
  L7_PROTOCOL_ORACLE = 62,
  L7_PROTOCOL_REDIS = 80,
  L7_PROTOCOL_MONGODB = 81,
  L7_PROTOCOL_KAFKA = 100,
  L7_PROTOCOL_MQTT = 101,
  L7_PROTOCOL_AMQP = 102,
  L7_PROTOCOL_OPENWIRE = 103,
  L7_PROTOCOL_NATS = 104,
  L7_PROTOCOL_PULSAR = 105,
  L7_PROTOCOL_ZMTP = 106,
  L7_PROTOCOL_DNS = 120,
  L7_PROTOCOL_TLS = 121,
  L7_PROTOCOL_CUSTOM = 127,
};
// The protocol's name, "_TLS" appended when it runs over TLS (TLS itself
// stays "TLS"); "N/A" for values without a name.
std::string String(L7Protocol p, bool isTLS);
const std::map<std::string, L7Protocol, std::less<>>& L7ProtocolStringMap();

inline constexpr int FLOW_METRICS_PEER_SRC = 0, FLOW_METRICS_PEER_DST = 1, FLOW_METRICS_PEER_MAX = 2;

struct FlowKey {
  uint16_t VtapId = 0;
  datatype::TapType TapType = 0;
  datatype::TapPort TapPort;
  uint64_t MACSrc = 0, MACDst = 0;
  uint32_t IPSrc = 0, IPDst = 0;
  std::vector<uint8_t> IP6Src, IP6Dst;  // 16 bytes, or empty for IPv4
  uint16_t PortSrc = 0, PortDst = 0;
  uint8_t Proto = 0;

  void SequentialMerge(const FlowKey&) {}
  void WriteToPB(pb::FlowKey& p) const;
  std::string String() const;
};

struct FlowMetricsPeer {
  std::vector<uint8_t> NatRealIp;
  uint64_t ByteCount = 0, L3ByteCount = 0, L4ByteCount = 0, PacketCount = 0;
  uint64_t TotalByteCount = 0, TotalPacketCount = 0;
  int64_t First = 0, Last = 0;  // nanoseconds
  int32_t L3EpcID = 0;
  bool IsL2End = false, IsL3End = false, IsActiveHost = false, IsDevice = false;
  uint8_t TCPFlags = 0;
  uint8_t TotalTCPFlags = 0;
  bool IsVIPInterface = false, IsVIP = false, IsLocalMac = false, IsLocalIp = false;

  void SequentialMerge(const FlowMetricsPeer& r);
  void WriteToPB(pb::FlowMetricsPeer& p) const;
  std::string String() const;
};

struct TunnelField {
  uint32_t TxIP0 = 0, TxIP1 = 0, RxIP0 = 0, RxIP1 = 0;
  uint32_t TxMAC0 = 0, TxMAC1 = 0, RxMAC0 = 0, RxMAC1 = 0;
  uint32_t TxId = 0, RxId = 0;
  TunnelType Type = TUNNEL_TYPE_NONE;
  uint8_t Tier = 0;
  bool IsIPv6 = false;

  void WriteToPB(pb::TunnelField& p) const;
  std::string String() const;
};

struct TcpPerfCountsPeer {
  uint32_t RetransCount = 0, ZeroWinCount = 0;

  void SequentialMerge(const TcpPerfCountsPeer& r) {
    RetransCount += r.RetransCount;
    ZeroWinCount += r.ZeroWinCount;
  }
  void WriteToPB(pb::TcpPerfCountsPeer& p) const {
    p.RetransCount = RetransCount;
    p.ZeroWinCount = ZeroWinCount;
  }
};

struct TCPPerfStats {
  uint32_t RTTClientMax = 0, RTTServerMax = 0, SRTMax = 0, ARTMax = 0, RTT = 0;
  uint32_t RTTClientSum = 0, RTTServerSum = 0, SRTSum = 0, ARTSum = 0;
  uint32_t RTTClientCount = 0, RTTServerCount = 0, SRTCount = 0, ARTCount = 0;
  std::array<TcpPerfCountsPeer, 2> TcpPerfCountsPeers{};
  uint32_t TotalRetransCount = 0;

  void SequentialMerge(const TCPPerfStats& r);
  void Reverse();
  void WriteToPB(pb::TCPPerfStats& p, L4Protocol l4) const;
  std::string String() const;
};

struct L7PerfStats {
  uint32_t RequestCount = 0, ResponseCount = 0, ErrClientCount = 0, ErrServerCount = 0, ErrTimeout = 0;
  uint32_t RRTCount = 0;
  uint64_t RRTSum = 0;
  uint32_t RRTMax = 0;

  void SequentialMerge(const L7PerfStats& r);
  void WriteToPB(pb::L7PerfStats& p) const;
  std::string String() const;
};

struct FlowPerfStats : TCPPerfStats, L7PerfStats {
  static constexpr const char* kPoolTypeName = "datatype.FlowPerfStats";

  datatype::L4Protocol L4Protocol = L4_PROTOCOL_UNKOWN;
  datatype::L7Protocol L7Protocol = L7_PROTOCOL_UNKNOWN;

  void SequentialMerge(const FlowPerfStats& r);
  void Reverse() { TCPPerfStats::Reverse(); }
  void WriteToPB(pb::FlowPerfStats& p) const;
  std::string String() const;
};

inline const FlowPerfStats ZeroFlowPerfStats{};

struct Flow : FlowKey {
  std::array<FlowMetricsPeer, FLOW_METRICS_PEER_MAX> FlowMetricsPeers{};
  TunnelField Tunnel;
  uint64_t FlowID = 0;
  uint32_t SYNSeq = 0, SYNACKSeq = 0;
  uint32_t LastKeepaliveSeq = 0, LastKeepaliveAck = 0;
  int64_t StartTime = 0, EndTime = 0, Duration = 0, FlowStatTime = 0;  // nanoseconds
  uint16_t VLAN = 0;
  uint16_t EthType = 0;
  datatype::FlowPerfStats* FlowPerfStats = nullptr;  // from flowPerfStatsPool, or none
  datatype::CloseType CloseType = CloseTypeUnknown;
  datatype::SignalSource SignalSource = SIGNAL_SOURCE_PACKET;
  bool IsActiveService = false;
  uint8_t QueueHash = 0;
  bool IsNewFlow = false;
  bool Reversed = false;
  uint8_t TapSide = 0;
  std::vector<uint16_t> AclGids;

  bool IsClientError() const { return datatype::IsClientError(CloseType); }
  bool IsServerError() const { return datatype::IsServerError(CloseType); }
  void SequentialMerge(const Flow& r);
  void Reverse();
  void WriteToPB(pb::Flow& p) const;
  std::string String() const;
};

pool::LockFreePool<FlowPerfStats>& flowPerfStatsPool();
// A zero record from the pool.
FlowPerfStats* AcquireFlowPerfStats();
// Zeroes the record and puts it back.
void ReleaseFlowPerfStats(FlowPerfStats* s);

namespace detail {
void InitL7ProtocolStringMap();
void InitFlowPerfStatsPool();
}  // namespace detail

}  // namespace ombrix::datatype
