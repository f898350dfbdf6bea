/*
 * Unit tests that pin down the datatype library's text forms, bit splits and helper behaviour.
 * They cover tap port packing, endpoint info and endpoint pairs, meta packet and block text,
 * tagged metering counts, the IP gob encoding and the Init globals. Each test builds values by
 * hand and compares them with literal strings or numbers, so a change to any String() layout or
 * bit position shows up here first. The only state the tests share is the process-wide pool and
 * the globals reached through Init, which is called twice here.
 */
#include <gtest/gtest.h>

#include "message/runtime/testing.h"
#include "server/libs/datatype/base_type.h"
#include "server/libs/gob/gob.h"
#include "server/libs/datatype/endpoint.h"
#include "server/libs/datatype/init.h"
#include "server/libs/datatype/lookup_key.h"
#include "server/libs/datatype/meta_packet.h"
#include "server/libs/datatype/metering.h"
#include "server/libs/datatype/tap_port.h"
#include "server/libs/datatype/text.h"

namespace ombrix::datatype {
namespace {

using proto::testing::Hex;

TEST(TapPort, PartsAndTexts) {
  auto [value, type, nat, tunnel] = TapPort(0x2000'0051'C0A8'0001ull).SplitToPortTypeTunnel();
  EXPECT_EQ(value, 0xC0A80001u);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(nat, 5);
  EXPECT_EQ(tunnel, TUNNEL_TYPE_VXLAN);
  EXPECT_EQ(TapPort(0x2000'0051'C0A8'0001ull).String(), "IPv4@192.168.0.1");
  // SetReservedBytes keeps only 20 bits of its argument and places them from bit 40, so 0x1FFFFF
  // is cut to 0xFFFFF and lands as 0x0FFFFF << 40.
  EXPECT_EQ(TapPort(0).SetReservedBytes(0x1FFFFF).v, 0x0FFF'FF00'0000'0000ull);
  // A bit already set at 40 stays: the 2 lands at bit 41, so the result is 3 << 40.
  EXPECT_EQ(TapPort(1ull << 40).SetReservedBytes(2).v, 3ull << 40);

  const struct {
    uint8_t type;
    TunnelType tunnel;
    const char* want;
  } cases[] = {
      {0, TUNNEL_TYPE_VXLAN, "LMAC@VXLAN@aa:bb:cc:dd"}, {1, TUNNEL_TYPE_NONE, "GMAC@none@aa:bb:cc:dd"},
      {2, TUNNEL_TYPE_NONE, "IPv4@170.187.204.221"},     {3, TUNNEL_TYPE_NONE, "IPv6@0xaabbccdd"},
      {4, TUNNEL_TYPE_IPIP, "ID@IPIP@2864434397"},       {5, TUNNEL_TYPE_NONE, "NetFlow@2864434397"},
      {6, TUNNEL_TYPE_NONE, "SFlow@2864434397"},         {7, TUNNEL_TYPE_NONE, "Invalid TapPort type is 7."},
      {8, TUNNEL_TYPE_NONE, "Invalid TapPort type is 8."},
  };
  for (const auto& c : cases) EXPECT_EQ(TapPortValueToString(0xAABBCCDD, c.type, c.tunnel), c.want);
  EXPECT_EQ(NATSourceString(NAT_SOURCE_TOA), "TOA");
  // A NAT source with no name falls back to the fixed unknown text.
  EXPECT_EQ(NATSourceString(5), "NATSource unknown");
  // 255 is the largest tap type accepted.
  EXPECT_TRUE(CheckTapType(255));
  EXPECT_FALSE(CheckTapType(256));
}

TEST(EndpointInfo, EndsAndPlatformData) {
  const struct {
    L3L2End e;
    int32_t l3Before, l3After;
    bool vipAfter;
  } cases[] = {
      {L3_L2_END_TRUE_TRUE, -2, 5, true},
      {L3_L2_END_TRUE_TRUE, 7, 7, true},
      {L3_L2_END_FALSE_TRUE, -2, -2, true},
      {L3_L2_END_TRUE_FALSE, -2, -2, false},
  };
  // With both ends true, SetL3L2End replaces an L3EpcId of -2 with L2EpcId (5) but keeps a real id
  // such as 7. FALSE_TRUE leaves -2 as it is, and only the L3-false case clears IsVIPInterface.
  for (const auto& c : cases) {
    EndpointInfo i;
    i.L2EpcId = 5;
    i.L3EpcId = c.l3Before;
    i.IsVIPInterface = true;
    i.SetL3L2End(c.e);
    EXPECT_EQ(i.L3EpcId, c.l3After) << c.e;
    EXPECT_EQ(i.IsVIPInterface, c.vipAfter) << c.e;
    EXPECT_EQ(i.GetL3L2End(), c.e);
  }
  EndpointInfo i;
  i.L2EpcId = 3;
  // A local L2 platform record with EpcId -2 leaves L2EpcId at 3 but marks the end as a device and
  // a local MAC.
  i.SetL2Data(PlatformData{.EpcId = -2, .IsLocal = true});
  EXPECT_EQ(i.L2EpcId, 3);
  EXPECT_TRUE(i.IsDevice && i.IsLocalMac);
  i.SetL3Data(PlatformData{.EpcId = -2});
  EXPECT_EQ(i.L3EpcId, -2);
  // Both -2 and 0 read back as 65534, the uint16 form of -2, while a positive id such as 10 comes
  // back unchanged.
  EXPECT_EQ(i.GetL3Epc(), 65534);
  i.L3EpcId = 0;
  EXPECT_EQ(i.GetL3Epc(), 65534);
  i.L3EpcId = 10;
  EXPECT_EQ(i.GetL3Epc(), 10);
  EXPECT_EQ(EndpointInfo{}.String(),
            "{RealIP: <nil> L2EpcId: 0 L3EpcId: 0 L2End: false L3End: false IsDevice: false IsVIPInterface: false "
            "IsVIP: false IsLocalMac: false IsLocalIp: false }");
}

TEST(EndpointData, AcquireCloneReverseAndL2End) {
  EndpointInfo a, b;
  a.L3EpcId = 1;
  // AcquireEndpointData takes the given pointers in order as Src and Dst; with one pointer or none
  // it still returns non-null Src and Dst.
  EndpointData* two = AcquireEndpointData({&a, &b});
  EXPECT_EQ(two->SrcInfo, &a);
  EXPECT_EQ(two->DstInfo, &b);
  EndpointData* one = AcquireEndpointData({&a});
  EXPECT_EQ(one->SrcInfo, &a);
  ASSERT_NE(one->DstInfo, nullptr);
  EndpointData* none = AcquireEndpointData();
  EXPECT_NE(none->SrcInfo, nullptr);
  EXPECT_NE(none->DstInfo, nullptr);

  EndpointData srcOnly{&a, nullptr};
  // ReverseData leaves srcOnly untouched and returns a new pair. Its Dst is a separate copy of a
  // (same L3EpcId 1, different address) and its Src is null, so the reversed pair is not Valid
  // while the original is.
  EndpointData* r = srcOnly.ReverseData();
  EXPECT_EQ(r->SrcInfo, nullptr);
  ASSERT_NE(r->DstInfo, nullptr);
  EXPECT_NE(r->DstInfo, &a);
  EXPECT_EQ(r->DstInfo->L3EpcId, 1);
  EXPECT_EQ(srcOnly.SrcInfo, &a);
  EXPECT_EQ(srcOnly.DstInfo, nullptr);
  EXPECT_TRUE(srcOnly.Valid());
  EXPECT_FALSE(r->Valid());
  EXPECT_EQ(EndpointData{}.String(), "{Src: <nil> Dst: <nil>}");

  LookupKey key;
  key.L2End0 = true;
  key.L2End1 = true;
  key.TapType = 1;
  // SetL2End sets the end flags from the key only for TAP_CLOUD; with TapType 1 the flags stay
  // false.
  two->SetL2End(key);
  EXPECT_FALSE(a.L2End);
  key.TapType = TAP_CLOUD;
  two->SetL2End(key);
  EXPECT_TRUE(a.L2End && b.L2End);
  // The shared invalid pair points at the shared invalid info object.
  EXPECT_EQ(INVALID_ENDPOINT_DATA().SrcInfo, &INVALID_ENDPOINT_INFO());
}

TEST(MetaPacket, Text) {
  TunnelInfo tunnel{0x0a000001, 0x0a000002, 1, 2, 100, TUNNEL_TYPE_VXLAN, 1, false};
  std::vector<uint8_t> raw(100, 0xab);
  const uint8_t sack[] = {1, 2};
  EndpointInfo src;
  MetaPacket p;
  p.Timestamp = 1500;
  p.TapType = 3;
  p.TapPort = 0x1234;
  p.VtapId = 2;
  p.PacketLen = 60;
  p.L2End0 = true;
  p.Tunnel = &tunnel;
  p.MacSrc = 0x112233445566;
  p.MacDst = 0xaabbccddeeff;
  p.EthType = 0x0800;
  p.Vlan = 10;
  p.IpSrc = 0x0a000001;
  p.IpDst = 0x0a000002;
  p.PortSrc = 1000;
  p.PortDst = 80;
  p.Protocol = 6;
  p.TTL = 64;
  p.IHL = 5;
  p.IpID = 7;
  // 0x4000 | 3 prints as flags 0x2 and fragment offset 3: shifting right by 13 gives the flags and
  // the low 13 bits give the offset.
  p.IpFlags = 0x4000 | 3;
  p.RawHeaderSize = 40;
  p.TcpData.Flags = 2;
  p.TcpData.Sack = sack;
  p.EndpointData.SrcInfo = &src;
  p.PolicyData.AclId = 4;
  p.RawHeader = raw;
  std::string hex64;
  // Only the first 64 of the 100 raw bytes appear in hex, while the length still reads 100.
  for (int i = 0; i < 64; i++) hex64 += "ab";
  EXPECT_EQ(p.String(),
            "timestamp: 1500 tapType: 3 tapPort: 0x1234 vtapId: 2 len: 60 l2_end: true, false l3_end: false, false "
            "direction: 0\n"
            "\ttunnel: type: VXLAN, src: 10.0.0.1 00000001, dst: 10.0.0.2 00000002, id: 100, tier: 1\n"
            "\t11:22:33:44:55:66 -> aa:bb:cc:dd:ee:ff type: 0800 vlan-id: 10\n"
            "\t10.0.0.1:1000 -> 10.0.0.2:80 l3EpcId: 0 -> 0 proto: TCP ttl: 64 ihl: 5 id: 7 flags: 0x2, fragment "
            "Offset: 3 payload-len: 40 tcp: &{Flags:2 Seq:0 Ack:0 DataOffset:0 WinSize:0 WinScale:0 "
            "SACKPermitted:false MSS:0 Sack:[1 2]}\n"
            "\tEndpoint: {Src: " + src.String() + " Dst: <nil>}\n"
            "\tPolicy: {AclId: 4 ActionFlags: | NpbActions: []}\n"
            "\tRawHeader len: 100, RawHeader: " + hex64);

  const uint8_t a6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const uint8_t opts[] = {0x01, 0x02};
  MetaPacket q;
  // An IPv6 packet prints TTL as hop limit and a flow label of 65538, which is IHL 1 times 65536
  // plus IpFlags 2. It also prints the next header and the options in hex, with no tunnel or
  // raw-header line.
  q.EthType = 0x86DD;
  q.Ip6Src = a6;
  q.Ip6Dst = a6;
  q.Protocol = 17;
  q.NextHeader = 17;
  q.IHL = 1;
  q.IpFlags = 2;
  q.TTL = 9;
  q.Options = opts;
  EXPECT_EQ(q.String(),
            "timestamp: 0 tapType: 0 tapPort: 0x0 vtapId: 0 len: 0 l2_end: false, false l3_end: false, false "
            "direction: 0\n"
            "\t00:00:00:00:00:00 -> 00:00:00:00:00:00 type: 86dd vlan-id: 0\n"
            "\tfe80::1.0 -> fe80::1.0 l3EpcId: 0 -> 0 proto: UDP hop limit: 9 flow lable: 65538 next header: UDP "
            "options: 0102.");
}

TEST(MetaPacketBlock, PoolAndText) {
  // A fresh block has Count 0 and prints nothing; String prints the first Count metas, each
  // followed by a newline. Count goes back to 0 before Put.
  MetaPacketBlock* b = metaPacketBlockPool().Get();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->String(), "");
  b->Count = 2;
  EXPECT_EQ(b->String(), b->Metas[0].String() + "\n" + b->Metas[1].String() + "\n");
  b->Count = 0;
  metaPacketBlockPool().Put(b);
  // The pool holds 16 blocks per CPU and starts full.
  EXPECT_EQ(metaPacketBlockPool().counter().PoolSizePerCPU, 16u);
  EXPECT_EQ(metaPacketBlockPool().counter().InitFullPoolSize, 16u);
}

TEST(TaggedMetering, CountsReverseAndText) {
  TaggedMetering m;
  m.ByteCount0 = 1;
  m.ByteCount1 = 2;
  m.PacketCount0 = 3;
  m.PacketCount1 = 4;
  // BitCount is the byte sum times 8, so (1 + 2) * 8 = 24; PacketCount is 3 + 4 = 7.
  EXPECT_EQ(m.BitCount(), 24u);
  EXPECT_EQ(m.PacketCount(), 7u);
  m.PolicyData[0].AclId = 5;
  // Reverse swaps the two policy results but leaves ByteCount0 where it was.
  m.Reverse();
  EXPECT_EQ(m.PolicyData[1].AclId, 5u);
  EXPECT_EQ(m.ByteCount0, 1u);
  m.IPSrc = IP({10, 0, 0, 1}, "10.0.0.1", 0x0a000001);
  m.InPort0 = 0xab;
  EXPECT_EQ(m.String(),
            "TIMESTAMP: 0 INPORT: 0xAB VLAN: 0\n    IP: 10.0.0.1 ->  PROTO: 0 L3EpcID: 0 -> 0 PORT: 0 -> 0\n"
            "    ByteCount: 1 -> 2 PacketCount: 3 -> 4\n"
            "    Tag: {PolicyData:[{AclId: 0 ActionFlags: | NpbActions: []} {AclId: 5 ActionFlags: | NpbActions: []}]}");
  codec::SimpleEncoder e;
  e.Init({});
  m.Encode(e);
  // The binary form of this meter is 20 bytes long.
  EXPECT_EQ(e.Len(), 20u);
}

static_assert(gob::Hooks<IP> && gob::Hooks<PolicyData> && gob::Hooks<MatchedField> && gob::Hooks<MatchedField6>);

TEST(IP, ValueEncodingCarriesTheTextOnly) {
  IP a({10, 0, 0, 1}, "10.0.0.1", 0x0a000001), b({}, "other", 0x0a000001);
  // Equals compares the numeric value only: a and b share 0x0a000001 but differ in text.
  EXPECT_TRUE(a.Equals(b));
  std::string bytes = *a.GobEncode();
  // The gob form carries only the text: a leading count 0b (11) covers three bytes plus the eight
  // characters of 10.0.0.1. An empty IP has a count of 3 and no characters.
  EXPECT_EQ(Hex(bytes), "0b 0c 00 08 31 30 2e 30 2e 30 2e 31");
  EXPECT_EQ(Hex(*IP().GobEncode()), "03 0c 00 00");
  IP long_({}, std::string(200, 'x'), 0);
  std::string lb = *long_.GobEncode();
  // 204 and 200 take the one-byte-count form.
  EXPECT_EQ(Hex(std::string(lb.begin(), lb.begin() + 7)), "ff cc 0c 00 ff c8 78");

  IP z;
  ASSERT_TRUE(z.GobDecode(bytes).has_value());
  EXPECT_EQ(z.String(), "10.0.0.1");
  // Decoding restores only the text, so the numeric value is 0.
  EXPECT_EQ(z.Int(), 0u);
  IP l;
  ASSERT_TRUE(l.GobDecode(lb).has_value());
  EXPECT_EQ(l.String(), std::string(200, 'x'));
  // Malformed input fails and leaves the text decoded earlier in place.
  EXPECT_FALSE(z.GobDecode(std::string("\x03\x04\x00\x02", 4)).has_value());
  // This input announces 11 bytes but holds only 4.
  EXPECT_FALSE(z.GobDecode(std::string("\x0b\x0c\x00\x08\x31", 5)).has_value());
  EXPECT_EQ(z.String(), "10.0.0.1");
}

TEST(Init, Globals) {
  Init();
  // The second Init call must leave the globals usable and unchanged.
  Init();
  EXPECT_EQ(INVALID_POLICY_DATA(), PolicyData{});
  EXPECT_EQ(MAX_NETMASK, 0xFFFFFFFFu);
  EXPECT_EQ(IPText(ip6Max()), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
  // Log returns the same object on every call.
  EXPECT_EQ(&Log(), &Log());
}

}  // namespace
}  // namespace ombrix::datatype
