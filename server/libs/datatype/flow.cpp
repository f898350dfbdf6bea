/*
 * Provides the flow record's helpers: protocol names and a lower-case lookup map built from them,
 * the pool of per-flow performance records, merging and reversing, conversion into flow-log
 * messages, and the debug texts. A Flow merges a later record of the same flow into itself, group
 * by group: FlowMetricsPeer for each direction, then FlowPerfStats, which merges its TCP and L7
 * bases, then the flow's own fields. WriteToPB fills the messages with the same nesting, ensuring
 * each sub-message before writing it. The package pointers are set by the detail:: init functions,
 * and each accessor calls Init first.
 */
#include "server/libs/datatype/flow.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "server/libs/datatype/init.h"
#include "server/libs/datatype/text.h"

namespace ombrix::datatype {

namespace {
std::map<std::string, L7Protocol, std::less<>>* l7Map = nullptr;
pool::LockFreePool<FlowPerfStats>* perfPool = nullptr;

// An empty view means the value has no name; String maps that to "N/A".
std::string_view l7Name(L7Protocol p) {
  switch (p) {
    case L7_PROTOCOL_HTTP_1: return "HTTP";
    case L7_PROTOCOL_HTTP_2: return "HTTP2";
    case L7_PROTOCOL_DUBBO: return "Dubbo";
    case L7_PROTOCOL_GRPC: return "gRPC";
    case L7_PROTOCOL_SOFARPC: return "SofaRPC";
    case L7_PROTOCOL_FASTCGI: return "FastCGI";
    case L7_PROTOCOL_BRPC: return "bRPC";
    case L7_PROTOCOL_MYSQL: return "MySQL";
    case L7_PROTOCOL_POSTGRE: return "PostgreSQL";
    case L7_PROTOCOL_ORACLE: return "Oracle";
    case L7_PROTOCOL_REDIS: return "Redis";
    case L7_PROTOCOL_MONGODB: return "MongoDB";
    case L7_PROTOCOL_KAFKA: return "Kafka";
    case L7_PROTOCOL_MQTT: return "MQTT";
    case L7_PROTOCOL_AMQP: return "AMQP";
    case L7_PROTOCOL_OPENWIRE: return "OpenWire";
    case L7_PROTOCOL_NATS: return "NATS";
    case L7_PROTOCOL_PULSAR: return "Pulsar";
    case L7_PROTOCOL_ZMTP: return "ZMTP";
    case L7_PROTOCOL_DNS: return "DNS";
    case L7_PROTOCOL_TLS: return "TLS";
    case L7_PROTOCOL_CUSTOM: return "Custom";
    default: return {};
  }
}

// The text of an address held as bytes: IPv6 text for 16 bytes.
std::string bytesIP(const std::vector<uint8_t>& b) { return IPText(b); }

// Copies the raw bytes, so a 16-byte IPv6 address becomes a 16-byte string and an empty vector an
// empty one.
void setBytes(std::string& to, const std::vector<uint8_t>& from) {
  to.assign(reinterpret_cast<const char*>(from.data()), from.size());
}
}  // namespace

bool IsClientError(CloseType t) {
  switch (t) {
    case CloseTypeTCPClientRst:
    case CloseTypeClientAckMiss:
    case CloseTypeClientSourcePortReuse:
    case CloseTypeClientEstablishReset: return true;
    default: return false;
  }
}

bool IsServerError(CloseType t) {
  switch (t) {
    case CloseTypeTCPServerRst:
    case CloseTypeTimeout:
    case CloseTypeServerSynMiss:
    case CloseTypeServerReset:
    case CloseTypeServerQueueLack:
    case CloseTypeServerEstablishReset: return true;
    default: return false;
  }
}

std::string_view String(SignalSource s) {
  switch (s) {
    case SIGNAL_SOURCE_PACKET: return "Packet";
    case SIGNAL_SOURCE_XFLOW: return "xFlow";
    case SIGNAL_SOURCE_EBPF: return "eBPF";
    case SIGNAL_SOURCE_OTEL: return "OTel";
    default: return "unknown";
  }
}

std::string_view String(L4Protocol p) {
  switch (p) {
    case L4_PROTOCOL_TCP: return "tcp";
    case L4_PROTOCOL_UDP: return "udp";
    default: return {};
  }
}

// For example, HTTP_1 with isTLS gives "HTTP_TLS", TLS stays "TLS" either way, and an unnamed
// value gives "N/A" even over TLS.
std::string String(L7Protocol p, bool isTLS) {
  std::string_view name = l7Name(p);
  if (name.empty()) return "N/A";
  if (!isTLS || p == L7_PROTOCOL_TLS) return std::string(name);
  return std::string(name) + "_TLS";
}

void detail::InitL7ProtocolStringMap() {
  l7Map = new std::map<std::string, L7Protocol, std::less<>>();
  // Each value's name is lower-cased as its key, so "SofaRPC" is found as "sofarpc". Every unnamed
  // value lands under "n/a", and a later one overwrites an earlier one.
  for (int v : {20, 21, 40, 41, 43, 44, 45, 60, 61, 62, 80, 81, 100, 101, 102, 103, 104, 105, 106, 120, 121, 127, 0}) {
    std::string key = String(L7Protocol(v), false);
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    (*l7Map)[key] = L7Protocol(v);
  }
}

const std::map<std::string, L7Protocol, std::less<>>& L7ProtocolStringMap() {
  Init();
  return *l7Map;
}

void detail::InitFlowPerfStatsPool() {
  perfPool = new pool::LockFreePool<FlowPerfStats>([] { return new FlowPerfStats(); });
}

pool::LockFreePool<FlowPerfStats>& flowPerfStatsPool() {
  Init();
  return *perfPool;
}

FlowPerfStats* AcquireFlowPerfStats() { return flowPerfStatsPool().Get(); }

// Zeroing before Put means the next Acquire gets a clean record; null is ignored.
void ReleaseFlowPerfStats(FlowPerfStats* s) {
  if (s == nullptr) return;
  *s = ZeroFlowPerfStats;
  flowPerfStatsPool().Put(s);
}

// ---------------------------------------------------------------------------
// Merging and reversing.

void FlowMetricsPeer::SequentialMerge(const FlowMetricsPeer& r) {
  // Byte and packet counts add up, TCP flags are ORed, and the running totals, timestamps, EPC id
  // and end flags take the later record's values.
  ByteCount += r.ByteCount;
  L3ByteCount += r.L3ByteCount;
  L4ByteCount += r.L4ByteCount;
  PacketCount += r.PacketCount;
  TotalByteCount = r.TotalByteCount;
  TotalPacketCount = r.TotalPacketCount;
  First = r.First;
  Last = r.Last;
  TCPFlags |= r.TCPFlags;
  L3EpcID = r.L3EpcID;
  IsL2End = r.IsL2End;
  IsL3End = r.IsL3End;
  IsActiveHost = r.IsActiveHost;
  IsDevice = r.IsDevice;
  IsVIPInterface = r.IsVIPInterface;
  IsVIP = r.IsVIP;
  IsLocalMac = r.IsLocalMac;
  IsLocalIp = r.IsLocalIp;
}

void TCPPerfStats::SequentialMerge(const TCPPerfStats& r) {
  // Maxima keep the larger value and sums and counts add, so averages stay sum / count across
  // merges. TotalRetransCount is a running total, so the later value replaces it.
  RTTClientMax = std::max(RTTClientMax, r.RTTClientMax);
  RTTServerMax = std::max(RTTServerMax, r.RTTServerMax);
  SRTMax = std::max(SRTMax, r.SRTMax);
  ARTMax = std::max(ARTMax, r.ARTMax);
  RTT = std::max(RTT, r.RTT);
  RTTClientSum += r.RTTClientSum;
  RTTServerSum += r.RTTServerSum;
  SRTSum += r.SRTSum;
  ARTSum += r.ARTSum;
  RTTClientCount += r.RTTClientCount;
  RTTServerCount += r.RTTServerCount;
  SRTCount += r.SRTCount;
  ARTCount += r.ARTCount;
  TcpPerfCountsPeers[0].SequentialMerge(r.TcpPerfCountsPeers[0]);
  TcpPerfCountsPeers[1].SequentialMerge(r.TcpPerfCountsPeers[1]);
  TotalRetransCount = r.TotalRetransCount;
}

void TCPPerfStats::Reverse() {
  // Client and server RTT sums and counts change places, as do the per-peer counters; the maxima
  // and the SRT and ART figures are left as they are.
  std::swap(RTTClientSum, RTTServerSum);
  std::swap(RTTClientCount, RTTServerCount);
  std::swap(TcpPerfCountsPeers[0], TcpPerfCountsPeers[1]);
}

void L7PerfStats::SequentialMerge(const L7PerfStats& r) {
  // Counts and sums add up, and RRTMax keeps the larger value.
  RequestCount += r.RequestCount;
  ResponseCount += r.ResponseCount;
  ErrClientCount += r.ErrClientCount;
  ErrServerCount += r.ErrServerCount;
  ErrTimeout += r.ErrTimeout;
  RRTCount += r.RRTCount;
  RRTSum += r.RRTSum;
  RRTMax = std::max(RRTMax, r.RRTMax);
}

void FlowPerfStats::SequentialMerge(const FlowPerfStats& r) {
  // A protocol is taken from r only while this record's is still unknown, so the first known value
  // sticks.
  if (L4Protocol == L4_PROTOCOL_UNKOWN) L4Protocol = r.L4Protocol;
  if (L7Protocol == L7_PROTOCOL_UNKNOWN) L7Protocol = r.L7Protocol;
  TCPPerfStats::SequentialMerge(r);
  L7PerfStats::SequentialMerge(r);
}

void Flow::SequentialMerge(const Flow& r) {
  // Merges each direction into the same direction, so r must already be oriented like this flow.
  FlowMetricsPeers[0].SequentialMerge(r.FlowMetricsPeers[0]);
  FlowMetricsPeers[1].SequentialMerge(r.FlowMetricsPeers[1]);
  EndTime = r.EndTime;
  Duration = r.Duration;
  // When only r has performance stats, a zeroed pooled record is acquired first, so the merge
  // copies r's values into it.
  if (r.FlowPerfStats != nullptr) {
    if (FlowPerfStats == nullptr) FlowPerfStats = AcquireFlowPerfStats();
    FlowPerfStats->SequentialMerge(*r.FlowPerfStats);
  }
  CloseType = r.CloseType;
  IsActiveService = r.IsActiveService;
  Reversed = r.Reversed;
  // VLAN and keepalive numbers are only replaced by non-zero values, so a later record that lacks
  // them keeps the earlier ones.
  if (r.VLAN != 0) VLAN = r.VLAN;
  if (r.LastKeepaliveSeq != 0) LastKeepaliveSeq = r.LastKeepaliveSeq;
  if (r.LastKeepaliveAck != 0) LastKeepaliveAck = r.LastKeepaliveAck;
  // Appends only ids not already present, in r's order; for example, {1, 2} merged with {2, 3}
  // gives {1, 2, 3}.
  for (uint16_t id : r.AclGids)
    if (std::find(AclGids.begin(), AclGids.end(), id) == AclGids.end()) AclGids.push_back(id);
}

void Flow::Reverse() {
  // TapSide is reset because it no longer fits the swapped ends. The tunnel's Type and Tier stay,
  // and only its transmit and receive sides change places.
  Reversed = !Reversed;
  TapSide = 0;
  std::swap(Tunnel.TxIP0, Tunnel.RxIP0);
  std::swap(Tunnel.TxIP1, Tunnel.RxIP1);
  std::swap(Tunnel.TxMAC0, Tunnel.RxMAC0);
  std::swap(Tunnel.TxMAC1, Tunnel.RxMAC1);
  std::swap(Tunnel.TxId, Tunnel.RxId);
  std::swap(MACSrc, MACDst);
  std::swap(IPSrc, IPDst);
  std::swap(IP6Src, IP6Dst);
  std::swap(PortSrc, PortDst);
  std::swap(FlowMetricsPeers[0], FlowMetricsPeers[1]);
}

// ---------------------------------------------------------------------------
// Conversion into the flow-log messages.

void FlowKey::WriteToPB(pb::FlowKey& p) const {
  p.VtapId = VtapId;
  p.TapType = TapType;
  p.TapPort = TapPort;
  p.MacSrc = MACSrc;
  p.MacDst = MACDst;
  p.IpSrc = IPSrc;
  p.IpDst = IPDst;
  // The IPv6 addresses go out as raw bytes and are empty for an IPv4 flow.
  setBytes(p.Ip6Src, IP6Src);
  setBytes(p.Ip6Dst, IP6Dst);
  p.PortSrc = PortSrc;
  p.PortDst = PortDst;
  p.Proto = Proto;
}

void FlowMetricsPeer::WriteToPB(pb::FlowMetricsPeer& p) const {
  p.ByteCount = ByteCount;
  p.L3ByteCount = L3ByteCount;
  p.L4ByteCount = L4ByteCount;
  p.PacketCount = PacketCount;
  p.TotalByteCount = TotalByteCount;
  p.TotalPacketCount = TotalPacketCount;
  // Times are written as unsigned 64-bit values.
  p.First = uint64_t(First);
  p.Last = uint64_t(Last);
  p.TcpFlags = TCPFlags;
  p.L3EpcId = L3EpcID;
  p.IsL2End = IsL2End;
  p.IsL3End = IsL3End;
  p.IsActiveHost = IsActiveHost;
  p.IsDevice = IsDevice;
  p.IsVipInterface = IsVIPInterface;
  p.IsVip = IsVIP;
}

void TunnelField::WriteToPB(pb::TunnelField& p) const {
  p.TxIp0 = TxIP0;
  p.TxIp1 = TxIP1;
  p.RxIp0 = RxIP0;
  p.RxIp1 = RxIP1;
  p.TxMac0 = TxMAC0;
  p.TxMac1 = TxMAC1;
  p.RxMac0 = RxMAC0;
  p.RxMac1 = RxMAC1;
  p.TxId = TxId;
  p.RxId = RxId;
  p.TunnelType = Type;
  p.Tier = Tier;
  // Written only when true; for an IPv4 tunnel the field keeps whatever p held.
  if (IsIPv6) p.IsIpv6 = 1;
}

void TCPPerfStats::WriteToPB(pb::TCPPerfStats& p, L4Protocol l4) const {
  // For anything but TCP the message is reset and only the ART fields are filled, so no RTT, SRT
  // or per-peer counts are sent.
  if (l4 != L4_PROTOCOL_TCP) {
    p.Reset();
    p.ArtMax = ARTMax;
    p.ArtSum = ARTSum;
    p.ArtCount = ARTCount;
    return;
  }
  p.RttClientMax = RTTClientMax;
  p.RttServerMax = RTTServerMax;
  p.SrtMax = SRTMax;
  p.ArtMax = ARTMax;
  p.Rtt = RTT;
  p.SrtSum = SRTSum;
  p.ArtSum = ARTSum;
  p.SrtCount = SRTCount;
  p.ArtCount = ARTCount;
  // Peer 0 goes out as the transmit side and peer 1 as the receive side.
  TcpPerfCountsPeers[0].WriteToPB(p.CountsPeerTx.ensure());
  TcpPerfCountsPeers[1].WriteToPB(p.CountsPeerRx.ensure());
  p.TotalRetransCount = TotalRetransCount;
}

void L7PerfStats::WriteToPB(pb::L7PerfStats& p) const {
  p.RequestCount = RequestCount;
  p.ResponseCount = ResponseCount;
  p.ErrClientCount = ErrClientCount;
  p.ErrServerCount = ErrServerCount;
  p.ErrTimeout = ErrTimeout;
  p.RrtCount = RRTCount;
  p.RrtSum = RRTSum;
  p.RrtMax = RRTMax;
}

void FlowPerfStats::WriteToPB(pb::FlowPerfStats& p) const {
  p.L4Protocol = L4Protocol;
  p.L7Protocol = L7Protocol;
  // The TCP part receives the record's own L4Protocol, which decides how much of it is written.
  TCPPerfStats::WriteToPB(p.Tcp.ensure(), L4Protocol);
  L7PerfStats::WriteToPB(p.L7.ensure());
}

void Flow::WriteToPB(pb::Flow& p) const {
  FlowKey::WriteToPB(p.FlowKey_.ensure());
  FlowMetricsPeers[0].WriteToPB(p.MetricsPeerSrc.ensure());
  FlowMetricsPeers[1].WriteToPB(p.MetricsPeerDst.ensure());
  Tunnel.WriteToPB(p.Tunnel.ensure());
  p.FlowId = FlowID;
  p.SynSeq = SYNSeq;
  p.SynackSeq = SYNACKSeq;
  p.LastKeepaliveSeq = LastKeepaliveSeq;
  p.LastKeepaliveAck = LastKeepaliveAck;
  p.StartTime = uint64_t(StartTime);
  p.EndTime = uint64_t(EndTime);
  p.Duration = uint64_t(Duration);
  p.EthType = EthType;
  p.Vlan = VLAN;
  // HasPerfStats tells the reader whether PerfStats is meaningful; without stats the sub-message
  // is dropped so no earlier content remains.
  if (FlowPerfStats != nullptr) {
    p.HasPerfStats = 1;
    FlowPerfStats->WriteToPB(p.PerfStats.ensure());
  } else {
    p.HasPerfStats = 0;
    p.PerfStats.reset();
  }
  p.CloseType = CloseType;
  p.SignalSource = SignalSource;
  p.IsActiveService = IsActiveService;
  p.IsNewFlow = IsNewFlow;
  p.TapSide = TapSide;
  p.AclGids.assign(AclGids.begin(), AclGids.end());
}

// ---------------------------------------------------------------------------
// Texts.

std::string TunnelField::String() const {
  // Only an active tunnel prints its addresses, as dotted IPv4 text next to the MAC parts in eight
  // hex digits.
  if (Type == TUNNEL_TYPE_NONE) return "none";
  return fmt::format("{}, tx_id: {}, rx_id: {}, tier: {}, tx_0: {} {:08x}, tx_1: {} {:08x}, rx_0: {} {:08x}, rx_1: {} {:08x}",
                     datatype::String(Type), TxId, RxId, Tier, IPv4Text(TxIP0), TxMAC0, IPv4Text(TxIP1), TxMAC1,
                     IPv4Text(RxIP0), RxMAC0, IPv4Text(RxIP1), RxMAC1);
}

std::string FlowKey::String() const {
  std::string s = fmt::format("VtapId: {} TapType: {} TapPort: {}\n\tMACSrc: {} MACDst: {} ", VtapId, TapType,
                              TapPort.String(), MacText(MACSrc), MacText(MACDst));
  // A non-empty IP6Src selects IPv6 text for both addresses; otherwise the IPv4 fields are
  // printed.
  if (!IP6Src.empty()) s += fmt::format("IP6Src: {} IP6Dst: {} ", bytesIP(IP6Src), bytesIP(IP6Dst));
  else s += fmt::format("IPSrc: {} IPDst: {} ", IPv4Text(IPSrc), IPv4Text(IPDst));
  return s + fmt::format("Proto: {} PortSrc: {} PortDst: {}", IPProtocolName(Proto), PortSrc, PortDst);
}

std::string FlowMetricsPeer::String() const {
  // Prints NatRealIp through the byte-address text; IsLocalMac and IsLocalIp appear here, although
  // WriteToPB does not send them.
  return fmt::format(
      "NatRealIp: {} ByteCount: {} L3ByteCount: {} L4ByteCount: {} PacketCount: {} TotalByteCount: {} "
      "TotalPacketCount: {} First: {} Last: {} L3EpcID: {} IsL2End: {} IsL3End: {} IsActiveHost: {} IsDevice: {} "
      "TCPFlags: {} TotalTCPFlags: {} IsVIPInterface: {} IsVIP: {} IsLocalMac: {} IsLocalIp: {} ",
      bytesIP(NatRealIp), ByteCount, L3ByteCount, L4ByteCount, PacketCount, TotalByteCount, TotalPacketCount, First,
      Last, L3EpcID, BoolText(IsL2End), BoolText(IsL3End), BoolText(IsActiveHost), BoolText(IsDevice), TCPFlags,
      TotalTCPFlags, BoolText(IsVIPInterface), BoolText(IsVIP), BoolText(IsLocalMac), BoolText(IsLocalIp));
}

std::string TCPPerfStats::String() const {
  // Prints peer 0's retransmit and zero-window counts as Src and peer 1's as Dst.
  return fmt::format(
      "RTTClientMax:{} RTTServerMax:{} SRTMax:{} ARTMax:{} RTT:{} RTTClientSum:{} RTTServerSum:{} SRTSum:{} "
      "ARTSum:{} RTTClientCount:{} RTTServerCount:{} SRTCount:{} ARTCount:{} RetransCountSrc:{} ZeroWinCountSrc:{} "
      "RetransCountDst:{} ZeroWinCountDst:{} TotalRetransCount:{}",
      RTTClientMax, RTTServerMax, SRTMax, ARTMax, RTT, RTTClientSum, RTTServerSum, SRTSum, ARTSum, RTTClientCount,
      RTTServerCount, SRTCount, ARTCount, TcpPerfCountsPeers[0].RetransCount, TcpPerfCountsPeers[0].ZeroWinCount,
      TcpPerfCountsPeers[1].RetransCount, TcpPerfCountsPeers[1].ZeroWinCount, TotalRetransCount);
}

std::string L7PerfStats::String() const {
  return fmt::format(
      "RequestCount:{} ResponseCount:{} ErrClientCount:{} ErrServerCount:{} ErrTimeout:{} RTTCount:{} RTTSum:{} "
      "RTTMax:{}",
      RequestCount, ResponseCount, ErrClientCount, ErrServerCount, ErrTimeout, RRTCount, RRTSum, RRTMax);
}

std::string FlowPerfStats::String() const {
  // The L7 name is printed without the TLS suffix.
  return fmt::format("L4Protocol:{} TCPPerfStats:{{{}}} \n\tL7Protocol:{} L7PerfStats:{{{}}}", datatype::String(L4Protocol),
                     TCPPerfStats::String(), datatype::String(L7Protocol, false), L7PerfStats::String());
}

std::string Flow::String() const {
  // FlowStatTime is printed after integer division by 1000000000; the other times are printed as
  // stored.
  std::string s = fmt::format(
      "FlowID: {} SignalSource: {} Tunnel: {} CloseType: {} IsActiveService: {} IsNewFlow: {} QueueHash: {} "
      "SYNSeq: {} SYNACKSeq: {} LastKeepaliveSeq: {} LastKeepaliveAck: {} FlowStatTime: {}\n"
      "\tStartTime: {} EndTime: {} Duration: {}\n\tVLAN: {} EthType: {} Reversed: {} ",
      FlowID, datatype::String(SignalSource), Tunnel.String(), int(CloseType), BoolText(IsActiveService),
      BoolText(IsNewFlow), QueueHash, SYNSeq, SYNACKSeq, LastKeepaliveSeq, LastKeepaliveAck,
      FlowStatTime / 1000000000, StartTime, EndTime, Duration, VLAN, EthType, BoolText(Reversed));
  s += FlowKey::String() + "\n";
  s += "\tFlowMetricsPeerSrc: {" + FlowMetricsPeers[0].String() + "}\n";
  s += "\tFlowMetricsPeerDst: {" + FlowMetricsPeers[1].String() + "}";
  // Performance stats are appended only when present.
  if (FlowPerfStats != nullptr) s += "\n\t" + FlowPerfStats->String();
  return s;
}

}  // namespace ombrix::datatype
