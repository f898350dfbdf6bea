// Tags, compact tags and meters to and from their "metric.proto" messages.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <type_traits>

#include "message/runtime/testing.h"
#include "server/libs/flow-metrics/app_meter.h"
#include "server/libs/flow-metrics/basic_meter.h"
#include "server/libs/flow-metrics/mini_tag.h"
#include "server/libs/flow-metrics/pb/metric.pb.h"
#include "server/libs/flow-metrics/test_util_test.h"

namespace ombrix::flow_metrics {
namespace {

using proto::testing::Hex;
using proto::testing::Unhex;

// Builds a string from byte values and keeps embedded zero bytes, which a C-string literal would
// end at.
std::string bytes(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

// ---- Tag from a compact tag ------------------------------------------------------

TEST(TagReadFromPB, AddressesAndCode) {
  // Each IPv4 address is padded to sixteen bytes, the way bytesOf sends it. The reader takes only
  // the first four bytes.
  const std::string v4a = bytes({10, 0, 0, 1}) + std::string(12, '\0');
  const std::string v4b = bytes({10, 0, 0, 2}) + std::string(12, '\0');
  const std::string v6a = Unhex("20010db8000000000000000000000001");
  const std::string v6b = Unhex("fe800000000000000000000000000002");
  struct Case {
    uint64_t code;
    uint32_t isIPv6;
    std::string ip, ip1;
    uint64_t wantCode;
    uint8_t wantIsIPv4;
    uint32_t wantIP, wantIP1;  // the tag held IP1 7 before
    std::string wantIP6, wantIP61;
  };
  // A wantIP1 of 7 means the reader left IP1 alone because the code has no edge bit. The raw codes
  // 0x10 and 0x100000 check which process-id bits get added.
  const Case cases[] = {
      {NETWORK, 0, v4a, v4b, NETWORK, 1, 0x0a000001, 7, "", ""},
      {TRAFFIC_POLICY, 0, v4a, "", TRAFFIC_POLICY, 1, 0x0a000001, 7, "", ""},
      {0x10, 0, v4a, "", 0x0010000000008010, 1, 0x0a000001, 7, "", ""},
      {0x100000, 0, v4a, v4b, 0x0010000800100000, 1, 0x0a000001, 0x0a000002, "", ""},
      {code::IP, 1, v6a, v6b, code::IP | code::GPID | code::SignalSource, 0, 0, 7, v6a, ""},
      {code::IPPath, 1, v6a, v6b, code::IPPath | code::GPIDPath | code::SignalSource, 0, 0, 7, v6a, v6b},
      // Any non-zero is_ipv6 means IPv6.
      {code::IP, 2, v6a, "", code::IP | code::GPID | code::SignalSource, 0, 0, 7, v6a, ""},
      // Short or absent addresses read as far as they go.
      {code::IPPath, 0, bytes({10, 1}), "", code::IPPath | code::GPIDPath | code::SignalSource, 1, 0x0a010000, 0,
       "", ""},
      {code::IPPath, 1, bytes({0x20, 1}), "", code::IPPath | code::GPIDPath | code::SignalSource, 0, 0, 7,
       bytes({0x20, 1}) + std::string(14, '\0'), std::string(16, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.code << " ipv6 " << c.isIPv6);
    pb::MiniTag m;
    m.SetCode(c.code);
    pb::MiniField& f = m.Field.ensure();
    f.SetIsIpv6(c.isIPv6);
    f.SetIp(c.ip);
    f.SetIp1(c.ip1);
    Tag t;
    // A sentinel value: it shows whether ReadFromPB wrote the second IPv4 address.
    t.IP1 = 7;
    t.ReadFromPB(m);
    EXPECT_EQ(t.Code, c.wantCode);
    EXPECT_EQ(t.IsIPv4, c.wantIsIPv4);
    EXPECT_EQ(t.IP, c.wantIP);
    EXPECT_EQ(t.IP1, c.wantIP1);
    // The cases expect an empty view for an IPv6 address the reader never touched, and a full
    // sixteen bytes for one it did.
    auto six = [](const IPv6Bytes& b) {
      return std::string(reinterpret_cast<const char*>(b.View().data()), b.View().size());
    };
    EXPECT_EQ(Hex(six(t.IP6)), Hex(c.wantIP6));
    EXPECT_EQ(Hex(six(t.IP61)), Hex(c.wantIP61));
  }
}

TEST(TagReadFromPB, NarrowedAndMappedFields) {
  pb::MiniTag m;
  m.SetCode(NETWORK);
  pb::MiniField& f = m.Field.ensure();
  f.SetMac(0xaabbccddeeff);
  f.SetMac1(0x112233445566);
  // Each value carries bits above its record field's width, so the expectations below check which
  // low bits are kept.
  f.SetTapSide(0x100 | 50);
  f.SetProtocol(0x111);
  f.SetAclGid(0x12345);
  f.SetServerPort(0x10000 | 8080);
  f.SetVtapId(0x10003);
  f.SetTapPort(0x3000000a0000001f);
  f.SetTapType(0x103);
  f.SetL7Protocol(0x1ff);
  f.SetAppService("svc");
  f.SetAppInstance("inst");
  f.SetEndpoint("/x");
  f.SetBizType(0x102);
  f.SetGpid(70001);
  f.SetGpid1(70002);
  f.SetSignalSource(0x10004);
  // Set only to show that the reader ignores it. The tag's own value must survive.
  f.SetGlobalThreadId(9);  // not a tag field of the message

  // A tag with non-zero values, so that any field the reader leaves alone can be told apart from
  // one it zeroed.
  Tag t = testing::FilledTag(0);
  const Tag before = t;
  t.ReadFromPB(m);
  EXPECT_EQ(t.MAC, 0xaabbccddeeffu);
  EXPECT_EQ(t.MAC1, 0x112233445566u);
  EXPECT_EQ(t.TAPSide, TAPSideEnum::ServerApp);
  EXPECT_EQ(t.TAPSideStr, "s-app");
  EXPECT_EQ(t.Protocol, 0x11);
  EXPECT_EQ(t.ACLGID, 0x2345);
  EXPECT_EQ(t.ServerPort, 8080);
  EXPECT_EQ(t.TunnelIPID, 8080);
  EXPECT_EQ(t.VTAPID, 3);
  EXPECT_EQ(t.TAPPort, 0x3000000a0000001fu);
  EXPECT_EQ(t.TapPort, 0x1fu);
  EXPECT_EQ(t.TapPortType, 3);
  EXPECT_EQ(t.NatSource, 0);
  EXPECT_EQ(t.TunnelType, 10);
  EXPECT_EQ(t.TAPType, 3);
  EXPECT_EQ(t.L7Protocol, 0xff);
  EXPECT_EQ(t.AppService, "svc");
  EXPECT_EQ(t.AppInstance, "inst");
  EXPECT_EQ(t.Endpoint, "/x");
  EXPECT_EQ(t.BizType, 2);
  EXPECT_EQ(t.GPID, 70001u);
  EXPECT_EQ(t.GPID1, 70002u);
  EXPECT_EQ(t.SignalSource, 4);
  EXPECT_EQ(t.L3EpcID, 0);
  // Server, because the message sets no direction.
  EXPECT_EQ(t.Role, ROLE_SERVER);
  // What the message does not carry keeps its value.
  EXPECT_EQ(t.GlobalThreadID, before.GlobalThreadID);
  EXPECT_EQ(t.OrgId, before.OrgId);
  EXPECT_EQ(t.RegionID, before.RegionID);
  EXPECT_EQ(t.L3DeviceID1, before.L3DeviceID1);
  EXPECT_EQ(t.TagSource, before.TagSource);
  EXPECT_EQ(t.PodID, before.PodID);  // pod_id 0 changes nothing

  // An observation point past the name table has no name.
  f.SetTapSide(51);
  t.ReadFromPB(m);
  EXPECT_EQ(static_cast<int>(t.TAPSide), 51);
  EXPECT_EQ(t.TAPSideStr, "");
}

TEST(TagReadFromPB, RoleEpcIDsAndPodID) {
  struct RoleCase {
    uint32_t direction;
    uint8_t role;
  };
  // The directions that map to client are 1, 9 and 0x101; the others map to server.
  for (const RoleCase& c : {RoleCase{1, ROLE_CLIENT}, {9, ROLE_CLIENT}, {0x101, ROLE_CLIENT}, {0, ROLE_SERVER},
                            {2, ROLE_SERVER}, {4, ROLE_SERVER}, {10, ROLE_SERVER}}) {
    pb::MiniTag m;
    m.Field.ensure().SetDirection(c.direction);
    Tag t;
    t.ReadFromPB(m);
    EXPECT_EQ(t.Role, c.role) << c.direction;
  }

  struct EpcCase {
    int32_t in, out;
  };
  // -1 and -2 are kept as they are. Other non-positive values keep their low 16 bits: -3 gives
  // 65533 and -70000 gives 65536*2-70000 = 61072.
  for (const EpcCase& c : {EpcCase{70000, 70000}, {-1, -1}, {-2, -2}, {0, 0}, {-3, 65533}, {-70000, 61072}}) {
    pb::MiniTag m;
    m.Field.ensure().SetL3EpcId(c.in);
    m.Field->SetL3EpcId1(c.in);
    Tag t;
    t.ReadFromPB(m);
    EXPECT_EQ(t.L3EpcID, c.out) << c.in;
    EXPECT_EQ(t.L3EpcID1, c.out) << c.in;
  }

  struct PodCase {
    uint64_t code;
    uint32_t direction, pod;
    uint32_t wantPodID, wantPodID1;  // both were 9 and 8 before
  };
  // Direction 2 is a server and direction 1 a client. Only the edge-and-server case writes PodID1,
  // and a pod of 0 changes neither field.
  const PodCase pods[] = {
      {code::IPPath, 2, 5, 9, 5},
      {code::IPPath, 1, 5, 5, 8},
      {code::IP, 2, 5, 5, 8},
      {code::IPPath, 2, 0, 9, 8},
  };
  for (const PodCase& c : pods) {
    pb::MiniTag m;
    m.SetCode(c.code);
    m.Field.ensure().SetDirection(c.direction);
    m.Field->SetPodId(c.pod);
    Tag t;
    t.PodID = 9;
    t.PodID1 = 8;
    t.ReadFromPB(m);
    EXPECT_EQ(t.PodID, c.wantPodID) << c.code << " " << c.direction;
    EXPECT_EQ(t.PodID1, c.wantPodID1) << c.code << " " << c.direction;
  }
}

// The field message is left absent, so the reader falls back to default field values.
TEST(TagReadFromPB, AbsentFieldMessageReadsAsZeros) {
  pb::MiniTag m;
  m.SetCode(code::IP);
  Tag t = testing::FilledTag(0);
  t.ReadFromPB(m);
  EXPECT_EQ(t.Code, code::IP | code::GPID | code::SignalSource);
  EXPECT_EQ(t.IsIPv4, 1);
  EXPECT_EQ(t.IP, 0u);
  EXPECT_EQ(t.MAC, 0u);
  EXPECT_EQ(t.Role, ROLE_SERVER);
  // Side 0 is the default when the field is absent, and "rest" is the name the test expects for
  // it.
  EXPECT_EQ(t.TAPSideStr, "rest");
  EXPECT_EQ(t.AppService, "");
  EXPECT_EQ(t.ServerPort, 0);
  EXPECT_EQ(t.TunnelIPID, 0);
}

// ---- compact tag to its message ----------------------------------------------------

TEST(MiniTagWriteToPB, FieldsAndCode) {
  // Taken from the pool and handed back by ReleaseMiniTag at the end of the test.
  MiniTag* t = NewMiniTag();
  MiniField& mf = *t->field;
  const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 2};
  mf.SetIP(a);
  mf.SetIP1(b);
  mf.GlobalThreadID = 3;
  mf.L3EpcID = -3;
  mf.L3EpcID1 = 7;
  mf.MAC = 0xaabbccddeeff;
  mf.MAC1 = 0x0f;
  mf.Direction = ServerGatewayToClient;
  mf.Protocol = 6;
  mf.ACLGID = 11;
  mf.ServerPort = 443;
  mf.VTAPID = 12;
  mf.TAPPort = 0x3000000a0000001f;
  mf.TAPType = 3;
  mf.L7Protocol = 20;
  mf.TunnelIPID = 99;
  mf.AppService = "svc";
  mf.AppInstance = "inst";
  t->Code = code::IP | code::IPPath | code::Direction;

  // The message is filled in advance to show that the writer reuses this sub-message (checked by
  // pointer just below) and overwrites only the fields it writes.
  pb::MiniTag m;
  pb::MiniField& pre = m.Field.ensure();
  pre.SetGpid(7);
  pre.SetGpid1(8);
  pre.SetSignalSource(4);
  pre.SetAppService("kept");
  pre.SetEndpoint("/kept");
  pre.SetPodId(5);
  pre.SetBizType(2);
  pre.SetTapSide(99);
  t->WriteToPB(m);
  ASSERT_EQ(m.GetField(), &pre);
  const pb::MiniField& f = *m.GetField();
  // IPPath is an edge bit, so the direction bit goes out as the TAPSide bit.
  EXPECT_EQ(m.GetCode(), code::IP | code::IPPath | code::TAPSide);
  EXPECT_EQ(Hex(f.GetIp()), "0a 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(Hex(f.GetIp1()), "0a 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(f.GetGlobalThreadId(), 3u);
  EXPECT_EQ(f.GetIsIpv6(), 0u);
  EXPECT_EQ(f.GetL3EpcId(), -3);
  EXPECT_EQ(f.GetL3EpcId1(), 7);
  EXPECT_EQ(f.GetMac(), 0xaabbccddeeffu);
  EXPECT_EQ(f.GetMac1(), 0x0fu);
  // The writer gives tap_side the same number as the direction it came from.
  EXPECT_EQ(f.GetDirection(), 34u);
  EXPECT_EQ(f.GetTapSide(), 34u);
  EXPECT_EQ(f.GetProtocol(), 6u);
  EXPECT_EQ(f.GetAclGid(), 11u);
  EXPECT_EQ(f.GetServerPort(), 443u);
  EXPECT_EQ(f.GetVtapId(), 12u);
  EXPECT_EQ(f.GetTapPort(), 0x3000000a0000001fu);
  EXPECT_EQ(f.GetTapType(), 3u);
  EXPECT_EQ(f.GetL7Protocol(), 20u);
  // Left as they were.
  EXPECT_EQ(f.GetGpid(), 7u);
  EXPECT_EQ(f.GetGpid1(), 8u);
  EXPECT_EQ(f.GetSignalSource(), 4u);
  EXPECT_EQ(f.GetAppService(), "kept");
  // Stays empty even though the compact tag holds an app instance, because the writer does not
  // send it.
  EXPECT_EQ(f.GetAppInstance(), "");
  EXPECT_EQ(f.GetEndpoint(), "/kept");
  EXPECT_EQ(f.GetPodId(), 5u);
  EXPECT_EQ(f.GetBizType(), 2u);

  // Without an edge bit the direction bit travels as it is.
  t->Code = code::IP | code::Direction;
  // Even a brand-new message gets a field sub-message.
  pb::MiniTag fresh;
  t->WriteToPB(fresh);
  ASSERT_NE(fresh.GetField(), nullptr);
  EXPECT_EQ(fresh.GetCode(), code::IP | code::Direction);
  ReleaseMiniTag(t);
}

// A compact tag, encoded, decoded and read into a full tag: what the
// receiving side of a document sees.
TEST(MiniTagWriteToPB, ThroughTheWireIntoATag) {
  struct Case {
    uint64_t code;
    bool v6;
  };
  // One IPv4 tag without an edge bit and one IPv6 edge tag, so both address paths and both
  // process-id bits are covered.
  for (const Case& c : {Case{code::IP | code::L3EpcID | code::Direction | code::ServerPort, false},
                        Case{code::IPPath | code::L3EpcIDPath | code::Direction | code::TAPPort, true}}) {
    MiniTag* t = NewMiniTag();
    MiniField& mf = *t->field;
    mf.IsIPv6 = c.v6;
    // The last byte of b is 9, so the IPv6 case can check that the sixteenth byte of the second
    // address survived.
    const std::string a = Unhex("20010db8000000000000000000000001"), b = Unhex("0a000002000000000000000000000009");
    // In the IPv4 case only the first four bytes of a are used, which is why IP reads as
    // 0x20010db8.
    mf.SetIP(std::span(reinterpret_cast<const uint8_t*>(a.data()), c.v6 ? 16 : 4));
    mf.SetIP1(std::span(reinterpret_cast<const uint8_t*>(b.data()), c.v6 ? 16 : 4));
    mf.L3EpcID = -2;
    mf.L3EpcID1 = -3;
    mf.Direction = ClientProcessToServer;
    mf.ServerPort = 8080;
    mf.TAPPort = 0x1000000500000003;
    mf.VTAPID = 4;
    t->Code = c.code;

    pb::MiniTag out;
    t->WriteToPB(out);
    pb::MiniTag in;
    ASSERT_TRUE(in.Unmarshal(*out.Marshal()));
    Tag tag;
    tag.ReadFromPB(in);
    SCOPED_TRACE(c.v6);
    const bool edge = HasEdgeTagField(c.code);
    // The code the receiver sees is the sent message code plus the signal-source bit and the
    // process-id bit for this kind of tag.
    EXPECT_EQ(tag.Code, (t->MessageCode() | code::SignalSource | (edge ? code::GPIDPath : code::GPID)));
    EXPECT_EQ(tag.IsIPv4, c.v6 ? 0 : 1);
    if (c.v6) {
      EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(tag.IP6.View().data()), tag.IP6.View().size())),
                Hex(a));
      EXPECT_EQ(tag.IP61.View().size(), 16u);
      EXPECT_EQ(tag.IP61.bytes[15], 9);
    } else {
      EXPECT_EQ(tag.IP, 0x20010db8u);
      EXPECT_EQ(tag.IP1, 0u);  // not an edge tag
    }
    EXPECT_EQ(tag.L3EpcID, -2);
    // -2 is one of the kept ids, while -3 comes back as its low 16 bits.
    EXPECT_EQ(tag.L3EpcID1, 65533);
    EXPECT_EQ(tag.Role, ROLE_CLIENT);
    EXPECT_EQ(tag.TAPSide, TAPSideEnum::ClientProcess);
    EXPECT_EQ(tag.TAPSideStr, "c-p");
    EXPECT_EQ(tag.ServerPort, 8080);
    // The tunnel IP id has no field of its own, so it comes back as the server port.
    EXPECT_EQ(tag.TunnelIPID, 8080);
    EXPECT_EQ(tag.TapPort, 3u);
    EXPECT_EQ(tag.TapPortType, 1);
    EXPECT_EQ(tag.TunnelType, 5);
    EXPECT_EQ(tag.VTAPID, 4);
    ReleaseMiniTag(t);
  }
}

// ---- meters ------------------------------------------------------------------------

// The (field number, varint) pairs of a flat message's encoding.
std::map<uint32_t, uint64_t> varintFields(const std::string& wire) {
  // A minimal decoder for messages made only of varint fields. A field seen twice keeps its last
  // value.
  std::map<uint32_t, uint64_t> out;
  size_t i = 0;
  auto varint = [&] {
    uint64_t v = 0;
    // A varint ends at the first byte with its top bit clear, or at the end of the input if that
    // comes first.
    for (int shift = 0; i < wire.size(); shift += 7) {
      const auto c = static_cast<uint8_t>(wire[i++]);
      v |= uint64_t(c & 0x7f) << shift;
      if ((c & 0x80) == 0) break;
    }
    return v;
  };
  while (i < wire.size()) {
    const uint64_t key = varint();
    // The low three bits of the key are the wire type, and 0 means varint.
    EXPECT_EQ(key & 7, 0u) << "not a varint field";
    // The key shifted right by three is the field number.
    out[static_cast<uint32_t>(key >> 3)] = varint();
  }
  return out;
}

// Encodes one varint field as seven bits per byte, low bits first. For example, number 1 with
// value 300 gives 08 ac 02.
std::string varintField(uint32_t number, uint64_t v) {
  std::string out;
  auto put = [&out](uint64_t x) {
    for (; x >= 0x80; x >>= 7) out.push_back(static_cast<char>(x | 0x80));
    out.push_back(static_cast<char>(x));
  };
  put(uint64_t(number) << 3);
  put(v);
  return out;
}

// One record field and the number of its message field.
template <class G>
struct Row {
  const char* name;
  std::function<void(G&, uint64_t)> set;
  std::function<uint64_t(const G&)> get;
  // This is the value the check sends, so a field truncated on the way shows up as a different
  // number.
  uint64_t max;  // the largest value of the record field
  uint32_t number;
};

template <class G, class T>
Row<G> F(const char* name, T G::*p, uint32_t number) {
  return {name, [p](G& g, uint64_t v) { g.*p = static_cast<T>(v); }, [p](const G& g) { return uint64_t(g.*p); },
          std::numeric_limits<T>::max(), number};
}

// Each field alone at its largest value goes to its message field and comes
// back from it; nothing else is written or read.
template <class G, class Msg>
void checkRows(const std::vector<Row<G>>& rows, size_t messageFields) {
  // Comparing against the message's field count makes sure the list covers every message field.
  EXPECT_EQ(rows.size(), messageFields);
  for (const Row<G>& r : rows) {
    SCOPED_TRACE(r.name);
    // Every field starts at zero and only one is set, so any other field in the encoding must have
    // come from a wrong mapping.
    G g{};
    r.set(g, r.max);
    Msg m;
    g.WriteToPB(m);
    // The encoding must hold exactly this one field number at the full value. Zero fields are not
    // encoded, so any other entry means a wrong mapping.
    EXPECT_EQ(varintFields(*m.Marshal()), (std::map<uint32_t, uint64_t>{{r.number, r.max}}));

    Msg in;
    ASSERT_TRUE(in.Unmarshal(varintField(r.number, r.max)));
    G back{};
    back.ReadFromPB(in);
    EXPECT_EQ(r.get(back), r.max);
    r.set(back, 0);
    G zero{};
    // The derived anomaly totals are recomputed on both records so that the equality below
    // compares them as well.
    if constexpr (std::is_same_v<G, Anomaly>) zero.ComputeDerived(), back.ComputeDerived();
    // With the tested field set back to zero, any remaining difference comes from another field
    // that was read.
    EXPECT_TRUE(back == zero) << "another field was read";
  }
}

TEST(MeterMessages, EveryFieldToItsNumberAndBack) {
  checkRows<Traffic, pb::Traffic>(
      {F("PacketTx", &Traffic::PacketTx, 1), F("PacketRx", &Traffic::PacketRx, 2), F("ByteTx", &Traffic::ByteTx, 3),
       F("ByteRx", &Traffic::ByteRx, 4), F("L3ByteTx", &Traffic::L3ByteTx, 5), F("L3ByteRx", &Traffic::L3ByteRx, 6),
       F("L4ByteTx", &Traffic::L4ByteTx, 7), F("L4ByteRx", &Traffic::L4ByteRx, 8),
       F("NewFlow", &Traffic::NewFlow, 9), F("ClosedFlow", &Traffic::ClosedFlow, 10),
       F("L7Request", &Traffic::L7Request, 11), F("L7Response", &Traffic::L7Response, 12),
       F("SynCount", &Traffic::SynCount, 13), F("SynackCount", &Traffic::SynackCount, 14),
       F("DirectionScore", &Traffic::DirectionScore, 15)},
      15);
  // The CIT fields use numbers 19 to 21, out of their declaration order, so each field is listed
  // with its own number.
  checkRows<Latency, pb::Latency>(
      {F("RTTMax", &Latency::RTTMax, 1), F("RTTClientMax", &Latency::RTTClientMax, 2),
       F("RTTServerMax", &Latency::RTTServerMax, 3), F("SRTMax", &Latency::SRTMax, 4),
       F("ARTMax", &Latency::ARTMax, 5), F("RRTMax", &Latency::RRTMax, 6), F("CITMax", &Latency::CITMax, 19),
       F("RTTSum", &Latency::RTTSum, 7), F("RTTClientSum", &Latency::RTTClientSum, 8),
       F("RTTServerSum", &Latency::RTTServerSum, 9), F("SRTSum", &Latency::SRTSum, 10),
       F("ARTSum", &Latency::ARTSum, 11), F("RRTSum", &Latency::RRTSum, 12), F("CITSum", &Latency::CITSum, 20),
       F("RTTCount", &Latency::RTTCount, 13), F("RTTClientCount", &Latency::RTTClientCount, 14),
       F("RTTServerCount", &Latency::RTTServerCount, 15), F("SRTCount", &Latency::SRTCount, 16),
       F("ARTCount", &Latency::ARTCount, 17), F("RRTCount", &Latency::RRTCount, 18),
       F("CITCount", &Latency::CITCount, 21)},
      21);
  checkRows<Performance, pb::Performance>(
      {F("RetransTx", &Performance::RetransTx, 1), F("RetransRx", &Performance::RetransRx, 2),
       F("ZeroWinTx", &Performance::ZeroWinTx, 3), F("ZeroWinRx", &Performance::ZeroWinRx, 4),
       F("RetransSyn", &Performance::RetransSyn, 5), F("RetransSynack", &Performance::RetransSynack, 6)},
      6);
  checkRows<Anomaly, pb::Anomaly>(
      {F("ClientRstFlow", &Anomaly::ClientRstFlow, 1), F("ServerRstFlow", &Anomaly::ServerRstFlow, 2),
       F("ServerSynMiss", &Anomaly::ServerSynMiss, 3), F("ClientAckMiss", &Anomaly::ClientAckMiss, 4),
       F("ClientHalfCloseFlow", &Anomaly::ClientHalfCloseFlow, 5),
       F("ServerHalfCloseFlow", &Anomaly::ServerHalfCloseFlow, 6),
       F("ClientSourcePortReuse", &Anomaly::ClientSourcePortReuse, 7),
       F("ClientEstablishReset", &Anomaly::ClientEstablishReset, 8), F("ServerReset", &Anomaly::ServerReset, 9),
       F("ServerQueueLack", &Anomaly::ServerQueueLack, 10),
       F("ServerEstablishReset", &Anomaly::ServerEstablishReset, 11), F("TCPTimeout", &Anomaly::TCPTimeout, 12),
       F("L7ClientError", &Anomaly::L7ClientError, 13), F("L7ServerError", &Anomaly::L7ServerError, 14),
       F("L7Timeout", &Anomaly::L7Timeout, 15)},
      15);
  checkRows<FlowLoad, pb::FlowLoad>({F("Load", &FlowLoad::Load, 1)}, 1);
  checkRows<UsageMeter, pb::UsageMeter>(
      {F("PacketTx", &UsageMeter::PacketTx, 1), F("PacketRx", &UsageMeter::PacketRx, 2),
       F("ByteTx", &UsageMeter::ByteTx, 3), F("ByteRx", &UsageMeter::ByteRx, 4),
       F("L3ByteTx", &UsageMeter::L3ByteTx, 5), F("L3ByteRx", &UsageMeter::L3ByteRx, 6),
       F("L4ByteTx", &UsageMeter::L4ByteTx, 7), F("L4ByteRx", &UsageMeter::L4ByteRx, 8)},
      8);
  checkRows<AppTraffic, pb::AppTraffic>({F("Request", &AppTraffic::Request, 1),
                                         F("Response", &AppTraffic::Response, 2),
                                         F("DirectionScore", &AppTraffic::DirectionScore, 3)},
                                        3);
  checkRows<AppLatency, pb::AppLatency>(
      {F("RRTMax", &AppLatency::RRTMax, 1), F("RRTSum", &AppLatency::RRTSum, 2),
       F("RRTCount", &AppLatency::RRTCount, 3)},
      3);
  checkRows<AppAnomaly, pb::AppAnomaly>(
      {F("ClientError", &AppAnomaly::ClientError, 1), F("ServerError", &AppAnomaly::ServerError, 2),
       F("Timeout", &AppAnomaly::Timeout, 3)},
      3);
}

TEST(MeterMessages, DirectionScoreNarrowedAndDerivedCountersComputed) {
  pb::Traffic t;
  // 300 keeps its low 8 bits, 300-256 = 44; likewise 258 gives 2.
  t.SetDirectionScore(300);
  Traffic tr;
  tr.ReadFromPB(t);
  EXPECT_EQ(tr.DirectionScore, 44);
  pb::AppTraffic at;
  at.SetDirectionScore(258);
  AppTraffic atr;
  atr.ReadFromPB(at);
  EXPECT_EQ(atr.DirectionScore, 2);

  pb::Anomaly a;
  // Each counter is a distinct power of two, so every derived total names exactly the counters it
  // adds up.
  a.SetClientRstFlow(1);
  a.SetServerRstFlow(2);
  a.SetServerSynMiss(4);
  a.SetClientAckMiss(8);
  a.SetClientSourcePortReuse(16);
  a.SetClientEstablishReset(32);
  a.SetServerReset(64);
  a.SetServerQueueLack(128);
  a.SetServerEstablishReset(256);
  a.SetTcpTimeout(512);
  Anomaly an;
  an.ReadFromPB(a);
  EXPECT_EQ(an.ClientEstablishFail, 16u + 8 + 32);
  EXPECT_EQ(an.ServerEstablishFail, 128u + 64 + 4 + 256);
  // The sum of the client total (56) and the server total (452).
  EXPECT_EQ(an.TCPEstablishFail, 56u + 452);
  EXPECT_EQ(an.TCPTransferFail, 2u + 1 + 128 + 512);
  EXPECT_EQ(an.TCPRstFail, 256u + 32 + 64 + 1 + 2);
}

TEST(MeterMessages, NestedMessagesAlwaysWrittenAbsentOnesReadAsZero) {
  FlowMeter zero;
  pb::FlowMeter fm;
  zero.WriteToPB(fm);
  // Five length-0 nested fields, 0a to 2a, which are fields 1 to 5 with wire type 2.
  EXPECT_EQ(Hex(*fm.Marshal()), "0a 00 12 00 1a 00 22 00 2a 00");
  AppMeter zeroApp;
  pb::AppMeter am;
  zeroApp.WriteToPB(am);
  EXPECT_EQ(Hex(*am.Marshal()), "0a 00 12 00 1a 00");

  // Into a message that already holds groups: the same records, overwritten.
  FlowMeter m;
  m.PacketTx = 5;
  m.Load = 2;
  // Kept so the test can check that the writer reuses the existing traffic sub-message.
  const pb::Traffic* kept = fm.GetTraffic();
  fm.Traffic_->SetByteRx(99);
  fm.Latency_->SetRttMax(99);
  m.WriteToPB(fm);
  EXPECT_EQ(fm.GetTraffic(), kept);
  // The 99s are overwritten with zero and are not encoded. Only PacketTx = 5 in traffic and load =
  // 2 in field 5 remain.
  EXPECT_EQ(Hex(*fm.Marshal()), "0a 02 08 05 12 00 1a 00 22 00 2a 02 08 02");

  // Only latency and load on the wire: the other groups of the meter read
  // as zero, whatever it held before.
  pb::FlowMeter partial;
  // Field 2 (latency) holds rtt_max = 7, and field 5 (load) holds 3.
  ASSERT_TRUE(partial.Unmarshal(Unhex("12 02 08 07 2a 02 08 03")));
  FlowMeter got;
  got.PacketRx = 4;
  got.RetransTx = 4;
  got.ClientAckMiss = 4;
  // Gives the derived totals non-zero values, so the test shows that reading recomputes them to
  // zero.
  got.ComputeDerived();
  got.ReadFromPB(partial);
  FlowMeter want;
  want.RTTMax = 7;
  want.Load = 3;
  EXPECT_TRUE(got == want);
  // An empty message resets the whole meter.
  got.ReadFromPB(pb::FlowMeter());
  EXPECT_TRUE(got == FlowMeter());

  pb::AppMeter appPartial;
  // Field 3 (anomaly) holding its field 3 (timeout) = 6.
  ASSERT_TRUE(appPartial.Unmarshal(Unhex("1a 02 18 06")));
  AppMeter app;
  app.Request = 3;
  app.RRTSum = 3;
  app.ReadFromPB(appPartial);
  AppMeter appWant;
  appWant.Timeout = 6;
  EXPECT_TRUE(app == appWant);
}

// A meter written to its message, encoded, decoded and read back.
template <class Msg, class M>
M throughTheWire(const M& m) {
  Msg out;
  m.WriteToPB(out);
  Msg in;
  EXPECT_TRUE(in.Unmarshal(*out.Marshal()));
  M back;
  back.ReadFromPB(in);
  return back;
}

// Every group of every meter through the wire and back.
TEST(MeterMessages, WholeMetersRoundTrip) {
  FlowMeter f;
  uint64_t n = 1;
  // Distinct values shifted left by 40 need wide varints, so any 64-bit field narrowed on the way
  // would lose them.
  for (uint64_t* p : {&f.PacketTx, &f.PacketRx, &f.ByteTx, &f.ByteRx, &f.L3ByteTx, &f.L3ByteRx, &f.L4ByteTx,
                      &f.L4ByteRx, &f.NewFlow, &f.ClosedFlow, &f.RTTSum, &f.RTTClientSum, &f.RTTServerSum,
                      &f.SRTSum, &f.ARTSum, &f.RRTSum, &f.CITSum, &f.RetransTx, &f.RetransRx, &f.ZeroWinTx,
                      &f.ZeroWinRx, &f.ClientRstFlow, &f.ServerRstFlow, &f.ServerSynMiss, &f.ClientAckMiss,
                      &f.ClientHalfCloseFlow, &f.ServerHalfCloseFlow, &f.ClientSourcePortReuse,
                      &f.ClientEstablishReset, &f.ServerReset, &f.ServerQueueLack, &f.ServerEstablishReset,
                      &f.TCPTimeout, &f.Load})
    *p = (n++) << 40;
  // n keeps counting from the first loop, so every value stays distinct. The largest, 57<<24,
  // still fits in 32 bits.
  for (uint32_t* p : {&f.L7Request, &f.L7Response, &f.SynCount, &f.SynackCount, &f.RTTMax, &f.RTTClientMax,
                      &f.RTTServerMax, &f.SRTMax, &f.ARTMax, &f.RRTMax, &f.CITMax, &f.RTTCount, &f.RTTClientCount,
                      &f.RTTServerCount, &f.SRTCount, &f.ARTCount, &f.RRTCount, &f.CITCount, &f.RetransSyn,
                      &f.RetransSynack, &f.L7ClientError, &f.L7ServerError, &f.L7Timeout})
    *p = static_cast<uint32_t>((n++) << 24);
  f.DirectionScore = 200;
  // ReadFromPB recomputes the derived totals, so the source meter needs them computed too for the
  // equality to hold.
  f.ComputeDerived();
  EXPECT_TRUE(throughTheWire<pb::FlowMeter>(f) == f);

  UsageMeter u;
  u.PacketTx = 1, u.PacketRx = 2, u.ByteTx = 3, u.ByteRx = 4, u.L3ByteTx = 5, u.L3ByteRx = 6, u.L4ByteTx = 7,
  u.L4ByteRx = ~0ull;
  EXPECT_TRUE(throughTheWire<pb::UsageMeter>(u) == u);

  AppMeter a;
  a.Request = 1, a.Response = 2, a.DirectionScore = 255, a.RRTMax = 4, a.RRTSum = ~0ull, a.RRTCount = 6;
  a.ClientError = 7, a.ServerError = 8, a.Timeout = 0xffffffff;
  EXPECT_TRUE(throughTheWire<pb::AppMeter>(a) == a);
}

}  // namespace
}  // namespace ombrix::flow_metrics
