// Tags, compact tags and meters to and from the "metric.proto" messages.
// Message values wider than the record's field give their low bits.
#include <algorithm>
#include <string_view>

#include "server/libs/flow-metrics/app_meter.h"
#include "server/libs/flow-metrics/basic_meter.h"
#include "server/libs/flow-metrics/mini_tag.h"
#include "server/libs/flow-metrics/pb/metric.pb.h"
#include "server/libs/flow-metrics/tag.h"

namespace ombrix::flow_metrics {

namespace {

// A received address shorter than it should be is read as far as it goes;
// the missing bytes are zero.
uint32_t ipv4From(std::string_view b) {
  // Reads the first four bytes as a big-endian address and ignores the rest, so a 16-byte slot
  // holding an IPv4 address and twelve zero bytes reads the same as four bytes alone. For example,
  // the two bytes {10, 1} read as 0x0a010000.
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | (i < b.size() ? static_cast<uint8_t>(b[i]) : 0u);
  return v;
}

// Zeroes all sixteen bytes first, so a short input leaves its tail at zero, and input past sixteen
// bytes is cut off. The address is marked as set even when the input is empty, which gives an
// all-zero address rather than an unset one.
void ipv6From(IPv6Bytes& to, std::string_view b) {
  to.bytes.fill(0);
  std::copy_n(reinterpret_cast<const uint8_t*>(b.data()), std::min(b.size(), to.bytes.size()), to.bytes.begin());
  to.set = true;
}

// Positive ids and the two special ones stay; any other value is an id
// that travelled as 16 unsigned bits.
int32_t epcIDFrom(int32_t v) {
  // The cast keeps only the low 16 bits. For example, -3 becomes 65533 and -70000 becomes 61072,
  // while 0 stays 0.
  if (v > 0 || v == ID_OTHER || v == ID_INTERNET) return v;
  return static_cast<uint16_t>(v);
}

// An absent sub-message reads as the default instance, so every getter on it returns zero or empty
// instead of failing on a null.
template <class M>
const M& orEmpty(const M* m) {
  return m != nullptr ? *m : M::default_instance();
}

// Always exposes all sixteen bytes, so an IPv4 address goes on the wire followed by twelve zero
// bytes.
std::string_view bytesOf(const std::array<uint8_t, 16>& a) {
  return {reinterpret_cast<const char*>(a.data()), a.size()};
}

// The packet and byte counters of both directions: the first eight fields
// of a traffic group and all of a usage meter, in both messages alike.
template <class R, class M>
void writeCounters(const R& r, M& m) {
  m.SetPacketTx(r.PacketTx);
  m.SetPacketRx(r.PacketRx);
  m.SetByteTx(r.ByteTx);
  m.SetByteRx(r.ByteRx);
  m.SetL3ByteTx(r.L3ByteTx);
  m.SetL3ByteRx(r.L3ByteRx);
  m.SetL4ByteTx(r.L4ByteTx);
  m.SetL4ByteRx(r.L4ByteRx);
}

template <class R, class M>
void readCounters(R& r, const M& m) {
  r.PacketTx = m.GetPacketTx();
  r.PacketRx = m.GetPacketRx();
  r.ByteTx = m.GetByteTx();
  r.ByteRx = m.GetByteRx();
  r.L3ByteTx = m.GetL3ByteTx();
  r.L3ByteRx = m.GetL3ByteRx();
  r.L4ByteTx = m.GetL4ByteTx();
  r.L4ByteRx = m.GetL4ByteRx();
}

}  // namespace

// ---- tags ------------------------------------------------------------------------

void Tag::ReadFromPB(const pb::MiniTag& m) {
  // A tag without its field message reads every field value as zero. Code is copied before
  // anything is read because the edge test below depends on it, and the process-id bits are added
  // to it only afterwards.
  const pb::MiniField& f = orEmpty(m.GetField());
  Code = m.GetCode();
  // Any non-zero is_ipv6 means IPv6, as the writer sets it.
  IsIPv4 = f.GetIsIpv6() == 0 ? 1 : 0;
  // Only edge tags read the second-side address. On other tags IP1 and IP61 keep whatever they
  // held before.
  const bool edge = (Code & code::IPPath) != 0;
  if (IsIPv4 != 0) {
    IP = ipv4From(f.GetIp());
    if (edge) IP1 = ipv4From(f.GetIp1());
  } else {
    ipv6From(IP6, f.GetIp());
    if (edge) ipv6From(IP61, f.GetIp1());
  }
  MAC = f.GetMac();
  MAC1 = f.GetMac1();
  L3EpcID = epcIDFrom(f.GetL3EpcId());
  L3EpcID1 = epcIDFrom(f.GetL3EpcId1());
  // Any direction that is not client-to-server gives the server role, including 0 when the
  // direction is absent.
  Role = IsClientToServer(static_cast<DirectionEnum>(f.GetDirection())) ? ROLE_CLIENT : ROLE_SERVER;
  // Narrowed to 8 bits, so 0x100|50 reads as 50. A side past the name table gets an empty name.
  TAPSide = static_cast<TAPSideEnum>(static_cast<uint8_t>(f.GetTapSide()));
  TAPSideStr.assign(flow_metrics::String(TAPSide));
  // These fields keep the low bits that fit their width: a protocol of 0x111 becomes 0x11, and an
  // ACL group of 0x12345 becomes 0x2345.
  Protocol = static_cast<uint8_t>(f.GetProtocol());
  ACLGID = static_cast<uint16_t>(f.GetAclGid());
  ServerPort = static_cast<uint16_t>(f.GetServerPort());
  VTAPID = static_cast<uint16_t>(f.GetVtapId());
  TAPPort = f.GetTapPort();
  // TAPPort keeps the raw value, and the split fills the four derived fields. For example,
  // 0x3000000a0000001f gives port 0x1f, port type 3, tunnel type 10 and NAT source 0.
  const TapPortParts parts = SplitToPortTypeTunnel(TAPPort);
  TapPort = parts.value;
  TapPortType = parts.portType;
  NatSource = parts.natSource;
  TunnelType = parts.tunnelType;
  TAPType = static_cast<TAPTypeEnum>(f.GetTapType());
  L7Protocol = static_cast<uint8_t>(f.GetL7Protocol());
  AppService.assign(f.GetAppService());
  AppInstance.assign(f.GetAppInstance());
  Endpoint.assign(f.GetEndpoint());
  BizType = static_cast<uint8_t>(f.GetBizType());
  // Every received document is keyed by its process ids and signal source.
  if (edge) {
    // Edge tags gain the path form of the process-id bit and all other tags gain the single form.
    // A code exactly equal to TRAFFIC_POLICY is left as received.
    Code |= code::SignalSource | code::GPIDPath;
  } else if (Code != TRAFFIC_POLICY) {
    Code |= code::SignalSource | code::GPID;
  }
  GPID = f.GetGpid();
  GPID1 = f.GetGpid1();
  // A zero pod id leaves both pod fields unchanged. On an edge tag with the server role the value
  // goes to PodID1, and in every other case to PodID.
  if (const uint32_t pod = f.GetPodId(); pod != 0) {
    (edge && Role == ROLE_SERVER ? PodID1 : PodID) = pod;
  }
  // Keeps only the low 16 bits, so 0x10004 reads as 4.
  SignalSource = static_cast<uint16_t>(f.GetSignalSource());
  // The message has no field of its own for the tunnel IP id.
  TunnelIPID = static_cast<uint16_t>(f.GetServerPort());
}

// Writes only the fields listed here. In a reused message, gpid, gpid1, signal_source,
// app_service, app_instance, endpoint, pod_id and biz_type keep their earlier values. tap_side is
// derived from Direction instead of being stored.
void MiniField::WriteToPB(pb::MiniField& m) const {
  m.SetIp(bytesOf(rawIP));
  m.SetIp1(bytesOf(rawIP1));
  m.SetGlobalThreadId(GlobalThreadID);
  m.SetIsIpv6(IsIPv6);
  m.SetL3EpcId(L3EpcID);
  m.SetL3EpcId1(L3EpcID1);
  m.SetMac(MAC);
  m.SetMac1(MAC1);
  m.SetDirection(Direction);
  m.SetTapSide(static_cast<uint8_t>(ToTAPSide(Direction)));
  m.SetProtocol(Protocol);
  m.SetAclGid(ACLGID);
  m.SetServerPort(ServerPort);
  m.SetVtapId(VTAPID);
  m.SetTapPort(TAPPort);
  m.SetTapType(TAPType);
  m.SetL7Protocol(L7Protocol);
}

void MiniTag::WriteToPB(pb::MiniTag& m) const {
  // Lets a compact tag without a field still write default values, so the message always carries a
  // field sub-message.
  static const MiniField kNone;
  (field != nullptr ? *field : kNone).WriteToPB(m.Field.ensure());
  // Writes MessageCode() instead of Code. When an edge bit is present the direction bit goes out
  // as the TAPSide bit; without one it goes out as it is.
  m.SetCode(MessageCode());
}

// ---- flow meter groups ---------------------------------------------------------

void Traffic::WriteToPB(pb::Traffic& m) const {
  writeCounters(*this, m);
  m.SetNewFlow(NewFlow);
  m.SetClosedFlow(ClosedFlow);
  m.SetL7Request(L7Request);
  m.SetL7Response(L7Response);
  m.SetSyn(SynCount);
  m.SetSynack(SynackCount);
  m.SetDirectionScore(DirectionScore);
}

void Traffic::ReadFromPB(const pb::Traffic& m) {
  readCounters(*this, m);
  NewFlow = m.GetNewFlow();
  ClosedFlow = m.GetClosedFlow();
  L7Request = m.GetL7Request();
  L7Response = m.GetL7Response();
  SynCount = m.GetSyn();
  SynackCount = m.GetSynack();
  // Narrowed to 8 bits, so a received 300 becomes 44.
  DirectionScore = static_cast<uint8_t>(m.GetDirectionScore());
}

void Latency::WriteToPB(pb::Latency& m) const {
  m.SetRttMax(RTTMax);
  m.SetRttClientMax(RTTClientMax);
  m.SetRttServerMax(RTTServerMax);
  m.SetSrtMax(SRTMax);
  m.SetArtMax(ARTMax);
  m.SetRrtMax(RRTMax);
  m.SetCitMax(CITMax);
  m.SetRttSum(RTTSum);
  m.SetRttClientSum(RTTClientSum);
  m.SetRttServerSum(RTTServerSum);
  m.SetSrtSum(SRTSum);
  m.SetArtSum(ARTSum);
  m.SetRrtSum(RRTSum);
  m.SetCitSum(CITSum);
  m.SetRttCount(RTTCount);
  m.SetRttClientCount(RTTClientCount);
  m.SetRttServerCount(RTTServerCount);
  m.SetSrtCount(SRTCount);
  m.SetArtCount(ARTCount);
  m.SetRrtCount(RRTCount);
  m.SetCitCount(CITCount);
}

void Latency::ReadFromPB(const pb::Latency& m) {
  RTTMax = m.GetRttMax();
  RTTClientMax = m.GetRttClientMax();
  RTTServerMax = m.GetRttServerMax();
  SRTMax = m.GetSrtMax();
  ARTMax = m.GetArtMax();
  RRTMax = m.GetRrtMax();
  CITMax = m.GetCitMax();
  RTTSum = m.GetRttSum();
  RTTClientSum = m.GetRttClientSum();
  RTTServerSum = m.GetRttServerSum();
  SRTSum = m.GetSrtSum();
  ARTSum = m.GetArtSum();
  RRTSum = m.GetRrtSum();
  CITSum = m.GetCitSum();
  RTTCount = m.GetRttCount();
  RTTClientCount = m.GetRttClientCount();
  RTTServerCount = m.GetRttServerCount();
  SRTCount = m.GetSrtCount();
  ARTCount = m.GetArtCount();
  RRTCount = m.GetRrtCount();
  CITCount = m.GetCitCount();
}

void Performance::WriteToPB(pb::Performance& m) const {
  m.SetRetransTx(RetransTx);
  m.SetRetransRx(RetransRx);
  m.SetZeroWinTx(ZeroWinTx);
  m.SetZeroWinRx(ZeroWinRx);
  m.SetRetransSyn(RetransSyn);
  m.SetRetransSynack(RetransSynack);
}

void Performance::ReadFromPB(const pb::Performance& m) {
  RetransTx = m.GetRetransTx();
  RetransRx = m.GetRetransRx();
  ZeroWinTx = m.GetZeroWinTx();
  ZeroWinRx = m.GetZeroWinRx();
  RetransSyn = m.GetRetransSyn();
  RetransSynack = m.GetRetransSynack();
}

void Anomaly::WriteToPB(pb::Anomaly& m) const {
  m.SetClientRstFlow(ClientRstFlow);
  m.SetServerRstFlow(ServerRstFlow);
  m.SetServerSynMiss(ServerSynMiss);
  m.SetClientAckMiss(ClientAckMiss);
  m.SetClientHalfCloseFlow(ClientHalfCloseFlow);
  m.SetServerHalfCloseFlow(ServerHalfCloseFlow);
  m.SetClientSourcePortReuse(ClientSourcePortReuse);
  m.SetClientEstablishReset(ClientEstablishReset);
  m.SetServerReset(ServerReset);
  m.SetServerQueueLack(ServerQueueLack);
  m.SetServerEstablishReset(ServerEstablishReset);
  m.SetTcpTimeout(TCPTimeout);
  m.SetL7ClientError(L7ClientError);
  m.SetL7ServerError(L7ServerError);
  m.SetL7Timeout(L7Timeout);
}

void Anomaly::ReadFromPB(const pb::Anomaly& m) {
  ClientRstFlow = m.GetClientRstFlow();
  ServerRstFlow = m.GetServerRstFlow();
  ServerSynMiss = m.GetServerSynMiss();
  ClientAckMiss = m.GetClientAckMiss();
  ClientHalfCloseFlow = m.GetClientHalfCloseFlow();
  ServerHalfCloseFlow = m.GetServerHalfCloseFlow();
  ClientSourcePortReuse = m.GetClientSourcePortReuse();
  ClientEstablishReset = m.GetClientEstablishReset();
  ServerReset = m.GetServerReset();
  ServerQueueLack = m.GetServerQueueLack();
  ServerEstablishReset = m.GetServerEstablishReset();
  TCPTimeout = m.GetTcpTimeout();
  L7ClientError = m.GetL7ClientError();
  L7ServerError = m.GetL7ServerError();
  L7Timeout = m.GetL7Timeout();
  // Runs only after every counter has been read, so the derived totals match this message,
  // including all zeros when the group was absent.
  ComputeDerived();
}

void FlowLoad::WriteToPB(pb::FlowLoad& m) const { m.SetLoad(Load); }
void FlowLoad::ReadFromPB(const pb::FlowLoad& m) { Load = m.GetLoad(); }

void FlowMeter::WriteToPB(pb::FlowMeter& m) const {
  // ensure() creates each group even when all its values are zero, so a zero meter still encodes
  // five empty nested messages. Sub-messages that already exist are reused and overwritten.
  Traffic::WriteToPB(m.Traffic_.ensure());
  Latency::WriteToPB(m.Latency_.ensure());
  Performance::WriteToPB(m.Performance_.ensure());
  Anomaly::WriteToPB(m.Anomaly_.ensure());
  FlowLoad::WriteToPB(m.FlowLoad_.ensure());
}

void FlowMeter::ReadFromPB(const pb::FlowMeter& m) {
  // A group missing from the message resets that part of the meter to zero, whatever it held
  // before.
  Traffic::ReadFromPB(orEmpty(m.GetTraffic()));
  Latency::ReadFromPB(orEmpty(m.GetLatency()));
  Performance::ReadFromPB(orEmpty(m.GetPerformance()));
  Anomaly::ReadFromPB(orEmpty(m.GetAnomaly()));
  FlowLoad::ReadFromPB(orEmpty(m.GetFlowLoad()));
}

// ---- usage and application meters ------------------------------------------------

void UsageMeter::WriteToPB(pb::UsageMeter& m) const {
  // The usage meter's message uses the same numbers 1 to 8 as the first eight traffic fields.
  writeCounters(*this, m);
}

void UsageMeter::ReadFromPB(const pb::UsageMeter& m) {
  readCounters(*this, m);
}

void AppTraffic::WriteToPB(pb::AppTraffic& m) const {
  m.SetRequest(Request);
  m.SetResponse(Response);
  m.SetDirectionScore(DirectionScore);
}

void AppTraffic::ReadFromPB(const pb::AppTraffic& m) {
  Request = m.GetRequest();
  Response = m.GetResponse();
  // Narrowed to 8 bits, so a received 258 becomes 2.
  DirectionScore = static_cast<uint8_t>(m.GetDirectionScore());
}

void AppLatency::WriteToPB(pb::AppLatency& m) const {
  m.SetRrtMax(RRTMax);
  m.SetRrtSum(RRTSum);
  m.SetRrtCount(RRTCount);
}

void AppLatency::ReadFromPB(const pb::AppLatency& m) {
  RRTMax = m.GetRrtMax();
  RRTSum = m.GetRrtSum();
  RRTCount = m.GetRrtCount();
}

void AppAnomaly::WriteToPB(pb::AppAnomaly& m) const {
  m.SetClientError(ClientError);
  m.SetServerError(ServerError);
  m.SetTimeout(Timeout);
}

void AppAnomaly::ReadFromPB(const pb::AppAnomaly& m) {
  ClientError = m.GetClientError();
  ServerError = m.GetServerError();
  Timeout = m.GetTimeout();
}

void AppMeter::WriteToPB(pb::AppMeter& m) const {
  // As with the flow meter, all three groups are always written, even when empty.
  AppTraffic::WriteToPB(m.Traffic_.ensure());
  AppLatency::WriteToPB(m.Latency_.ensure());
  AppAnomaly::WriteToPB(m.Anomaly_.ensure());
}

void AppMeter::ReadFromPB(const pb::AppMeter& m) {
  // Absent groups read as zero here as well.
  AppTraffic::ReadFromPB(orEmpty(m.GetTraffic()));
  AppLatency::ReadFromPB(orEmpty(m.GetLatency()));
  AppAnomaly::ReadFromPB(orEmpty(m.GetAnomaly()));
}

}  // namespace ombrix::flow_metrics
