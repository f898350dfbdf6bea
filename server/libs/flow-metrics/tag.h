// Tags of metrics documents: observation points, the 69 tag fields, the
// 64-bit code that says which of them a document is keyed by, the Tagger
// interface and the pooled Tag.
//
// Interface
//   TAPSideEnum          the 8-bit point: low three bits the side (client,
//                        server, local), upper five its SideType.
//   TAPSideEnumsString   the 51 names, indexed by value (unnamed ones empty).
//   String               the name of a value; empty for unnamed values and
//                        for anything from 51 up.
//   Code and its bits    which fields count; HasEdgeTagField for bits 20-39.
//   Field, Tag           all tag fields; Tag adds Code and an id.
//   NewTag, CloneTag     pooled tags (one owner, no reference count); Release
//                        zeroes a tag and pools it.
//   MarshalTo            the InfluxDB tag set (",key=value..."); values
//                        escaped, empty texts left out; a short buffer gets
//                        the text cut inside a value (text_writer.h).
//   WriteBlock           the tag's ClickHouse columns; TableID and
//                        DatabaseSuffix choose the table and database.
//   ReadFromPB           the tag of a received "metric.proto" compact tag.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::ckdb {
class Block;
struct Column;
using ColumnPtr = std::shared_ptr<Column>;
}

namespace ombrix::flow_metrics::pb {
class MiniTag;
class MiniField;
}  // namespace ombrix::flow_metrics::pb

namespace ombrix::flow_metrics {

enum class SideType : uint8_t {
  NodeSide = 8,
  HypervisorSide = 16,
  GatewayHypervisorSide = 24,
  GatewaySide = 32,
  ProcessSide = 40,
  AppSide = 48,
};

inline constexpr uint8_t CLIENT_SERVER_MASK = 7;
inline constexpr uint8_t SIDE_TYPE_MASK = 248;

enum class TAPSideEnum : uint8_t {
  Rest = 0,
  Client = 1,
  Server = 2,
  Local = 4,
  ClientNode = 9,
  ServerNode = 10,
  ClientHypervisor = 17,
  ServerHypervisor = 18,
  ClientGatewayHypervisor = 25,
  ServerGatewayHypervisor = 26,
  ClientGateway = 33,
  ServerGateway = 34,
  ClientProcess = 41,
  ServerProcess = 42,
  App = 48,
  ClientApp = 49,
  ServerApp = 50,
};

inline constexpr size_t TAP_SIDE_NAME_COUNT = 51;

inline constexpr std::array<std::string_view, TAP_SIDE_NAME_COUNT> TAPSideEnumsString = [] {
  std::array<std::string_view, TAP_SIDE_NAME_COUNT> t{};
  t[0] = "rest";
  t[1] = "c";
  t[2] = "s";
  t[4] = "local";
  t[9] = "c-nd";
  t[10] = "s-nd";
  t[17] = "c-hv";
  t[18] = "s-hv";
  t[25] = "c-gw-hv";
  t[26] = "s-gw-hv";
  t[33] = "c-gw";
  t[34] = "s-gw";
  t[41] = "c-p";
  t[42] = "s-p";
  t[48] = "app";
  t[49] = "c-app";
  t[50] = "s-app";
  return t;
}();

std::string_view String(TAPSideEnum side);

// ---- enumerations ------------------------------------------------------------

using DirectionEnum = uint8_t;
inline constexpr DirectionEnum ClientToServer = 1, ServerToClient = 2, LocalToLocal = 4;
inline constexpr DirectionEnum ClientNodeToServer = 9, ServerNodeToClient = 10, ClientHypervisorToServer = 17,
                               ServerHypervisorToClient = 18, ClientGatewayHypervisorToServer = 25,
                               ServerGatewayHypervisorToClient = 26, ClientGatewayToServer = 33,
                               ServerGatewayToClient = 34, ClientProcessToServer = 41, ServerProcessToClient = 42,
                               ClientAppToServer = 49, ServerAppToClient = 50;
constexpr bool IsClientToServer(DirectionEnum d) { return (d & CLIENT_SERVER_MASK) == ClientToServer; }
constexpr bool IsServerToClient(DirectionEnum d) { return (d & CLIENT_SERVER_MASK) == ServerToClient; }
// Any side type counts.
constexpr bool IsGateway(DirectionEnum d) { return (d & 0x38) != 0; }
constexpr TAPSideEnum ToTAPSide(DirectionEnum d) { return static_cast<TAPSideEnum>(d); }

using TAPTypeEnum = uint8_t;
inline constexpr TAPTypeEnum IDC_MIN = 1, CLOUD = 3;

using DeviceType = uint8_t;
inline constexpr DeviceType VMDevice = 1, ThirdPartyDevice = 3, VGatewayDevice = 5, HostDevice = 6,
                            NetworkDevice = 7, FloatingIPDevice = 8, DHCPDevice = 9;

namespace tag_source {
inline constexpr uint8_t None = 0, GpId = 1, PodId = 2, Mac = 4, EpcIP = 8, Peer = 16, Agent = 32;
}

inline constexpr uint8_t ROLE_CLIENT = 0, ROLE_SERVER = 1;
inline constexpr int32_t ID_OTHER = -1, ID_INTERNET = -2;

// ---- code bits -----------------------------------------------------------------

using Code = uint64_t;

namespace code {
inline constexpr Code IP = 1ull << 0, L3EpcID = 1ull << 1, L3Device = 1ull << 2, SubnetID = 1ull << 3,
                      RegionID = 1ull << 4, PodNodeID = 1ull << 5, HostID = 1ull << 6, AZID = 1ull << 7,
                      PodGroupID = 1ull << 8, PodNSID = 1ull << 9, PodID = 1ull << 10, MAC = 1ull << 11,
                      PodClusterID = 1ull << 12, ServiceID = 1ull << 13, Resource = 1ull << 14, GPID = 1ull << 15;
inline constexpr Code IPPath = 1ull << 20, L3EpcIDPath = 1ull << 21, L3DevicePath = 1ull << 22,
                      SubnetIDPath = 1ull << 23, RegionIDPath = 1ull << 24, PodNodeIDPath = 1ull << 25,
                      HostIDPath = 1ull << 26, AZIDPath = 1ull << 27, PodGroupIDPath = 1ull << 28,
                      PodNSIDPath = 1ull << 29, PodIDPath = 1ull << 30, MACPath = 1ull << 31,
                      PodClusterIDPath = 1ull << 32, ServiceIDPath = 1ull << 33, ResourcePath = 1ull << 34,
                      GPIDPath = 1ull << 35;
inline constexpr Code Direction = 1ull << 40, ACLGID = 1ull << 41, Protocol = 1ull << 42, ServerPort = 1ull << 43,
                      TAPType = 1ull << 45, VTAPID = 1ull << 47, TAPSide = 1ull << 48, TAPPort = 1ull << 49,
                      IsKeyService = 1ull << 50, L7Protocol = 1ull << 51, SignalSource = 1ull << 52,
                      TunnelIPID = 1ull << 62;
}  // namespace code

inline constexpr Code EDGE_CODE_MASK = 0xfffff00000;  // bits 20 to 39
inline constexpr Code BaseCode = 0x0010a0000000f7ff;
inline constexpr Code BasePathCode = 0x0011a00f7ff00000;
inline constexpr Code BasePortCode = 0x00040c0000000000;
inline constexpr Code NETWORK = BaseCode | BasePortCode | code::Direction;
inline constexpr Code NETWORK_MAP = BasePathCode | BasePortCode | code::TAPPort;
inline constexpr Code APPLICATION = NETWORK | code::L7Protocol;
inline constexpr Code APPLICATION_MAP = NETWORK_MAP | code::L7Protocol;
inline constexpr Code TRAFFIC_POLICY = code::ACLGID | code::VTAPID | code::TunnelIPID;
static_assert(NETWORK == 0x0014ad000000f7ff && NETWORK_MAP == 0x0017ac0f7ff00000);
static_assert(APPLICATION == 0x001cad000000f7ff && APPLICATION_MAP == 0x001fac0f7ff00000);
static_assert(TRAFFIC_POLICY == 0x4000820000000000);

constexpr bool HasEdgeTagField(Code c) { return (c & EDGE_CODE_MASK) != 0; }

// ---- records -------------------------------------------------------------------

// An IPv6 address of a tag: 16 bytes when set, empty when not. Held inline,
// so copying a tag never allocates for its addresses.
struct IPv6Bytes {
  std::array<uint8_t, 16> bytes{};
  bool set = false;

  std::span<const uint8_t> View() const { return set ? std::span<const uint8_t>(bytes) : std::span<const uint8_t>(); }
  bool Empty() const { return !set; }
  void Assign(std::span<const uint8_t> b);  // the first 16 bytes; fewer leave it empty
  void Clear() { *this = IPv6Bytes{}; }
  bool operator==(const IPv6Bytes&) const = default;
};

// The value of every field that any tag can have, in declaration order.
struct Field {
  uint8_t GlobalThreadID = 0;
  IPv6Bytes IP6;
  uint64_t MAC = 0;
  uint32_t IP = 0;
  int32_t L3EpcID = 0;
  uint32_t L3DeviceID = 0;
  DeviceType L3DeviceType = 0;
  uint16_t RegionID = 0;
  uint16_t SubnetID = 0;
  uint16_t HostID = 0;
  uint32_t PodNodeID = 0;
  uint16_t AZID = 0;
  uint32_t PodGroupID = 0;
  uint16_t PodNSID = 0;
  uint32_t PodID = 0;
  uint16_t PodClusterID = 0;
  uint32_t ServiceID = 0;
  uint32_t AutoInstanceID = 0;
  uint8_t AutoInstanceType = 0;
  uint32_t AutoServiceID = 0;
  uint8_t AutoServiceType = 0;
  uint32_t GPID = 0;

  uint64_t MAC1 = 0;
  IPv6Bytes IP61;
  uint32_t IP1 = 0;
  int32_t L3EpcID1 = 0;
  uint32_t L3DeviceID1 = 0;
  DeviceType L3DeviceType1 = 0;
  uint16_t RegionID1 = 0;
  uint16_t SubnetID1 = 0;
  uint16_t HostID1 = 0;
  uint32_t PodNodeID1 = 0;
  uint16_t AZID1 = 0;
  uint32_t PodGroupID1 = 0;
  uint16_t PodNSID1 = 0;
  uint32_t PodID1 = 0;
  uint16_t PodClusterID1 = 0;
  uint32_t ServiceID1 = 0;
  uint32_t AutoInstanceID1 = 0;
  uint8_t AutoInstanceType1 = 0;
  uint32_t AutoServiceID1 = 0;
  uint8_t AutoServiceType1 = 0;
  uint32_t GPID1 = 0;

  uint16_t ACLGID = 0;
  uint8_t Role = 0;
  uint8_t Protocol = 0;
  uint16_t ServerPort = 0;
  uint16_t VTAPID = 0;
  uint16_t OrgId = 0;
  uint16_t TeamID = 0;
  uint64_t TAPPort = 0;  // packed: value, tunnel type, NAT source, port type
  uint32_t TapPort = 0;
  uint8_t TapPortType = 0;
  uint8_t NatSource = 0;
  uint8_t TunnelType = 0;
  TAPSideEnum TAPSide = TAPSideEnum::Rest;
  std::string TAPSideStr;
  TAPTypeEnum TAPType = 0;
  uint8_t IsIPv4 = 0;
  uint8_t IsKeyService = 0;
  uint8_t L7Protocol = 0;
  std::string AppService;
  std::string AppInstance;
  std::string Endpoint;
  uint8_t BizType = 0;
  uint16_t SignalSource = 0;
  uint8_t TagSource = 0;
  uint8_t TagSource1 = 0;
  uint16_t TunnelIPID = 0;

  bool operator==(const Field&) const = default;
};

// The packed capture port split into value (bits 0-31), port type (60-63),
// NAT source (36-39) and tunnel type (32-35).
struct TapPortParts {
  uint32_t value;
  uint8_t portType;
  uint8_t natSource;
  uint8_t tunnelType;
};
constexpr TapPortParts SplitToPortTypeTunnel(uint64_t p) {
  return {static_cast<uint32_t>(p), static_cast<uint8_t>(p >> 60), static_cast<uint8_t>(p >> 36 & 15),
          static_cast<uint8_t>(p >> 32 & 15)};
}

// The annotations of a field that consumers list by name (category "$tag").
struct FieldAnnotation {
  std::string_view field;
  std::string_view json;
  std::string_view mapJSON;     // json with "_0", or empty
  std::string_view sub;
  std::string_view enumFile;    // or empty
  std::string_view toString;    // or empty
  std::string_view dataSource;  // table families, or empty
};
std::span<const FieldAnnotation> FieldAnnotations();

inline constexpr size_t MAX_STRING_LENGTH = 2048;

// What every kind of tag offers.
class Tagger {
 public:
  virtual ~Tagger() = default;
  // A pooled copy, released by its new owner.
  virtual Tagger* Clone() const = 0;
  virtual uint64_t GetCode() const = 0;
  virtual TAPTypeEnum GetTAPType() const = 0;
  // The line-protocol tag text from the buffer's start; the bytes written.
  virtual size_t MarshalTo(std::span<char> out) const = 0;
  virtual void Release() = 0;
  virtual void SetCode(uint64_t code) = 0;
  virtual void SetID(std::string id) = 0;
  virtual std::string String() const = 0;
  virtual std::string ToKVString() const = 0;
};

class Tag final : public Field, public Tagger {
 public:
  uint64_t Code = 0;
  std::string id;

  Tag() = default;
  Tag(const Tag&) = default;
  Tag& operator=(const Tag&) = default;

  Tagger* Clone() const override;
  uint64_t GetCode() const override { return Code; }
  TAPTypeEnum GetTAPType() const override { return TAPType; }
  size_t MarshalTo(std::span<char> out) const override;
  // Zeroes the tag and puts it back into the tag pool.
  void Release() override;
  void SetCode(uint64_t c) override { Code = c; }
  void SetID(std::string i) override { id = std::move(i); }
  void SetTID(uint8_t tid) { GlobalThreadID = tid; }
  // "fields:", the tag text, the MAC pairs of bits 11 and 31, " code:x%016x".
  std::string String() const override;
  std::string ToKVString() const override;

  // Appends the time, the thread id and the columns the code selects, in
  // the order of GenTagColumns.
  void WriteBlock(ckdb::Block& block, uint32_t time) const;
  // The metrics table of the code, moved up by 5 per second; an error text
  // when the code matches none.
  std::expected<uint8_t, std::string> TableID(bool isSecond) const;
  int DatabaseSuffixID() const;
  std::string_view DatabaseSuffix() const;
  bool HasEdgeTagField() const { return flow_metrics::HasEdgeTagField(Code); }

  // Fills the tag from a received compact tag (an absent field message
  // reads as zeros): the code gains the process-id and signal-source bits,
  // the role follows the direction, the capture port is split, and a pod id
  // goes to side 1 for the server side of an edge tag. Fields the message
  // lacks (resource ids, OrgId, ...) keep their values.
  void ReadFromPB(const pb::MiniTag& m);

  bool operator==(const Tag& o) const {
    return static_cast<const Field&>(*this) == o && Code == o.Code && id == o.id;
  }
};

// A pooled tag holding a copy of the fields, the code and an empty id.
Tag* NewTag(const Field& f, Code code);
// A pooled copy of the whole tag.
Tag* CloneTag(const Tag& t);
// Zeroes a tag and pools it; an absent tag is ignored.
void ReleaseTag(Tag* t);

// Exactly 8 lower-case hex digits of the port's low 32 bits (the last 8 of
// its hex text); fewer when the buffer ends first. Answers the bytes written.
size_t putTAPPort(std::span<char> out, uint64_t tapPort);
// "-1" and "-2" for the special EPC ids, else the 16 bits as unsigned.
std::string_view marshalUint16WithSpecialID(int16_t v, std::span<char, 8> scratch);

// The tag columns of a metrics table whose tags have this code, in row
// order: "time", "_tid", then those the code selects (group-by columns).
std::vector<ckdb::ColumnPtr> GenTagColumns(uint64_t tagCode);

// ---- tables ----------------------------------------------------------------------

enum MetricsTableID : uint8_t {
  NETWORK_1M,
  NETWORK_MAP_1M,
  APPLICATION_1M,
  APPLICATION_MAP_1M,
  TRAFFIC_POLICY_1M,
  NETWORK_1S,
  NETWORK_MAP_1S,
  APPLICATION_1S,
  APPLICATION_MAP_1S,
  METRICS_TABLE_ID_MAX,
};
inline constexpr std::array<Code, METRICS_TABLE_ID_MAX> metricsTableCodes = {
    NETWORK, NETWORK_MAP, APPLICATION, APPLICATION_MAP, TRAFFIC_POLICY,
    NETWORK, NETWORK_MAP, APPLICATION, APPLICATION_MAP};

inline constexpr int SUFFIX_ACL = 1, SUFFIX_EDGE = 2, SUFFIX_ACL_EDGE = 3, SUFFIX_PORT = 4, SUFFIX_ACL_PORT = 5,
                     SUFFIX_EDGE_PORT = 6, SUFFIX_ACL_EDGE_PORT = 7;
inline constexpr std::array<std::string_view, 8> DatabaseSuffixes = {
    "", "_acl", "_edge", "_acl_edge", "_port", "_acl_port", "_edge_port", "_acl_edge_port"};


}  // namespace ombrix::flow_metrics
