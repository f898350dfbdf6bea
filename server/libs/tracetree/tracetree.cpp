#include "server/libs/tracetree/tracetree.h"

#include <fmt/format.h>

#include "server/libs/flow-metrics/tag.h"

namespace ombrix::tracetree {

namespace {

std::array<uint8_t, 16> readIP6(codec::SimpleDecoder& d) {
  std::array<uint8_t, 16> ip{};
  d.ReadIPv6(ip);
  return ip;
}

void writeIP6(codec::SimpleEncoder& e, const IP6& ip) {
  // An absent address is written as zeros: the form has no room for none.
  static constexpr std::array<uint8_t, 16> kZero{};
  e.WriteIPv6(ip ? *ip : kZero);
}

std::string decodeFailed(const char* what, const codec::SimpleDecoder& d) {
  return fmt::format("{} decode failed, offset is {}, buf length is {} ", what, d.Offset(), d.Bytes().size());
}

// Builds "{A:1 B:x}".
class Fields {
 public:
  Fields() { out_ = "{"; }
  template <class T>
  Fields& add(std::string_view name, const T& v) {
    sep();
    out_ += name;
    out_ += ':';
    value(v);
    return *this;
  }
  std::string done() {
    out_ += '}';
    return std::move(out_);
  }

 private:
  void sep() {
    if (out_.size() > 1) out_ += ' ';
  }
  void value(bool v) { out_ += v ? "true" : "false"; }
  void value(const std::string& v) { out_ += v; }
  void value(const IP6& v) { out_ += v ? IP6Text(*v) : "<nil>"; }
  void value(const NodeInfo& n) {
    out_ += Fields()
                .add("AutoServiceType", n.AutoServiceType)
                .add("AutoServiceID", n.AutoServiceID)
                .add("AppService", n.AppService)
                .add("IsIPv4", n.IsIPv4)
                .add("IP4", n.IP4)
                .add("IP6", n.IP6)
                .done();
  }
  void value(const SpanInfo& s) {
    out_ += Fields()
                .add("AutoServiceType0", s.AutoServiceType0)
                .add("AutoServiceType1", s.AutoServiceType1)
                .add("AutoServiceID0", s.AutoServiceID0)
                .add("AutoServiceID1", s.AutoServiceID1)
                .add("AppService0", s.AppService0)
                .add("AppService1", s.AppService1)
                .add("IsIPv4", s.IsIPv4)
                .add("IP40", s.IP40)
                .add("IP60", s.IP60)
                .add("IP41", s.IP41)
                .add("IP61", s.IP61)
                .done();
  }
  template <class T>
  void value(const std::vector<T>& list) {
    out_ += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out_ += ' ';
      value(list[i]);
    }
    out_ += ']';
  }
  template <class T>
    requires std::is_integral_v<T>
  void value(T v) {
    out_ += fmt::format("{}", +v);
  }
  std::string out_;
};

}  // namespace

std::expected<void, std::string> SpanTrace::Decode(codec::SimpleDecoder& d) {
  const uint8_t version = d.ReadU8();
  if (version != SPAN_TRACE_VERSION) {
    return std::unexpected(
        fmt::format("span trace data version is {} expect version is {}", version, SPAN_TRACE_VERSION));
  }
  EndTimeUsPart = d.ReadU32();
  AutoServiceType0 = d.ReadU8();
  AutoServiceType1 = d.ReadU8();
  AutoServiceID0 = d.ReadVarintU32();
  AutoServiceID1 = d.ReadVarintU32();
  IsIPv4 = d.ReadBool();
  if (IsIPv4) {
    IP40 = d.ReadU32();
    IP41 = d.ReadU32();
  } else {
    IP60 = readIP6(d);
    IP61 = readIP6(d);
  }
  ProcessId0 = d.ReadVarintU32();
  ProcessId1 = d.ReadVarintU32();
  AgentId = d.ReadU16();
  const uint8_t side = d.ReadU8();
  ObservationPoint = side < flow_metrics::TAPSideEnumsString.size()
                         ? std::string(flow_metrics::TAPSideEnumsString[side])
                         : std::string();
  ReqTcpSeq = d.ReadVarintU32();
  RespTcpSeq = d.ReadVarintU32();
  for (std::string* s : {&XRequestId0, &XRequestId1, &SpanId, &ParentSpanId, &AppService, &Topic, &RequestType}) {
    *s = d.ReadString255();
  }
  SyscallTraceIDRequest = d.ReadVarintU64();
  SyscallTraceIDResponse = d.ReadVarintU64();
  ResponseDuration = d.ReadVarintU64();
  ResponseStatus = d.ReadU8();
  if (d.Failed()) return std::unexpected(decodeFailed("span trace", d));
  return {};
}

std::expected<void, std::string> TraceTree::Decode(codec::SimpleDecoder& d) {
  const uint8_t version = d.ReadU8();
  if (version != TRACE_TREE_VERSION) {
    return std::unexpected(
        fmt::format("trace tree data version is {} expect version is {}", version, TRACE_TREE_VERSION));
  }
  const uint16_t count = d.ReadU16();
  if (TreeNodes.capacity() >= count) {
    TreeNodes.resize(count);
  } else {
    TreeNodes = std::vector<TreeNode>(count);
  }
  for (TreeNode& n : TreeNodes) {
    const uint16_t infos = d.ReadU16();
    n.UniqParentSpanInfos = std::vector<SpanInfo>(infos);
    for (SpanInfo& s : n.UniqParentSpanInfos) {
      s.AutoServiceType0 = d.ReadU8();
      s.AutoServiceType1 = d.ReadU8();
      s.AutoServiceID0 = d.ReadVarintU32();
      s.AutoServiceID1 = d.ReadVarintU32();
      s.AppService0 = d.ReadString255();
      s.AppService1 = d.ReadString255();
      s.IsIPv4 = d.ReadBool();
      if (s.IsIPv4) {
        s.IP40 = d.ReadU32();
        s.IP41 = d.ReadU32();
      } else {
        s.IP60 = readIP6(d);
        s.IP61 = readIP6(d);
      }
    }
    n.ParentNodeIndex = d.ReadZigzagU32();
    NodeInfo& i = n.NodeInfo;
    i.AutoServiceType = d.ReadU8();
    i.AutoServiceID = d.ReadVarintU32();
    i.AppService = d.ReadString255();
    i.IsIPv4 = d.ReadBool();
    if (i.IsIPv4) {
      i.IP4 = d.ReadU32();
    } else {
      i.IP6 = readIP6(d);
    }
    n.ChildIndices.clear();
    n.Level = 0;
    n.UID.clear();
    n.Topic = d.ReadString255();
    n.ResponseDurationSum = d.ReadVarintU64();
    n.ResponseTotal = d.ReadVarintU32();
    n.ResponseStatusServerErrorCount = d.ReadVarintU32();
  }
  if (d.Failed()) return std::unexpected(decodeFailed("trace tree", d));
  return {};
}

void TraceTree::Encode() {
  codec::SimpleEncoder& e = encoded_;
  e.Reset();
  e.WriteU8(TRACE_TREE_VERSION);
  e.WriteU16(uint16_t(TreeNodes.size()));
  for (const TreeNode& n : TreeNodes) {
    e.WriteU16(uint16_t(n.UniqParentSpanInfos.size()));
    for (const SpanInfo& s : n.UniqParentSpanInfos) {
      e.WriteU8(s.AutoServiceType0);
      e.WriteU8(s.AutoServiceType1);
      e.WriteVarintU32(s.AutoServiceID0);
      e.WriteVarintU32(s.AutoServiceID1);
      e.WriteString255(s.AppService0);
      e.WriteString255(s.AppService1);
      e.WriteBool(s.IsIPv4);
      if (s.IsIPv4) {
        e.WriteU32(s.IP40);
        e.WriteU32(s.IP41);
      } else {
        writeIP6(e, s.IP60);
        writeIP6(e, s.IP61);
      }
    }
    e.WriteZigzagU32(n.ParentNodeIndex);
    const NodeInfo& i = n.NodeInfo;
    e.WriteU8(i.AutoServiceType);
    e.WriteVarintU32(i.AutoServiceID);
    e.WriteString255(i.AppService);
    e.WriteBool(i.IsIPv4);
    if (i.IsIPv4) {
      e.WriteU32(i.IP4);
    } else {
      writeIP6(e, i.IP6);
    }
    e.WriteString255(n.Topic);
    e.WriteVarintU64(n.ResponseDurationSum);
    e.WriteVarintU32(n.ResponseTotal);
    e.WriteVarintU32(n.ResponseStatusServerErrorCount);
  }
}

void TraceTree::WriteBlock(ckdb::Block& block) {
  Encode();
  block.Write(Time, SearchIndex, TraceId, std::string(Encoded()));
}

void TraceTree::Release() { ReleaseTraceTree(this); }

pool::LockFreePool<SpanTrace>& poolSpanTrace() {
  static auto* p = new pool::LockFreePool<SpanTrace>([] { return new SpanTrace; });  // never destroyed
  return *p;
}

pool::LockFreePool<TraceTree>& poolTraceTree() {
  static auto* p = new pool::LockFreePool<TraceTree>([] { return new TraceTree; });
  return *p;
}

SpanTrace* AcquireSpanTrace() { return poolSpanTrace().Get(); }

void ReleaseSpanTrace(SpanTrace* s) {
  if (!s) return;
  *s = SpanTrace{};
  poolSpanTrace().Put(s);
}

TraceTree* AcquireTraceTree() { return poolTraceTree().Get(); }

void ReleaseTraceTree(TraceTree* t) {
  if (!t) return;
  std::vector<TreeNode> nodes = std::move(t->TreeNodes);
  nodes.clear();  // keeps the storage
  t->Time = 0;
  t->SearchIndex = 0;
  t->OrgId = 0;
  t->TraceId.clear();
  t->encoded_.Init({});
  t->TreeNodes = std::move(nodes);
  poolTraceTree().Put(t);
}

std::string FieldsText(const SpanTrace& s) {
  return Fields()
      .add("Time", s.Time)
      .add("EndTimeUsPart", s.EndTimeUsPart)
      .add("AutoServiceType0", s.AutoServiceType0)
      .add("AutoServiceType1", s.AutoServiceType1)
      .add("AutoServiceID0", s.AutoServiceID0)
      .add("AutoServiceID1", s.AutoServiceID1)
      .add("IsIPv4", s.IsIPv4)
      .add("IP40", s.IP40)
      .add("IP60", s.IP60)
      .add("IP41", s.IP41)
      .add("IP61", s.IP61)
      .add("ProcessId0", s.ProcessId0)
      .add("ProcessId1", s.ProcessId1)
      .add("AgentId", s.AgentId)
      .add("ObservationPoint", s.ObservationPoint)
      .add("ReqTcpSeq", s.ReqTcpSeq)
      .add("RespTcpSeq", s.RespTcpSeq)
      .add("XRequestId0", s.XRequestId0)
      .add("XRequestId1", s.XRequestId1)
      .add("SpanId", s.SpanId)
      .add("ParentSpanId", s.ParentSpanId)
      .add("AppService", s.AppService)
      .add("Topic", s.Topic)
      .add("RequestType", s.RequestType)
      .add("SyscallTraceIDRequest", s.SyscallTraceIDRequest)
      .add("SyscallTraceIDResponse", s.SyscallTraceIDResponse)
      .add("ResponseDuration", s.ResponseDuration)
      .add("ResponseStatus", s.ResponseStatus)
      .done();
}

std::string FieldsText(const TreeNode& n) {
  return Fields()
      .add("UniqParentSpanInfos", n.UniqParentSpanInfos)
      .add("ParentNodeIndex", n.ParentNodeIndex)
      .add("NodeInfo", n.NodeInfo)
      .add("ChildIndices", n.ChildIndices)
      .add("Level", n.Level)
      .add("UID", n.UID)
      .add("Topic", n.Topic)
      .add("ResponseDurationSum", n.ResponseDurationSum)
      .add("ResponseTotal", n.ResponseTotal)
      .add("ResponseStatusServerErrorCount", n.ResponseStatusServerErrorCount)
      .done();
}

std::string IP4Text(uint32_t ip) {
  return fmt::format("{}.{}.{}.{}", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
}

std::string IP6Text(const std::array<uint8_t, 16>& b) {
  bool mapped = b[10] == 0xff && b[11] == 0xff;
  for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  if (mapped) return fmt::format("{}.{}.{}.{}", b[12], b[13], b[14], b[15]);
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
  // The first longest run of two or more zero groups becomes "::".
  int best = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) best = i, bestLen = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

}  // namespace ombrix::tracetree
