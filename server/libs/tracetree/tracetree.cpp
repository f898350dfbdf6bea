/*
 * Reads span traces and trace trees from a versioned binary form, writes trees back to it, and
 * renders both as "{Name:value ...}" text. TraceTree::Decode fills a reused node vector through
 * decodeNode. TreeNodeReader::Start first walks the whole blob with skipNodes on a copied decoder,
 * then Next decodes one node at a time into a single reused node. Encode writes exactly the layout
 * decodeNode reads, and WriteBlock hands it to a block. Span traces and trees come from lock-free
 * pools whose release functions reset them, and ReleaseTraceTree keeps the node storage for the
 * next decode.
 */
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

// Decoding reads such zeros back as a present address, so absence does not survive a round trip.
void writeIP6(codec::SimpleEncoder& e, const IP6& ip) {
  // An absent address is written as zeros: the form has no room for none.
  static constexpr std::array<uint8_t, 16> kZero{};
  e.WriteIPv6(ip ? *ip : kZero);
}

std::string decodeFailed(const char* what, const codec::SimpleDecoder& d) {
  return fmt::format("{} decode failed, offset is {}, buf length is {} ", what, d.Offset(), d.Bytes().size());
}

std::string versionFailed(const char* what, uint8_t version, uint8_t want) {
  return fmt::format("{} data version is {} expect version is {}", what, version, want);
}

// Reads one node into `n`, reusing its storage. Every span info is written
// whole, as a new one would be. With `fresh` the node's address of the other
// family is cleared too, as in a new node; otherwise it is left as it was.
void decodeNode(codec::SimpleDecoder& d, TreeNode& n, bool fresh) {
  // The count is 16 bits wide, so a node holds at most 65535 infos; resize keeps existing SpanInfo
  // objects, so their strings reuse their storage.
  n.UniqParentSpanInfos.resize(d.ReadU16());
  for (SpanInfo& s : n.UniqParentSpanInfos) {
    s.AutoServiceType0 = d.ReadU8();
    s.AutoServiceType1 = d.ReadU8();
    s.AutoServiceID0 = d.ReadVarintU32();
    s.AutoServiceID1 = d.ReadVarintU32();
    s.AppService0.assign(d.ReadString255View());
    s.AppService1.assign(d.ReadString255View());
    s.IsIPv4 = d.ReadBool();
    if (s.IsIPv4) {
      s.IP40 = d.ReadU32();
      s.IP41 = d.ReadU32();
      // Clearing the other family stops a reused info from showing a previous entry's addresses.
      s.IP60.reset();
      s.IP61.reset();
    } else {
      s.IP40 = s.IP41 = 0;
      s.IP60 = readIP6(d);
      s.IP61 = readIP6(d);
    }
  }
  // The zigzag form, matching WriteZigzagU32 in Encode, keeps small negative indices short.
  n.ParentNodeIndex = d.ReadZigzagU32();
  NodeInfo& i = n.NodeInfo;
  i.AutoServiceType = d.ReadU8();
  i.AutoServiceID = d.ReadVarintU32();
  i.AppService.assign(d.ReadString255View());
  i.IsIPv4 = d.ReadBool();
  if (i.IsIPv4) {
    i.IP4 = d.ReadU32();
    if (fresh) i.IP6.reset();
  } else {
    i.IP6 = readIP6(d);
    if (fresh) i.IP4 = 0;
  }
  // These three are not in the binary form; resetting them stops a reused node from carrying a
  // previous node's values.
  n.ChildIndices.clear();
  n.Level = 0;
  n.UID.clear();
  n.Topic.assign(d.ReadString255View());
  n.ResponseDurationSum = d.ReadVarintU64();
  n.ResponseTotal = d.ReadVarintU32();
  n.ResponseStatusServerErrorCount = d.ReadVarintU32();
}

// Walks `count` encoded nodes without keeping them; false as soon as a read
// runs past the end.
bool skipNodes(codec::SimpleDecoder& d, uint32_t count) {
  // Each read here must consume what decodeNode's matching read does. That is 2 bytes for the
  // service types, two varint IDs and two strings prefixed by a length byte. Then come 8 bytes for
  // two IPv4 addresses, or 32 for two IPv6.
  for (uint32_t k = 0; k < count; ++k) {
    const uint16_t infos = d.ReadU16();
    for (uint32_t j = 0; j < infos; ++j) {
      d.ReadBytesN(2);  // the two service types
      d.DecodeVarint();
      d.DecodeVarint();
      d.ReadBytesN(d.ReadU8());
      d.ReadBytesN(d.ReadU8());
      d.ReadBytesN(d.ReadBool() ? 8 : 32);
      // Stopping on the first failure avoids looping through a large bogus count on a short blob.
      if (d.Failed()) return false;
    }
    // The node part follows: parent index, one service-type byte, service ID, app service, 4 or 16
    // address bytes, topic, then the duration sum, total and error count.
    d.DecodeVarint();
    d.ReadBytesN(1);
    d.DecodeVarint();
    d.ReadBytesN(d.ReadU8());
    d.ReadBytesN(d.ReadBool() ? 4 : 16);
    d.ReadBytesN(d.ReadU8());
    d.DecodeVarint();
    d.DecodeVarint();
    d.DecodeVarint();
    if (d.Failed()) return false;
  }
  return true;
}

template <class T>
  requires std::is_integral_v<T>
void appendNumber(std::string& out, T v) {
  // Unary plus promotes uint8_t to int, so a byte prints as digits, not as a character.
  const fmt::format_int f(+v);
  out.append(f.data(), f.size());
}

void appendIP4(std::string& out, uint32_t ip) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    appendNumber(out, (ip >> shift) & 255);
    if (shift) out += '.';
  }
}

void appendIP6(std::string& out, const std::array<uint8_t, 16>& b) {
  bool mapped = b[10] == 0xff && b[11] == 0xff;
  for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  if (mapped) return appendIP4(out, uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15]);
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
  // The first longest run of two or more zero groups becomes "::".
  int best = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) best = i, bestLen = j - i;
    // Jump past a zero run, or step one group.
    i = j == i ? i + 1 : j;
  }
  // Eight groups of four hex digits plus seven colons need 39 characters.
  char text[40];
  char* p = text;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      *p++ = ':';
      *p++ = ':';
      // Together with the loop's increment, this moves past the whole run; all zeros give "::".
      i += bestLen - 1;
      continue;
    }
    // There is no colon at the start or right after "::", so loopback prints as "::1".
    if (p != text && p[-1] != ':') *p++ = ':';
    static constexpr char kHex[] = "0123456789abcdef";
    for (int shift = 12; shift >= 0; shift -= 4) {
      // Leading zero digits are dropped, but the last digit always prints, so a zero group is "0".
      if (g[i] >> shift || shift == 0) *p++ = kHex[(g[i] >> shift) & 15];
    }
  }
  out.append(text, size_t(p - text));
}

// Appends "{A:1 B:x}" to a caller's text: each name comes with what goes
// before it ("{A:", then " B:"), and done closes the brace.
class Fields {
 public:
  explicit Fields(std::string& out) : out_(out) {}
  template <class T>
  Fields& add(std::string_view name, const T& v) {
    out_ += name;
    value(v);
    return *this;
  }
  void done() { out_ += '}'; }

 private:
  void value(bool v) { out_ += v ? std::string_view("true") : std::string_view("false"); }
  void value(const std::string& v) { out_ += v; }
  void value(const IP6& v) {
    if (v) {
      appendIP6(out_, *v);
    } else {
      out_ += "<nil>";
    }
  }
  // Nested structures open their own Fields on the same text, each with its own braces.
  void value(const NodeInfo& n) {
    Fields(out_)
        .add("{AutoServiceType:", n.AutoServiceType)
        .add(" AutoServiceID:", n.AutoServiceID)
        .add(" AppService:", n.AppService)
        .add(" IsIPv4:", n.IsIPv4)
        .add(" IP4:", n.IP4)
        .add(" IP6:", n.IP6)
        .done();
  }
  void value(const SpanInfo& s) {
    Fields(out_)
        .add("{AutoServiceType0:", s.AutoServiceType0)
        .add(" AutoServiceType1:", s.AutoServiceType1)
        .add(" AutoServiceID0:", s.AutoServiceID0)
        .add(" AutoServiceID1:", s.AutoServiceID1)
        .add(" AppService0:", s.AppService0)
        .add(" AppService1:", s.AppService1)
        .add(" IsIPv4:", s.IsIPv4)
        .add(" IP40:", s.IP40)
        .add(" IP60:", s.IP60)
        .add(" IP41:", s.IP41)
        .add(" IP61:", s.IP61)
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
    appendNumber(out_, v);
  }
  std::string& out_;
};

}  // namespace

// The version is checked first. After that every field is assigned even if a read has failed, and
// only the final Failed check reports it. Unlike decodeNode, the other family's addresses are left
// untouched; ReleaseSpanTrace resets pooled spans to defaults.
std::expected<void, std::string> SpanTrace::Decode(codec::SimpleDecoder& d) {
  const uint8_t version = d.ReadU8();
  if (version != SPAN_TRACE_VERSION) {
    return std::unexpected(versionFailed("span trace", version, SPAN_TRACE_VERSION));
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
  // A side byte beyond the name table gives an empty ObservationPoint rather than an error.
  const uint8_t side = d.ReadU8();
  ObservationPoint = side < flow_metrics::TAPSideEnumsString.size()
                         ? std::string(flow_metrics::TAPSideEnumsString[side])
                         : std::string();
  ReqTcpSeq = d.ReadVarintU32();
  RespTcpSeq = d.ReadVarintU32();
  for (std::string* s : {&XRequestId0, &XRequestId1, &SpanId, &ParentSpanId, &AppService, &Topic, &RequestType}) {
    s->assign(d.ReadString255View());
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
  if (version != TRACE_TREE_VERSION) return std::unexpected(versionFailed("trace tree", version, TRACE_TREE_VERSION));
  const uint16_t count = d.ReadU16();
  // Enough capacity, as left by ReleaseTraceTree, reuses the storage. Otherwise a new vector is
  // built, which skips moving old nodes that would all be overwritten.
  if (TreeNodes.capacity() >= count) {
    TreeNodes.resize(count);
  } else {
    TreeNodes = std::vector<TreeNode>(count);
  }
  // fresh is false, so a node kept from an earlier decode of this tree keeps its address of the
  // other family.
  for (TreeNode& n : TreeNodes) decodeNode(d, n, false);
  if (d.Failed()) return std::unexpected(decodeFailed("trace tree", d));
  return {};
}

std::expected<void, std::string> TreeNodeReader::Start(std::span<const uint8_t> blob) {
  d_.Init(blob);
  // Zeroed before any check, so after a failed Start, Next returns null.
  left_ = 0;
  const uint8_t version = d_.ReadU8();
  if (version != TRACE_TREE_VERSION) return std::unexpected(versionFailed("trace tree", version, TRACE_TREE_VERSION));
  const uint16_t count = d_.ReadU16();
  // The copy does the validating walk, leaving d_ just after the count for Next; once the walk
  // succeeds, Next's reads stay within the blob.
  codec::SimpleDecoder check = d_;
  if (d_.Failed() || !skipNodes(check, count)) {
    // The rare short blob: a whole decode gives the offset it reports.
    TraceTree whole;
    codec::SimpleDecoder d(blob);
    if (auto r = whole.Decode(d); !r) return r;
  }
  left_ = count;
  return {};
}

const TreeNode* TreeNodeReader::Next() {
  if (left_ == 0) return nullptr;
  --left_;
  // Each call overwrites the node the previous call returned; fresh clears its address of the
  // other family.
  decodeNode(d_, node_, true);
  return &node_;
}

// ChildIndices, Level and UID are not written; decoding resets them.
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
  // The encoded bytes are copied into a string for the block.
  block.Write(Time, SearchIndex, TraceId, std::string(Encoded()));
}

void TraceTree::Release() { ReleaseTraceTree(this); }

pool::LockFreePool<SpanTrace>& poolSpanTrace() {
  // A function-local static is initialized once, even with concurrent first calls.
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
  // The nodes are moved out, cleared and moved back. The vector ends empty but keeps its capacity,
  // which lets the next Decode take the reuse branch.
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

void AppendFieldsText(std::string& out, const SpanTrace& s) {
  Fields(out)
      .add("{Time:", s.Time)
      .add(" EndTimeUsPart:", s.EndTimeUsPart)
      .add(" AutoServiceType0:", s.AutoServiceType0)
      .add(" AutoServiceType1:", s.AutoServiceType1)
      .add(" AutoServiceID0:", s.AutoServiceID0)
      .add(" AutoServiceID1:", s.AutoServiceID1)
      .add(" IsIPv4:", s.IsIPv4)
      .add(" IP40:", s.IP40)
      .add(" IP60:", s.IP60)
      .add(" IP41:", s.IP41)
      .add(" IP61:", s.IP61)
      .add(" ProcessId0:", s.ProcessId0)
      .add(" ProcessId1:", s.ProcessId1)
      .add(" AgentId:", s.AgentId)
      .add(" ObservationPoint:", s.ObservationPoint)
      .add(" ReqTcpSeq:", s.ReqTcpSeq)
      .add(" RespTcpSeq:", s.RespTcpSeq)
      .add(" XRequestId0:", s.XRequestId0)
      .add(" XRequestId1:", s.XRequestId1)
      .add(" SpanId:", s.SpanId)
      .add(" ParentSpanId:", s.ParentSpanId)
      .add(" AppService:", s.AppService)
      .add(" Topic:", s.Topic)
      .add(" RequestType:", s.RequestType)
      .add(" SyscallTraceIDRequest:", s.SyscallTraceIDRequest)
      .add(" SyscallTraceIDResponse:", s.SyscallTraceIDResponse)
      .add(" ResponseDuration:", s.ResponseDuration)
      .add(" ResponseStatus:", s.ResponseStatus)
      .done();
}

void AppendFieldsText(std::string& out, const TreeNode& n) {
  Fields(out)
      .add("{UniqParentSpanInfos:", n.UniqParentSpanInfos)
      .add(" ParentNodeIndex:", n.ParentNodeIndex)
      .add(" NodeInfo:", n.NodeInfo)
      .add(" ChildIndices:", n.ChildIndices)
      .add(" Level:", n.Level)
      .add(" UID:", n.UID)
      .add(" Topic:", n.Topic)
      .add(" ResponseDurationSum:", n.ResponseDurationSum)
      .add(" ResponseTotal:", n.ResponseTotal)
      .add(" ResponseStatusServerErrorCount:", n.ResponseStatusServerErrorCount)
      .done();
}

std::string FieldsText(const SpanTrace& s) {
  std::string out;
  AppendFieldsText(out, s);
  return out;
}

std::string FieldsText(const TreeNode& n) {
  std::string out;
  AppendFieldsText(out, n);
  return out;
}

std::string IP4Text(uint32_t ip) {
  std::string out;
  appendIP4(out, ip);
  return out;
}

std::string IP6Text(const std::array<uint8_t, 16>& b) {
  std::string out;
  appendIP6(out, b);
  return out;
}

}  // namespace ombrix::tracetree
