/*
 * Supplies the three pooled metrics document kinds and two views of their contents. Each kind's
 * pool lives in one never-destroyed package built on first use; New* takes a document from its
 * pool and runs Reset on it, and Release* hands it back to be overwritten with a
 * default-constructed value. String renders the time, flags, tag and meter through the X-macro
 * field lists, and FieldTable turns the same lists into byte offsets so
 * GetFieldValueByOffsetAndKind can read a field given only its offset and kind. A member missing
 * from a list is neither printed nor readable by offset.
 */
#include "server/libs/app/document.h"

#include <fmt/format.h>

#include <iterator>
#include <type_traits>
#include <vector>

namespace ombrix::app {

namespace {

// Made together on first use, in the package's order; never destroyed.
struct Package {
  pool::LockFreePool<DocumentFlow>* flow = new pool::LockFreePool<DocumentFlow>([] { return new DocumentFlow(); });
  pool::LockFreePool<DocumentApp>* app = new pool::LockFreePool<DocumentApp>([] { return new DocumentApp(); });
  pool::LockFreePool<DocumentUsage>* usage =
      new pool::LockFreePool<DocumentUsage>([] { return new DocumentUsage(); });
};

// The package is leaked on purpose of lifetime: a function-local static pointer is initialised
// once, even under concurrent first calls, and the pools stay valid through process teardown.
Package& pkg() {
  static Package* p = new Package;
  return *p;
}

template <class D>
D* newDocument(pool::LockFreePool<D>& pool) {
  // Get may hand back a reused document or build one with the pool's factory; Reset runs on it
  // either way before the caller sees it.
  D* d = pool.Get();
  d->Reset();
  return d;
}

template <class D>
void releaseDocument(pool::LockFreePool<D>& pool, D* d) {
  // The cleaner assigns a default-constructed document, which zeroes the time, flags, tag and
  // meter before the object can be handed out again.
  pool::ReleaseToPool(pool, d, [](D& doc) { doc = D(); });
}

}  // namespace

// Each accessor goes through pkg(), so whichever of them runs first builds all three pools
// together.
pool::LockFreePool<DocumentFlow>& DocumentFlowPool() { return *pkg().flow; }
pool::LockFreePool<DocumentApp>& DocumentAppPool() { return *pkg().app; }
pool::LockFreePool<DocumentUsage>& DocumentUsagePool() { return *pkg().usage; }

DocumentFlow* NewDocumentFlow() { return newDocument(DocumentFlowPool()); }
DocumentApp* NewDocumentApp() { return newDocument(DocumentAppPool()); }
DocumentUsage* NewDocumentUsage() { return newDocument(DocumentUsagePool()); }

void ReleaseDocumentFlow(DocumentFlow* d) { releaseDocument(DocumentFlowPool(), d); }
void ReleaseDocumentApp(DocumentApp* d) { releaseDocument(DocumentAppPool(), d); }
void ReleaseDocumentUsage(DocumentUsage* d) { releaseDocument(DocumentUsagePool(), d); }

namespace {

// The fields of a tag, in declaration order.
#define OMBRIX_TAG_FIELDS(X)                                                                                       \
  X(GlobalThreadID) X(IP6) X(MAC) X(IP) X(L3EpcID) X(L3DeviceID) X(L3DeviceType) X(RegionID) X(SubnetID)         \
  X(HostID) X(PodNodeID) X(AZID) X(PodGroupID) X(PodNSID) X(PodID) X(PodClusterID) X(ServiceID)                  \
  X(AutoInstanceID) X(AutoInstanceType) X(AutoServiceID) X(AutoServiceType) X(GPID) X(MAC1) X(IP61) X(IP1)       \
  X(L3EpcID1) X(L3DeviceID1) X(L3DeviceType1) X(RegionID1) X(SubnetID1) X(HostID1) X(PodNodeID1) X(AZID1)       \
  X(PodGroupID1) X(PodNSID1) X(PodID1) X(PodClusterID1) X(ServiceID1) X(AutoInstanceID1) X(AutoInstanceType1)   \
  X(AutoServiceID1) X(AutoServiceType1) X(GPID1) X(ACLGID) X(Role) X(Protocol) X(ServerPort) X(VTAPID) X(OrgId) \
  X(TeamID) X(TAPPort) X(TapPort) X(TapPortType) X(NatSource) X(TunnelType) X(TAPSide) X(TAPSideStr) X(TAPType)  \
  X(IsIPv4) X(IsKeyService) X(L7Protocol) X(AppService) X(AppInstance) X(Endpoint) X(BizType) X(SignalSource)    \
  X(TagSource) X(TagSource1) X(TunnelIPID)

// The fields of each meter group, in declaration order.
#define OMBRIX_TRAFFIC(X)                                                                                  \
  X(PacketTx) X(PacketRx) X(ByteTx) X(ByteRx) X(L3ByteTx) X(L3ByteRx) X(L4ByteTx) X(L4ByteRx) X(NewFlow) \
  X(ClosedFlow) X(L7Request) X(L7Response) X(SynCount) X(SynackCount) X(DirectionScore)
// Grouped as maxima, then sums, then counts, matching the members of the latency meter as the
// output shows them.
#define OMBRIX_LATENCY(X)                                                                                          \
  X(RTTMax) X(RTTClientMax) X(RTTServerMax) X(SRTMax) X(ARTMax) X(RRTMax) X(CITMax) X(RTTSum) X(RTTClientSum)    \
  X(RTTServerSum) X(SRTSum) X(ARTSum) X(RRTSum) X(CITSum) X(RTTCount) X(RTTClientCount) X(RTTServerCount)         \
  X(SRTCount) X(ARTCount) X(RRTCount) X(CITCount)
#define OMBRIX_PERFORMANCE(X) X(RetransTx) X(RetransRx) X(ZeroWinTx) X(ZeroWinRx) X(RetransSyn) X(RetransSynack)
#define OMBRIX_ANOMALY(X)                                                                                         \
  X(ClientRstFlow) X(ServerRstFlow) X(ServerSynMiss) X(ClientAckMiss) X(ClientHalfCloseFlow)                      \
  X(ServerHalfCloseFlow) X(ClientSourcePortReuse) X(ClientEstablishReset) X(ServerReset) X(ServerQueueLack)       \
  X(ServerEstablishReset) X(TCPTimeout) X(ClientEstablishFail) X(ServerEstablishFail) X(TCPEstablishFail)         \
  X(TCPTransferFail) X(TCPRstFail) X(L7ClientError) X(L7ServerError) X(L7Timeout)
#define OMBRIX_FLOW_LOAD(X) X(Load)
#define OMBRIX_APP_TRAFFIC(X) X(Request) X(Response) X(DirectionScore)
#define OMBRIX_APP_LATENCY(X) X(RRTMax) X(RRTSum) X(RRTCount)
#define OMBRIX_APP_ANOMALY(X) X(ClientError) X(ServerError) X(Timeout)
#define OMBRIX_USAGE(X) X(PacketTx) X(PacketRx) X(ByteTx) X(ByteRx) X(L3ByteTx) X(L3ByteRx) X(L4ByteTx) X(L4ByteRx)

// A tag value as name:value pairs: numbers in decimal, texts as they are,
// addresses as their bytes.
void tagValue(std::string& out, const std::string& v) { out += v; }
// Prints the address as its bytes in order, space-separated inside brackets, with no separator
// before the first byte.
void tagValue(std::string& out, const flow_metrics::IPv6Bytes& v) {
  out += '[';
  const auto bytes = v.View();
  for (size_t i = 0; i < bytes.size(); ++i) fmt::format_to(std::back_inserter(out), "{}{}", i ? " " : "", bytes[i]);
  out += ']';
}
// The enum is printed as its numeric value through uint8_t, not as a name.
void tagValue(std::string& out, flow_metrics::TAPSideEnum v) { fmt::format_to(std::back_inserter(out), "{}", uint8_t(v)); }
template <class T>
  requires std::is_integral_v<T>
void tagValue(std::string& out, T v) {
  // Unary plus promotes small integer types to int, so a bool such as IsIPv4 prints as 1 or 0 and
  // a one-byte field prints as a number rather than a character.
  fmt::format_to(std::back_inserter(out), "{}", +v);
}

// Output has the shape "{Field:{GlobalThreadID:0 IP6:[...] ... TunnelIPID:0} Code:5 id:x}": fields
// joined by single spaces, then the code and id after the inner brace closes.
std::string tagText(const flow_metrics::Tag& t) {
  std::string out = "{Field:{";
  const char* sep = "";
#define X(name)         \
  out += sep;           \
  out += #name ":";     \
  tagValue(out, t.name); \
  sep = " ";
  OMBRIX_TAG_FIELDS(X)
#undef X
  fmt::format_to(std::back_inserter(out), "}} Code:{} id:{}}}", t.Code, t.id);
  return out;
}

// A meter record: its type name, then name:value pairs, unsigned numbers
// in hexadecimal.
template <class T>
void meterValue(std::string& out, T v) {
  // Unsigned values use the "#x" form, so 255 prints as "0xff" and 0 as "0x0"; signed and floating
  // values stay decimal.
  if constexpr (std::is_unsigned_v<T>) fmt::format_to(std::back_inserter(out), "{:#x}", v);
  else fmt::format_to(std::back_inserter(out), "{}", v);
}

#define OMBRIX_PAIR(name)  \
  out += sep;              \
  out += #name ":";        \
  meterValue(out, rec.name); \
  sep = ", ";
// Each use opens its own do-while scope, so rec and sep can be declared again by every group in
// the same function; pairs inside a group are joined by ", ".
#define OMBRIX_GROUP(out, Type, group, LIST) \
  do {                                       \
    const auto& rec = (group);               \
    out += "flow_metrics." #Type "{";        \
    const char* sep = "";                    \
    LIST(OMBRIX_PAIR)                    \
    out += '}';                          \
  } while (0)

std::string meterText(const flow_metrics::FlowMeter& m) {
  std::string out = "flow_metrics.FlowMeter{Traffic:";
  // The cast selects the Traffic base of the flow meter, so only that group's members are named by
  // OMBRIX_TRAFFIC.
  OMBRIX_GROUP(out, Traffic, static_cast<const flow_metrics::Traffic&>(m), OMBRIX_TRAFFIC);
  out += ", Latency:";
  OMBRIX_GROUP(out, Latency, static_cast<const flow_metrics::Latency&>(m), OMBRIX_LATENCY);
  out += ", Performance:";
  OMBRIX_GROUP(out, Performance, static_cast<const flow_metrics::Performance&>(m), OMBRIX_PERFORMANCE);
  out += ", Anomaly:";
  OMBRIX_GROUP(out, Anomaly, static_cast<const flow_metrics::Anomaly&>(m), OMBRIX_ANOMALY);
  out += ", FlowLoad:";
  OMBRIX_GROUP(out, FlowLoad, static_cast<const flow_metrics::FlowLoad&>(m), OMBRIX_FLOW_LOAD);
  out += '}';
  return out;
}

std::string meterText(const flow_metrics::AppMeter& m) {
  std::string out = "flow_metrics.AppMeter{AppTraffic:";
  OMBRIX_GROUP(out, AppTraffic, static_cast<const flow_metrics::AppTraffic&>(m), OMBRIX_APP_TRAFFIC);
  out += ", AppLatency:";
  OMBRIX_GROUP(out, AppLatency, static_cast<const flow_metrics::AppLatency&>(m), OMBRIX_APP_LATENCY);
  out += ", AppAnomaly:";
  OMBRIX_GROUP(out, AppAnomaly, static_cast<const flow_metrics::AppAnomaly&>(m), OMBRIX_APP_ANOMALY);
  out += '}';
  return out;
}

// The usage meter has no sub-groups, so its text is one group,
// "flow_metrics.UsageMeter{PacketTx:0x0, ...}", with no outer wrapper.
std::string meterText(const flow_metrics::UsageMeter& m) {
  std::string out;
  OMBRIX_GROUP(out, UsageMeter, m, OMBRIX_USAGE);
  return out;
}

#undef OMBRIX_GROUP
#undef OMBRIX_PAIR

}  // namespace

namespace {

template <class T>
constexpr uint8_t kindOf() {
  using namespace utils;
  // Enums take the kind of their underlying type; any type not listed, such as an address or a
  // signed width other than 32 bits, maps to 0 and gets no entry.
  if constexpr (std::is_same_v<T, std::string>) return KindString;
  else if constexpr (std::is_enum_v<T>) return kindOf<std::underlying_type_t<T>>();
  else if constexpr (std::is_same_v<T, uint8_t>) return KindUint8;
  else if constexpr (std::is_same_v<T, uint16_t>) return KindUint16;
  else if constexpr (std::is_same_v<T, uint32_t>) return KindUint32;
  else if constexpr (std::is_same_v<T, uint64_t>) return KindUint64;
  else if constexpr (std::is_same_v<T, int32_t>) return KindInt32;
  else return 0;  // not read by offset (addresses)
}

// Entries for the members of a sample document, by their place in it.
struct TableBuilder {
  const void* base;
  std::vector<utils::FieldInfo> table;
  template <class T>
  void add(const T& member) {
    constexpr uint8_t kind = kindOf<T>();
    if constexpr (kind != 0) {
      // The offset is the byte distance from the document's start to the member, which is valid
      // only because the member lives inside the sample document at base.
      const auto at = reinterpret_cast<const char*>(&member) - static_cast<const char*>(base);
      // Only numbers and texts are entered, so the data type is left invalid.
      table.push_back({static_cast<size_t>(at), kind, utils::DATATYPE_INVALID});
    }
  }
};

#define OMBRIX_ADD(name) b.add(rec.name);
#define OMBRIX_ADD_GROUP(group, LIST) \
  do {                                \
    const auto& rec = (group);        \
    LIST(OMBRIX_ADD)                  \
  } while (0)

void addMeter(TableBuilder& b, const flow_metrics::FlowMeter& m) {
  OMBRIX_ADD_GROUP(static_cast<const flow_metrics::Traffic&>(m), OMBRIX_TRAFFIC);
  OMBRIX_ADD_GROUP(static_cast<const flow_metrics::Latency&>(m), OMBRIX_LATENCY);
  OMBRIX_ADD_GROUP(static_cast<const flow_metrics::Performance&>(m), OMBRIX_PERFORMANCE);
  OMBRIX_ADD_GROUP(static_cast<const flow_metrics::Anomaly&>(m), OMBRIX_ANOMALY);
  OMBRIX_ADD_GROUP(static_cast<const flow_metrics::FlowLoad&>(m), OMBRIX_FLOW_LOAD);
}
void addMeter(TableBuilder& b, const flow_metrics::AppMeter& m) {
  OMBRIX_ADD_GROUP(static_cast<const flow_metrics::AppTraffic&>(m), OMBRIX_APP_TRAFFIC);
  OMBRIX_ADD_GROUP(static_cast<const flow_metrics::AppLatency&>(m), OMBRIX_APP_LATENCY);
  OMBRIX_ADD_GROUP(static_cast<const flow_metrics::AppAnomaly&>(m), OMBRIX_APP_ANOMALY);
}
void addMeter(TableBuilder& b, const flow_metrics::UsageMeter& m) { OMBRIX_ADD_GROUP(m, OMBRIX_USAGE); }

}  // namespace

template <class M>
std::span<const utils::FieldInfo> Document<M>::FieldTable() {
  // Offsets are the same in every document of the kind: taken once from one.
  static const std::vector<utils::FieldInfo>* table = [] {
    // One default document is enough because every document of a kind has the same layout, so its
    // offsets apply to all.
    static const Document sample;
    TableBuilder b{&sample, {}};
    b.add(sample.Timestamp);
    b.add(sample.Flags);
    // Entry order is time, flags, the tag fields in list order, code, id, then the meter; the cast
    // reads the listed fields through the tag's Field base.
    OMBRIX_ADD_GROUP(static_cast<const flow_metrics::Field&>(sample.Tag), OMBRIX_TAG_FIELDS);
    b.add(sample.Tag.Code);
    b.add(sample.Tag.id);
    addMeter(b, sample.meter_);
    return new std::vector<utils::FieldInfo>(std::move(b.table));
  }();
  return *table;
}

#undef OMBRIX_ADD_GROUP
#undef OMBRIX_ADD

// Explicit instantiations are needed because the header declares FieldTable while its definition
// lives only in this file.
template std::span<const utils::FieldInfo> DocumentFlow::FieldTable();
template std::span<const utils::FieldInfo> DocumentApp::FieldTable();
template std::span<const utils::FieldInfo> DocumentUsage::FieldTable();

template <class M>
std::string Document<M>::String() const {
  // Braces are doubled to print literally, and the flags print in binary after a "b", so Flags 5
  // shows as "b101".
  return fmt::format("\n{{\n\ttimestamp: {}\tFlags: b{:b}\n\ttag: {}\n\tmeter: {}\n}}\n", Timestamp, Flags,
                     tagText(Tag), meterText(meter_));
}

// Instantiated here for the same reason as FieldTable: callers in other files see only the
// declaration.
template std::string DocumentFlow::String() const;
template std::string DocumentApp::String() const;
template std::string DocumentUsage::String() const;

}  // namespace ombrix::app
