/*
 * Turns a pooled Tag, which is a Field plus a Code bitmask, into two outputs: a line-protocol text
 * of comma-led key=value pairs (MarshalTo, ToKVString, String) and a database row (WriteBlock).
 * The row's values and the column list from GenTagColumns both come from the one kTagColumns
 * table, filtered by the same Code bits. Tags are taken from TagPool by NewTag or CloneTag and
 * handed back through ReleaseTag, which resets them first. TableID and DatabaseSuffix map the Code
 * to a table index and a database suffix.
 */
#include "server/libs/flow-metrics/tag.h"

#include <fmt/format.h>

#include "server/libs/ckdb/block.h"
#include "server/libs/ckdb/ckdb.h"
#include "server/libs/flow-metrics/package.h"
#include "server/libs/flow-metrics/text_writer.h"

namespace ombrix::flow_metrics {

namespace {

// Static table handed out by FieldAnnotations; each row pairs a field name with its column name,
// and only the rows whose field also has a side-0 column fill the third string (for example
// "ip6_0"), while the side-1 rows leave it empty.
constexpr FieldAnnotation kFieldAnnotations[] = {
    {"IP6", "ip6", "ip6_0", "network_layer", "", "IPv6String", ""},
    {"IP", "ip4", "ip4_0", "network_layer", "", "IPv4String", ""},
    {"L3EpcID", "l3_epc_id", "l3_epc_id_0", "universal_tag", "", "", ""},
    {"L3DeviceID", "l3_device_id", "l3_device_id_0", "universal_tag", "", "", ""},
    {"L3DeviceType", "l3_device_type", "l3_device_type_0", "universal_tag", "", "", ""},
    {"RegionID", "region_id", "region_id_0", "universal_tag", "", "", ""},
    {"SubnetID", "subnet_id", "subnet_id_0", "universal_tag", "", "", ""},
    {"HostID", "host_id", "host_id_0", "universal_tag", "", "", ""},
    {"PodNodeID", "pod_node_id", "pod_node_id_0", "universal_tag", "", "", ""},
    {"AZID", "az_id", "az_id_0", "universal_tag", "", "", ""},
    {"PodGroupID", "pod_group_id", "pod_group_id_0", "universal_tag", "", "", ""},
    {"PodNSID", "pod_ns_id", "pod_ns_id_0", "universal_tag", "", "", ""},
    {"PodID", "pod_id", "pod_id_0", "universal_tag", "", "", ""},
    {"PodClusterID", "pod_cluster_id", "pod_cluster_id_0", "universal_tag", "", "", ""},
    {"ServiceID", "service_id", "service_id_0", "universal_tag", "", "", ""},
    {"AutoInstanceID", "auto_instance_id", "auto_instance_id_0", "universal_tag", "", "", ""},
    {"AutoInstanceType", "auto_instance_type", "auto_instance_type_0", "universal_tag", "", "", ""},
    {"AutoServiceID", "auto_service_id", "auto_service_id_0", "universal_tag", "", "", ""},
    {"AutoServiceType", "auto_service_type", "auto_service_type_0", "universal_tag", "", "", ""},
    {"GPID", "gprocess_id", "gprocess_id_0", "universal_tag", "", "", ""},
    {"IP61", "ip6_1", "", "network_layer", "", "IPv6String", "nm|am"},
    {"IP1", "ip4_1", "", "network_layer", "", "IPv4String", "nm|am"},
    {"L3EpcID1", "l3_epc_id_1", "", "universal_tag", "", "", "nm|am"},
    {"L3DeviceID1", "l3_device_id_1", "", "universal_tag", "", "", "nm|am"},
    {"L3DeviceType1", "l3_device_type_1", "", "universal_tag", "", "", "nm|am"},
    {"RegionID1", "region_id_1", "", "universal_tag", "", "", "nm|am"},
    {"SubnetID1", "subnet_id_1", "", "universal_tag", "", "", "nm|am"},
    {"HostID1", "host_id_1", "", "universal_tag", "", "", "nm|am"},
    {"PodNodeID1", "pod_node_id_1", "", "universal_tag", "", "", "nm|am"},
    {"AZID1", "az_id_1", "", "universal_tag", "", "", "nm|am"},
    {"PodGroupID1", "pod_group_id_1", "", "universal_tag", "", "", "nm|am"},
    {"PodNSID1", "pod_ns_id_1", "", "universal_tag", "", "", "nm|am"},
    {"PodID1", "pod_id_1", "", "universal_tag", "", "", "nm|am"},
    {"PodClusterID1", "pod_cluster_id_1", "", "universal_tag", "", "", "nm|am"},
    {"ServiceID1", "service_id_1", "", "universal_tag", "", "", "nm|am"},
    {"AutoInstanceID1", "auto_instance_id_1", "", "universal_tag", "", "", "nm|am"},
    {"AutoInstanceType1", "auto_instance_type_1", "", "universal_tag", "", "", "nm|am"},
    {"AutoServiceID1", "auto_service_id_1", "", "universal_tag", "", "", "nm|am"},
    {"AutoServiceType1", "auto_service_type_1", "", "universal_tag", "", "", "nm|am"},
    {"GPID1", "gprocess_id_1", "", "universal_tag", "", "", "nm|am"},
    {"Role", "role", "", "capture_info", "role", "", "n|a"},
    {"Protocol", "protocol", "", "network_layer", "protocol", "", ""},
    {"ServerPort", "server_port", "", "transport_layer", "", "", ""},
    {"VTAPID", "agent_id", "", "capture_info", "", "", ""},
    {"OrgId", "org_id", "", "", "", "", ""},
    {"TeamID", "team_id", "", "", "", "", ""},
    {"TapPort", "capture_nic", "", "capture_info", "", "", "nm|am"},
    {"TapPortType", "capture_nic_type", "", "capture_info", "capture_nic_type", "", "nm|am"},
    {"NatSource", "nat_source", "", "capture_info", "nat_source", "", "nm|am"},
    {"TunnelType", "tunnel_type", "", "tunnel_info", "tunnel_type", "", "nm|am"},
    {"TAPSideStr", "observation_point", "", "capture_info", "observation_point", "", "nm|am"},
    {"TAPType", "capture_network_type_id", "", "capture_info", "", "", ""},
    {"IsIPv4", "is_ipv4", "", "network_layer", "", "", ""},
    {"L7Protocol", "l7_protocol", "", "application_layer", "l7_protocol", "", "a|am"},
    {"AppService", "app_service", "", "service_info", "", "", "a|am"},
    {"AppInstance", "app_instance", "", "service_info", "", "", "a|am"},
    {"Endpoint", "endpoint", "", "service_info", "", "", "a|am"},
    {"BizType", "biz_type", "", "capture_info", "", "", "a|am"},
    {"SignalSource", "signal_source", "", "capture_info", "l7_signal_source", "", ""},
};

}  // namespace
// Any value at or past the table's size gives an empty view, which MarshalTo then leaves out and
// WriteBlock writes as an empty string.
std::string_view String(TAPSideEnum side) {
  auto v = static_cast<size_t>(side);
  return v < TAPSideEnumsString.size() ? TAPSideEnumsString[v] : std::string_view();
}

// The span views the static array, so it stays valid for the whole program.
std::span<const FieldAnnotation> FieldAnnotations() { return kFieldAnnotations; }

// Input shorter than the array clears the address instead of copying part of it; longer input
// copies only the first bytes.size() bytes and ignores the rest.
void IPv6Bytes::Assign(std::span<const uint8_t> b) {
  if (b.size() < bytes.size()) {
    Clear();
    return;
  }
  std::copy_n(b.begin(), bytes.size(), bytes.begin());
  set = true;
}

// ---- pooled tags ---------------------------------------------------------------

Tag* NewTag(const Field& f, Code c) {
  // Only the Field part is copied from `f`; `id` is cleared explicitly because that assignment
  // does not touch it and a pooled object may still hold an old value.
  Tag* t = TagPool().Get();
  static_cast<Field&>(*t) = f;
  t->Code = c;
  t->id.clear();
  return t;
}

// Copies the whole tag, Code and id included, into a fresh pooled object.
Tag* CloneTag(const Tag& src) {
  Tag* t = TagPool().Get();
  *t = src;
  return t;
}

// Null is a no-op; resetting to Tag() before Put means the next Get from the pool sees default
// members.
void ReleaseTag(Tag* t) {
  if (t == nullptr) return;
  *t = Tag();
  TagPool().Put(t);
}

// Clone and Release route Tagger users through the same pool functions, so a released tag must not
// be touched again.
Tagger* Tag::Clone() const { return CloneTag(*this); }
void Tag::Release() { ReleaseTag(this); }

// ---- line protocol ---------------------------------------------------------------

size_t putTAPPort(std::span<char> out, uint64_t tapPort) {
  // Always produces eight lowercase hex digits of the low 32 bits, zero-padded, and ignores higher
  // bits: 0x1a2b gives "00001a2b". `>>` binds tighter than `&`, so each step shifts first and then
  // masks one nibble.
  static constexpr char kHex[] = "0123456789abcdef";
  char tmp[8];
  for (int i = 0; i < 8; ++i) tmp[i] = kHex[tapPort >> (28 - 4 * i) & 15];
  TextWriter w(out);
  w.Put(std::string_view(tmp, sizeof tmp));
  return w.Len();
}

// ID_OTHER and ID_INTERNET are spelled "-1" and "-2"; any other value is reread as unsigned 16
// bits, so -3 prints as 65533. The result views `scratch`, so it is only valid while that buffer
// lives.
std::string_view marshalUint16WithSpecialID(int16_t v, std::span<char, 8> scratch) {
  if (v == ID_OTHER) return "-1";
  if (v == ID_INTERNET) return "-2";
  TextWriter w(scratch);
  w.PutU64(static_cast<uint16_t>(v));
  return {scratch.data(), w.Len()};
}

namespace {

// Binds the writer so MarshalTo can emit each key with its value bracketed by BeginValue and
// EndValue.
struct TagText {
  TextWriter& w;
  // A pair whose value `put` writes.
  template <class F>
  void pair(std::string_view k, F&& put) {
    w.Put(k);
    w.BeginValue();
    put();
    w.EndValue();
  }
  // For literal values such as "c2s" or "4" that need no formatting.
  void fixed(std::string_view k, std::string_view v) { w.PutPair(k, v); }
  void u(std::string_view k, uint64_t v) {
    pair(k, [&] { w.PutU64(v); });
  }
  void i(std::string_view k, int64_t v) {
    pair(k, [&] { w.PutI64(v); });
  }
  // Text values are escaped; an empty one leaves its pair out, since the
  // line protocol refuses "key=" with nothing after it.
  void text(std::string_view k, std::string_view v) {
    if (v.empty()) return;
    pair(k, [&] { w.PutEscaped(v); });
  }
};

}  // namespace

// Each key starts with a comma so the result can follow a measurement name directly. Pairs appear
// in the order of the checks below, each guarded by its Code bit, and the return value is the
// number of bytes the writer holds.
size_t Tag::MarshalTo(std::span<char> out) const {
  TextWriter w(out, TextWriter::Cut::inValues);
  TagText t{w};
  const uint64_t c = Code;
  auto has = [c](uint64_t bit) { return (c & bit) != 0; };
  // Unlike the row, where _tid is always a column, the text leaves the pair out when it is zero.
  if (GlobalThreadID != 0) t.u(",_tid=", GlobalThreadID);
  if (has(code::ACLGID)) t.u(",acl_gid=", ACLGID);
  if (has(code::AZID)) t.u(",az_id=", AZID);
  // A path bit writes the unsuffixed member as side 0 and the "1" member as side 1; the same
  // pattern recurs for every *Path bit below.
  if (has(code::AZIDPath)) t.u(",az_id_0=", AZID), t.u(",az_id_1=", AZID1);
  // A role that is neither client nor server writes no pair even though the Direction bit is set.
  if (has(code::Direction)) {
    if (Role == ROLE_CLIENT) t.fixed(",role=", "c2s");
    else if (Role == ROLE_SERVER) t.fixed(",role=", "s2c");
  }
  if (has(code::GPID)) t.u(",gprocess_id=", GPID);
  if (has(code::GPIDPath)) t.u(",gprocess_id_0=", GPID), t.u(",gprocess_id_1=", GPID1);
  if (has(code::HostID)) t.u(",host_id=", HostID);
  if (has(code::HostIDPath)) t.u(",host_id_0=", HostID), t.u(",host_id_1=", HostID1);
  // IsIPv4 picks which stored address is printed, and ip_version follows so a reader knows how to
  // parse it.
  if (has(code::IP)) {
    if (IsIPv4 != 0) {
      t.pair(",ip=", [&] { PutIPv4(w, IP); });
      t.fixed(",ip_version=", "4");
    } else {
      t.pair(",ip=", [&] { PutIPv6(w, IP6.View()); });
      t.fixed(",ip_version=", "6");
    }
  }
  if (has(code::IPPath)) {
    if (IsIPv4 != 0) {
      t.pair(",ip_0=", [&] { PutIPv4(w, IP); });
      t.pair(",ip_1=", [&] { PutIPv4(w, IP1); });
      t.fixed(",ip_version=", "4");
    } else {
      t.pair(",ip_0=", [&] { PutIPv6(w, IP6.View()); });
      t.pair(",ip_1=", [&] { PutIPv6(w, IP61.View()); });
      t.fixed(",ip_version=", "6");
    }
  }
  // Any value other than 1 prints as "0".
  if (has(code::IsKeyService)) t.fixed(",is_key_service=", IsKeyService == 1 ? "1" : "0");
  if (has(code::L3Device)) t.u(",l3_device_id=", L3DeviceID), t.u(",l3_device_type=", L3DeviceType);
  if (has(code::L3DevicePath)) {
    t.u(",l3_device_id_0=", L3DeviceID), t.u(",l3_device_id_1=", L3DeviceID1);
    t.u(",l3_device_type_0=", L3DeviceType), t.u(",l3_device_type_1=", L3DeviceType1);
  }
  if (has(code::L3EpcID)) t.i(",l3_epc_id=", L3EpcID);
  if (has(code::L3EpcIDPath)) t.i(",l3_epc_id_0=", L3EpcID), t.i(",l3_epc_id_1=", L3EpcID1);
  // The L7Protocol bit also brings the three service texts and biz_type; empty texts are dropped
  // by text().
  if (has(code::L7Protocol)) {
    t.u(",l7_protocol=", L7Protocol);
    t.text(",app_service=", AppService);
    t.text(",app_instance=", AppInstance);
    t.text(",endpoint=", Endpoint);
    t.u(",biz_type=", BizType);
  }
  if (has(code::PodClusterID)) t.u(",pod_cluster_id=", PodClusterID);
  if (has(code::PodClusterIDPath)) t.u(",pod_cluster_id_0=", PodClusterID), t.u(",pod_cluster_id_1=", PodClusterID1);
  if (has(code::PodGroupID)) t.u(",pod_group_id=", PodGroupID);
  if (has(code::PodGroupIDPath)) t.u(",pod_group_id_0=", PodGroupID), t.u(",pod_group_id_1=", PodGroupID1);
  if (has(code::PodID)) t.u(",pod_id=", PodID);
  if (has(code::PodIDPath)) t.u(",pod_id_0=", PodID), t.u(",pod_id_1=", PodID1);
  if (has(code::PodNodeID)) t.u(",pod_node_id=", PodNodeID);
  if (has(code::PodNodeIDPath)) t.u(",pod_node_id_0=", PodNodeID), t.u(",pod_node_id_1=", PodNodeID1);
  if (has(code::PodNSID)) t.u(",pod_ns_id=", PodNSID);
  if (has(code::PodNSIDPath)) t.u(",pod_ns_id_0=", PodNSID), t.u(",pod_ns_id_1=", PodNSID1);
  if (has(code::Protocol)) t.u(",protocol=", Protocol);
  if (has(code::RegionID)) t.u(",region_id=", RegionID);
  if (has(code::RegionIDPath)) t.u(",region_id_0=", RegionID), t.u(",region_id_1=", RegionID1);
  if (has(code::Resource)) {
    t.u(",auto_instance_id=", AutoInstanceID), t.u(",auto_instance_type=", AutoInstanceType);
    t.u(",auto_service_id=", AutoServiceID), t.u(",auto_service_type=", AutoServiceType);
  }
  // Side 0 again comes from the unsuffixed members, matching the _0 column names GenTagColumns
  // gives on edge tables.
  if (has(code::ResourcePath)) {
    t.u(",auto_instance_id_0=", AutoInstanceID), t.u(",auto_instance_type_0=", AutoInstanceType);
    t.u(",auto_service_id_0=", AutoServiceID), t.u(",auto_service_type_0=", AutoServiceType);
    t.u(",auto_instance_id_1=", AutoInstanceID1), t.u(",auto_instance_type_1=", AutoInstanceType1);
    t.u(",auto_service_id_1=", AutoServiceID1), t.u(",auto_service_type_1=", AutoServiceType1);
  }
  if (has(code::SignalSource)) t.u(",signal_source=", SignalSource);
  if (has(code::ServerPort)) t.u(",server_port=", ServerPort);
  if (has(code::ServiceID)) t.u(",service_id=", ServiceID);
  if (has(code::ServiceIDPath)) t.u(",service_id_0=", ServiceID), t.u(",service_id_1=", ServiceID1);
  if (has(code::SubnetID)) t.u(",subnet_id=", SubnetID);
  if (has(code::SubnetIDPath)) t.u(",subnet_id_0=", SubnetID), t.u(",subnet_id_1=", SubnetID1);
  if (has(code::TunnelIPID)) t.u(",tunnel_ip_id=", TunnelIPID);
  if (has(code::TAPPort)) {
    // Eight bytes exactly fit putTAPPort's fixed-width output, so the whole buffer is written as
    // the value.
    char port[8];
    putTAPPort(port, TAPPort);
    t.fixed(",capture_nic=", std::string_view(port, sizeof port));
  }
  // Every named point is written, the ones past the first eleven too: the
  // row carries the same names.
  if (has(code::TAPSide)) t.text(",observation_point=", flow_metrics::String(TAPSide));
  if (has(code::TAPType)) t.u(",capture_network_type_id=", TAPType);
  // The VTAPID bit carries team_id as well, mirroring the two VTAPID columns in the row.
  if (has(code::VTAPID)) t.u(",agent_id=", VTAPID), t.u(",team_id=", TeamID);
  return w.Len();
}

// Marshals into a stack buffer of MAX_STRING_LENGTH and copies out only the bytes the writer
// reported.
std::string Tag::ToKVString() const {
  char buf[MAX_STRING_LENGTH];
  return std::string(buf, MarshalTo(buf));
}

// Debug text: the marshalled pairs, then the MAC pairs that MarshalTo never writes, then the code
// as 16 hex digits, so Code 0x5 ends in " code:x0000000000000005". `buf` is reused for the MAC
// part only after its first contents were copied into `s`.
std::string Tag::String() const {
  char buf[MAX_STRING_LENGTH];
  std::string s = "fields:";
  s.append(buf, MarshalTo(buf));
  TextWriter w(buf);
  if (Code & code::MAC) w.Put(",mac="), PutMAC(w, MAC);
  if (Code & code::MACPath) w.Put(",mac_0="), PutMAC(w, MAC), w.Put(",mac_1="), PutMAC(w, MAC1);
  s.append(buf, w.Len());
  s += fmt::format(" code:x{:016x}", Code);
  return s;
}

// ---- rows ---------------------------------------------------------------------------

namespace {

// One tag column: written when the code holds any of `bits` (0: always).
struct TagColumn {
  // Zero means the column is written for every tag regardless of Code.
  uint64_t bits;
  std::string_view name;
  ckdb::ColumnType type;
  // Appends exactly one value of the column's type to the block.
  void (*write)(const Tag&, ckdb::Block&);
};

// The tag columns in row order: WriteBlock and the table model both read
// this one list, so the two cannot drift apart.
#define COL(bits, name, type, ...) \
  TagColumn { bits, name, ckdb::ColumnType::type, [](const Tag& t, ckdb::Block& b) { __VA_ARGS__; } }
// Order matters: the block receives values in this order and the table is created with columns in
// this order. The first entry's writer is never called by WriteBlock, which writes the real time
// itself, but GenTagColumns still lists it as the first column. Entries masked with
// Resource|ResourcePath serve both the plain and the edge table.
constexpr TagColumn kTagColumns[] = {
    COL(0, "time", DateTime, (void)t, b.WriteDateTime(0)),
    COL(0, "_tid", UInt8, b.Write(t.GlobalThreadID)),
    COL(code::ACLGID, "acl_gid", UInt16, b.Write(t.ACLGID)),
    COL(code::AZID, "az_id", UInt16, b.Write(t.AZID)),
    COL(code::AZIDPath, "az_id_0", UInt16, b.Write(t.AZID)),
    COL(code::AZIDPath, "az_id_1", UInt16, b.Write(t.AZID1)),
    COL(code::Direction, "role", UInt8, b.Write(t.Role)),
    COL(code::GPID, "gprocess_id", UInt32, b.Write(t.GPID)),
    COL(code::GPIDPath, "gprocess_id_0", UInt32, b.Write(t.GPID)),
    COL(code::GPIDPath, "gprocess_id_1", UInt32, b.Write(t.GPID1)),
    COL(code::HostID, "host_id", UInt16, b.Write(t.HostID)),
    COL(code::HostIDPath, "host_id_0", UInt16, b.Write(t.HostID)),
    COL(code::HostIDPath, "host_id_1", UInt16, b.Write(t.HostID1)),
    COL(code::IP, "ip4", IPv4, b.WriteIPv4(t.IP)),
    COL(code::IP, "ip6", IPv6, b.WriteIPv6(t.IP6.View())),
    COL(code::IP, "is_ipv4", UInt8, b.Write(t.IsIPv4)),
    COL(code::IP, "tag_source", UInt8, b.Write(t.TagSource)),
    COL(code::IPPath, "ip4_0", IPv4, b.WriteIPv4(t.IP)),
    COL(code::IPPath, "ip4_1", IPv4, b.WriteIPv4(t.IP1)),
    COL(code::IPPath, "ip6_0", IPv6, b.WriteIPv6(t.IP6.View())),
    COL(code::IPPath, "ip6_1", IPv6, b.WriteIPv6(t.IP61.View())),
    COL(code::IPPath, "is_ipv4", UInt8, b.Write(t.IsIPv4)),
    COL(code::IPPath, "tag_source_0", UInt8, b.Write(t.TagSource)),
    COL(code::IPPath, "tag_source_1", UInt8, b.Write(t.TagSource1)),
    COL(code::IsKeyService, "is_key_service", UInt8, b.Write(t.IsKeyService)),
    COL(code::L3Device, "l3_device_id", UInt32, b.Write(t.L3DeviceID)),
    COL(code::L3Device, "l3_device_type", UInt8, b.Write(t.L3DeviceType)),
    COL(code::L3DevicePath, "l3_device_id_0", UInt32, b.Write(t.L3DeviceID)),
    COL(code::L3DevicePath, "l3_device_id_1", UInt32, b.Write(t.L3DeviceID1)),
    COL(code::L3DevicePath, "l3_device_type_0", UInt8, b.Write(t.L3DeviceType)),
    COL(code::L3DevicePath, "l3_device_type_1", UInt8, b.Write(t.L3DeviceType1)),
    COL(code::L3EpcID, "l3_epc_id", Int32, b.Write(t.L3EpcID)),
    COL(code::L3EpcIDPath, "l3_epc_id_0", Int32, b.Write(t.L3EpcID)),
    COL(code::L3EpcIDPath, "l3_epc_id_1", Int32, b.Write(t.L3EpcID1)),
    COL(code::L7Protocol, "l7_protocol", UInt8, b.Write(t.L7Protocol)),
    COL(code::L7Protocol, "app_service", String, b.Write(t.AppService)),
    COL(code::L7Protocol, "app_instance", String, b.Write(t.AppInstance)),
    COL(code::L7Protocol, "endpoint", String, b.Write(t.Endpoint)),
    COL(code::L7Protocol, "biz_type", UInt8, b.Write(t.BizType)),
    COL(code::PodClusterID, "pod_cluster_id", UInt16, b.Write(t.PodClusterID)),
    COL(code::PodClusterIDPath, "pod_cluster_id_0", UInt16, b.Write(t.PodClusterID)),
    COL(code::PodClusterIDPath, "pod_cluster_id_1", UInt16, b.Write(t.PodClusterID1)),
    COL(code::PodGroupID, "pod_group_id", UInt32, b.Write(t.PodGroupID)),
    COL(code::PodGroupIDPath, "pod_group_id_0", UInt32, b.Write(t.PodGroupID)),
    COL(code::PodGroupIDPath, "pod_group_id_1", UInt32, b.Write(t.PodGroupID1)),
    COL(code::PodID, "pod_id", UInt32, b.Write(t.PodID)),
    COL(code::PodIDPath, "pod_id_0", UInt32, b.Write(t.PodID)),
    COL(code::PodIDPath, "pod_id_1", UInt32, b.Write(t.PodID1)),
    COL(code::PodNodeID, "pod_node_id", UInt32, b.Write(t.PodNodeID)),
    COL(code::PodNodeIDPath, "pod_node_id_0", UInt32, b.Write(t.PodNodeID)),
    COL(code::PodNodeIDPath, "pod_node_id_1", UInt32, b.Write(t.PodNodeID1)),
    COL(code::PodNSID, "pod_ns_id", UInt16, b.Write(t.PodNSID)),
    COL(code::PodNSIDPath, "pod_ns_id_0", UInt16, b.Write(t.PodNSID)),
    COL(code::PodNSIDPath, "pod_ns_id_1", UInt16, b.Write(t.PodNSID1)),
    COL(code::Protocol, "protocol", UInt8, b.Write(t.Protocol)),
    COL(code::RegionID, "region_id", UInt16, b.Write(t.RegionID)),
    COL(code::RegionIDPath, "region_id_0", UInt16, b.Write(t.RegionID)),
    COL(code::RegionIDPath, "region_id_1", UInt16, b.Write(t.RegionID1)),
    COL(code::Resource | code::ResourcePath, "auto_instance_id", UInt32, b.Write(t.AutoInstanceID)),
    COL(code::Resource | code::ResourcePath, "auto_instance_type", UInt8, b.Write(t.AutoInstanceType)),
    COL(code::Resource | code::ResourcePath, "auto_service_id", UInt32, b.Write(t.AutoServiceID)),
    COL(code::Resource | code::ResourcePath, "auto_service_type", UInt8, b.Write(t.AutoServiceType)),
    COL(code::ResourcePath, "auto_instance_id_1", UInt32, b.Write(t.AutoInstanceID1)),
    COL(code::ResourcePath, "auto_instance_type_1", UInt8, b.Write(t.AutoInstanceType1)),
    COL(code::ResourcePath, "auto_service_id_1", UInt32, b.Write(t.AutoServiceID1)),
    COL(code::ResourcePath, "auto_service_type_1", UInt8, b.Write(t.AutoServiceType1)),
    COL(code::SignalSource, "signal_source", UInt16, b.Write(t.SignalSource)),
    COL(code::ServiceID, "service_id", UInt32, b.Write(t.ServiceID)),
    COL(code::ServiceIDPath, "service_id_0", UInt32, b.Write(t.ServiceID)),
    COL(code::ServiceIDPath, "service_id_1", UInt32, b.Write(t.ServiceID1)),
    COL(code::ServerPort, "server_port", UInt16, b.Write(t.ServerPort)),
    COL(code::SubnetID, "subnet_id", UInt16, b.Write(t.SubnetID)),
    COL(code::SubnetIDPath, "subnet_id_0", UInt16, b.Write(t.SubnetID)),
    COL(code::SubnetIDPath, "subnet_id_1", UInt16, b.Write(t.SubnetID1)),
    COL(code::TunnelIPID, "tunnel_ip_id", UInt16, b.Write(t.TunnelIPID)),
    COL(code::TAPPort, "capture_nic_type", UInt8, b.Write(t.TapPortType)),
    COL(code::TAPPort, "tunnel_type", UInt8, b.Write(t.TunnelType)),
    COL(code::TAPPort, "capture_nic", UInt32, b.Write(t.TapPort)),
    COL(code::TAPPort, "nat_source", UInt8, b.Write(t.NatSource)),
    COL(code::TAPSide, "observation_point", String, b.Write(std::string(flow_metrics::String(t.TAPSide)))),
    COL(code::TAPType, "capture_network_type_id", UInt8, b.Write(t.TAPType)),
    COL(code::VTAPID, "agent_id", UInt16, b.Write(t.VTAPID)),
    COL(code::VTAPID, "team_id", UInt16, b.Write(t.TeamID)),
};
#undef COL

}  // namespace

// Starts at index 1 because index 0 is the time column written just above; a tag with Code 0 still
// gets time and _tid.
void Tag::WriteBlock(ckdb::Block& b, uint32_t time) const {
  b.WriteDateTime(time);
  for (size_t i = 1; i < std::size(kTagColumns); ++i) {
    const TagColumn& c = kTagColumns[i];
    // The same test as in GenTagColumns, so the number of values matches the number of columns.
    if (c.bits == 0 || (Code & c.bits) != 0) c.write(*this, b);
  }
}

// Builds the table model for a given code with the filter WriteBlock uses, so the columns line up
// with the values it writes.
std::vector<ckdb::ColumnPtr> GenTagColumns(uint64_t tagCode) {
  std::vector<ckdb::ColumnPtr> cols;
  for (const TagColumn& c : kTagColumns) {
    if (c.bits != 0 && (tagCode & c.bits) == 0) continue;
    std::string name(c.name);
    // The side 0 resource columns of an edge table carry the side suffix.
    if (c.bits == (code::Resource | code::ResourcePath) && (tagCode & code::ResourcePath)) name += "_0";
    cols.push_back(ckdb::NewColumnWithGroupBy(std::move(name), c.type));
  }
  return cols;
}

// MAC bits are masked off, so tags that differ only in MAC columns share a table. A match at index
// 2 gives 2, or 7 when isSecond; no match returns a message with the full code.
std::expected<uint8_t, std::string> Tag::TableID(bool isSecond) const {
  const uint64_t c = Code & ~(code::MAC | code::MACPath);
  for (size_t i = 0; i < metricsTableCodes.size(); ++i) {
    if (metricsTableCodes[i] == c) return static_cast<uint8_t>(isSecond ? i + 5 : i);
  }
  return std::unexpected(fmt::format("not match table, tag code is 0x{:x} is second {}", Code, isSecond));
}

// Sums the suffix flags that apply; the sum is used as an index into DatabaseSuffixes.
int Tag::DatabaseSuffixID() const {
  int id = 0;
  if (Code & code::ACLGID) id += SUFFIX_ACL;
  if (HasEdgeTagField()) id += SUFFIX_EDGE;
  if (Code & code::ServerPort) id += SUFFIX_PORT;
  return id;
}

// Relies on DatabaseSuffixes having an entry for every sum DatabaseSuffixID can return.
std::string_view Tag::DatabaseSuffix() const { return DatabaseSuffixes[static_cast<size_t>(DatabaseSuffixID())]; }

}  // namespace ombrix::flow_metrics
