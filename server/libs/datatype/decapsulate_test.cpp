/*
 * Drives TunnelInfo's decapsulation with hand-built frames written as hex text. The helpers
 * assemble an outer Ethernet header, IPv4 or IPv6 headers and tunnel headers, and Frame turns the
 * text into a writable byte buffer. Each test then calls Decapsulate or Decapsulate6 with a
 * 14-byte link layer, or calls one reader directly. The table test checks every envelope kind on
 * both sides of the length at which it stops being recognised. Other tests check the bitmap
 * filter, the in-place rewrites, the two-tier limit and the texts.
 */
#include "server/libs/datatype/decapsulate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/runtime/testing.h"

namespace ombrix::datatype {
namespace {

using proto::testing::Hex;
using proto::testing::Unhex;

// Unhex gives the bytes in a std::string; copying them into a vector gives a buffer the
// decapsulators can take as a writable span.
std::vector<uint8_t> Frame(const std::string& hex) {
  std::string b = Unhex(hex);
  return {b.begin(), b.end()};
}
std::string HexOf(const std::vector<uint8_t>& f) { return Hex(std::string(f.begin(), f.end())); }

// Outer Ethernet: frame bytes 2-5 are 22334455, bytes 8-11 8899aabb.
const std::string ETH = "001122334455 66778899aabb 0800 ";
const std::string ETH6 = "001122334455 66778899aabb 86dd ";
// IPv4 header without options, protocol byte left for the caller.
std::string IPv4(const std::string& proto, const std::string& ihl = "45") {
  // Twenty bytes. The first byte is version 4 plus the header length in words, so 45 gives 20
  // bytes, 46 gives 24 and 4f gives 60. The protocol byte comes from the caller: 04 IPv4, 29 IPv6,
  // 2f GRE, 11 UDP, 06 TCP.
  return ihl + "00 0000 0000 0000 40" + proto + " 0000 0a000001 0a000002 ";
}
// IPv6 header; source ends in 0a000001, destination in 0a000002.
std::string IPv6(const std::string& next) {
  // Forty bytes with the next-header byte supplied; the record is expected to take the last four
  // bytes of each address, matching the IPv4 helper's addresses.
  return "60000000 0000 " + next + "40 20010db80000000000000000 0a000001 20010db80000000000000000 0a000002 ";
}
const std::string INNER = "aaaaaaaaaaaa bbbbbbbbbbbb 0800 ";  // inner Ethernet header
std::string Zeros(int n) { return std::string(2 * n, '0'); }
const std::string VXLAN_UDP = "04d2 12b5 0000 0000 ";  // destination port 4789
const std::string VXLAN_HDR = "08000000 00006400 ";   // VNI 100

// Enables every kind from 1 to 4, so only the frame decides the outcome.
TunnelTypeBitmap All() {
  TunnelTypeBitmap b;
  for (int t = 1; t <= 4; t++) b.Add(t);
  return b;
}

// want is the expected return: the inner frame's offset from l2Len, or 0 for "not recognised".
struct Case {
  const char* name;
  std::string frame;
  bool ipv6;
  int want;
  TunnelType type;
  uint32_t id;
};

// Expected offsets add up the envelope behind the link layer. VXLAN is 20 + 8 + 8 = 36, ERSPAN II
// with only the sequence flag 20 + 8 + 8 = 36, ERSPAN III with the sub-header flag 20 + 4 + 12 + 8
// = 44, and TEB with three flags 20 + 16 = 36. IP in IP gives the outer header length less 14 (20
// - 14 = 6, 60 - 14 = 46). Each short row ends one byte before its minimum.
TEST(Decapsulate, EachKindAndEveryLengthAtItsBoundary) {
  const std::vector<Case> cases = {
      {"vxlan", ETH + IPv4("11") + VXLAN_UDP + VXLAN_HDR + INNER, false, 36, TUNNEL_TYPE_VXLAN, 100},
      {"vxlan port 8472", ETH + IPv4("11") + "04d2 2118 0000 0000 " + VXLAN_HDR + INNER, false, 36,
       TUNNEL_TYPE_VXLAN, 100},
      {"vxlan port 6784", ETH + IPv4("11") + "04d2 1a80 0000 0000 " + VXLAN_HDR + INNER, false, 36,
       TUNNEL_TYPE_VXLAN, 100},
      {"vxlan one byte short", ETH + IPv4("11") + VXLAN_UDP + VXLAN_HDR + INNER.substr(0, INNER.size() - 3), false,
       0, TUNNEL_TYPE_NONE, 0},
      {"vxlan flags 0c", ETH + IPv4("11") + VXLAN_UDP + "0c000000 00006400 " + INNER, false, 0, TUNNEL_TYPE_NONE, 0},
      {"vxlan other port", ETH + IPv4("11") + "04d2 12b6 0000 0000 " + VXLAN_HDR + INNER, false, 0,
       TUNNEL_TYPE_NONE, 0},
      {"vxlan behind ip options", ETH + IPv4("11", "46") + "00000000" + VXLAN_UDP + VXLAN_HDR + INNER, false, 0,
       TUNNEL_TYPE_NONE, 0},
      {"l3 of 43 bytes", ETH + IPv4("04") + Zeros(23), false, 0, TUNNEL_TYPE_NONE, 0},
      {"ip in ip", ETH + IPv4("04") + IPv4("06") + Zeros(4), false, 6, TUNNEL_TYPE_IPIP, 0},
      {"ipv6 in ip", ETH + IPv4("29") + IPv6("06"), false, 6, TUNNEL_TYPE_IPIP, 0},
      {"ip in ip ihl 4", ETH + IPv4("04", "44") + IPv4("06") + Zeros(4), false, 0, TUNNEL_TYPE_NONE, 0},
      {"ip in ip ihl 15 past the frame", ETH + IPv4("04", "4f") + Zeros(39), false, 0, TUNNEL_TYPE_NONE, 0},
      {"ip in ip ihl 15 exactly", ETH + IPv4("04", "4f") + Zeros(40), false, 46, TUNNEL_TYPE_IPIP, 0},
      {"erspan I", ETH + IPv4("2f") + "0000 88be " + INNER + Zeros(6), false, 24, TUNNEL_TYPE_ERSPAN_OR_TEB, 0},
      {"erspan II seq only", ETH + IPv4("2f") + "1000 88be 00000001 100003ff 00000000 " + INNER, false, 36,
       TUNNEL_TYPE_ERSPAN_OR_TEB, 0x3ff},
      {"erspan II all options, ihl 6", ETH + IPv4("2f", "46") + "00000000 b000 88be " + Zeros(12) + "10000123 00000000 " + INNER,
       false, 48, TUNNEL_TYPE_ERSPAN_OR_TEB, 0x123},
      {"erspan II header past the frame", ETH + IPv4("2f", "46") + "00000000 b000 88be " + Zeros(12) + "10000123 000000",
       false, 0, TUNNEL_TYPE_NONE, 0},
      {"erspan III with sub-header", ETH + IPv4("2f") + "0000 22eb 20000155 00000000 00000001 " + Zeros(8) + INNER,
       false, 44, TUNNEL_TYPE_ERSPAN_OR_TEB, 0x155},
      {"erspan III sub-header past the frame", ETH + IPv4("2f") + "2000 22eb 00000000 20000155 00000000 00000001 " + Zeros(7),
       false, 0, TUNNEL_TYPE_NONE, 0},
      {"erspan III key, sub-header, exact", ETH + IPv4("2f") + "2000 22eb 00000000 20000155 00000000 00000001 " + Zeros(8),
       false, 48, TUNNEL_TYPE_ERSPAN_OR_TEB, 0x155},
      {"teb", ETH + IPv4("2f") + "2000 6558 00abcdef " + INNER + Zeros(8), false, 28, TUNNEL_TYPE_ERSPAN_OR_TEB,
       0xabcdef},
      {"teb csum and seq", ETH + IPv4("2f") + "b000 6558 00000000 00abcdef 00000007 " + INNER, false, 36,
       TUNNEL_TYPE_ERSPAN_OR_TEB, 0xabcdef},
      {"teb version 1", ETH + IPv4("2f") + "2001 6558 00abcdef " + INNER + Zeros(8), false, 0, TUNNEL_TYPE_NONE, 0},
      {"teb without key", ETH + IPv4("2f") + "0000 6558 " + INNER + Zeros(12), false, 0, TUNNEL_TYPE_NONE, 0},
      {"teb ihl 15 past the frame", ETH + IPv4("2f", "4f") + Zeros(40) + "b000 6558 " + Zeros(11), false, 0,
       TUNNEL_TYPE_NONE, 0},
      {"teb ihl 15 exactly", ETH + IPv4("2f", "4f") + Zeros(40) + "b000 6558 " + Zeros(12), false, 76,
       TUNNEL_TYPE_ERSPAN_OR_TEB, 0},
      {"keyed gre", ETH + IPv4("2f") + "2000 0800 a1b2c3d4 " + IPv4("06"), false, 14, TUNNEL_TYPE_TENCENT_GRE,
       0xa1b2c3d4},
      {"keyed gre version 1", ETH + IPv4("2f") + "2001 0800 a1b2c3d4 " + IPv4("06"), false, 14,
       TUNNEL_TYPE_TENCENT_GRE, 0xa1b2c3d4},
      {"keyed gre version 2", ETH + IPv4("2f") + "2002 0800 a1b2c3d4 " + IPv4("06"), false, 0, TUNNEL_TYPE_NONE, 0},
      {"keyed gre ihl 15 past the frame", ETH + IPv4("2f", "4f") + Zeros(40) + "b000 0800 " + Zeros(11), false, 0,
       TUNNEL_TYPE_NONE, 0},
      {"gre ihl 4", ETH + IPv4("2f", "44") + "2000 0800 a1b2c3d4 " + IPv4("06"), false, 0, TUNNEL_TYPE_NONE, 0},
      {"gre unknown protocol", ETH + IPv4("2f") + "2000 0806 a1b2c3d4 " + IPv4("06"), false, 0, TUNNEL_TYPE_NONE, 0},
      {"vxlan6", ETH6 + IPv6("11") + VXLAN_UDP + VXLAN_HDR + INNER, true, 56, TUNNEL_TYPE_VXLAN, 100},
      {"vxlan6 one byte short of 64", ETH6 + IPv6("11") + VXLAN_UDP + VXLAN_HDR + Zeros(7), true, 0,
       TUNNEL_TYPE_NONE, 0},
      {"ip in ipv6", ETH6 + IPv6("04") + IPv4("06") + Zeros(4), true, 26, TUNNEL_TYPE_IPIP, 0},
      {"ipv6 in ipv6", ETH6 + IPv6("29") + IPv6("06"), true, 26, TUNNEL_TYPE_IPIP, 0},
      {"gre over ipv6", ETH6 + IPv6("2f") + "2000 0800 a1b2c3d4 " + IPv4("06"), true, 0, TUNNEL_TYPE_NONE, 0},
  };
  // Each row gets a fresh, all-zero record and a copy of the frame, so a rejection can be shown to
  // have written nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = Frame(c.frame);
    const auto before = frame;
    TunnelInfo t;
    const int got = c.ipv6 ? t.Decapsulate6(frame, 14, All()) : t.Decapsulate(frame, 14, All());
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(t.Type, c.type);
    if (c.want == 0) {
      EXPECT_EQ(HexOf(frame), HexOf(before));
      EXPECT_EQ(t.Tier, 0);
      continue;
    }
    EXPECT_EQ(t.Id, c.id);
    EXPECT_EQ(t.Tier, 1);
    // For every kind, Src and Dst come from the outer IP header, and MacDst and MacSrc from frame
    // bytes 2-5 and 8-11 of the outer Ethernet header.
    EXPECT_EQ(t.Src, 0x0a000001u);
    EXPECT_EQ(t.Dst, 0x0a000002u);
    EXPECT_EQ(t.MacDst, 0x22334455u);
    EXPECT_EQ(t.MacSrc, 0x8899aabbu);
    EXPECT_EQ(t.IsIPv6, c.ipv6);
  }
}

// An empty bitmap rejects even a valid VXLAN frame. With only IP in IP and ERSPAN/TEB enabled,
// VXLAN and the keyed GRE frame (kind 3) are still rejected, and no tier is counted.
TEST(Decapsulate, KindsOutsideTheBitmapAreNotRecognised) {
  auto vxlan = Frame(ETH + IPv4("11") + VXLAN_UDP + VXLAN_HDR + INNER);
  auto gre = Frame(ETH + IPv4("2f") + "2000 0800 a1b2c3d4 " + IPv4("06"));
  TunnelInfo t;
  TunnelTypeBitmap b;
  EXPECT_EQ(t.Decapsulate(vxlan, 14, b), 0);
  b.Add(TUNNEL_TYPE_IPIP);
  b.Add(TUNNEL_TYPE_ERSPAN_OR_TEB);
  EXPECT_EQ(t.Decapsulate(vxlan, 14, b), 0);
  EXPECT_EQ(t.Decapsulate(gre, 14, b), 0);
  EXPECT_EQ(t.Tier, 0);
}

TEST(Decapsulate, IPInIPMovesTheLinkHeaderOverTheOuterIPHeader) {
  // The 20-byte outer header sits at 14, so the 14-byte link header is copied to bytes 20-33,
  // right before the inner packet, and the answer is 20 - 14 = 6.
  auto frame = Frame(ETH + IPv4("04") + IPv4("06") + "cafe0000");
  TunnelInfo t;
  ASSERT_EQ(t.Decapsulate(frame, 14, All()), 6);
  // The rebuilt frame starts at byte 20: moved header, EtherType 0800, inner IP.
  EXPECT_EQ(HexOf({frame.begin() + 20, frame.end()}), Hex(Unhex(ETH + IPv4("06") + "cafe0000")));

  // For IPv6 inside IPv4, the copied header's EtherType becomes 86dd, so bytes 20-33 equal ETH6.
  auto v6 = Frame(ETH + IPv4("29") + IPv6("06"));
  TunnelInfo t6;
  ASSERT_EQ(t6.Decapsulate(v6, 14, All()), 6);
  EXPECT_EQ(HexOf({v6.begin() + 20, v6.begin() + 34}), Hex(Unhex(ETH6)));
}

// An outer header that ends where the link layer ends would give 0, which
// the caller reads as "nothing recognised": the frame and the record must
// then be as they came, on the first tier and the second.
TEST(Decapsulate, ARewriteNeverAnswersZero) {
  struct Boundary {
    const char* name;
    std::string frame;
    int l2Len;
    bool ipv6;
  };
  // A 20-byte link layer (Ethernet, a VLAN tag, 2 more bytes) before a 20-byte
  // outer IPv4 header, and a 40-byte one before a 40-byte IPv6 header.
  const std::string L2_20 = "001122334455 66778899aabb 8100 0001 0000 0800 ";
  const std::string L2_40 = "001122334455 66778899aabb 8100 0001 " + Zeros(22) + "86dd ";
  // Elsewhere the IP in IP answer is the outer header length less l2Len (20 - 14 = 6). Here 20 -
  // 20 and 40 - 40 both give 0, which the reader must refuse before writing anything.
  const std::vector<Boundary> cases = {
      {"ip in ip", L2_20 + IPv4("04") + IPv4("06") + Zeros(4), 20, false},
      {"ipv6 in ip", L2_20 + IPv4("29") + IPv6("06"), 20, false},
      {"ip in ipv6", L2_40 + IPv6("04") + IPv4("06") + Zeros(4), 40, true},
      {"ipv6 in ipv6", L2_40 + IPv6("29") + IPv6("06"), 40, true},
  };
  for (const Boundary& c : cases) {
    // Presetting Tier to 1 checks that a refused second envelope leaves the count where it was.
    for (uint8_t tier : {0, 1}) {
      auto frame = Frame(c.frame);
      const auto before = frame;
      TunnelInfo t;
      t.Tier = tier;
      const int got = c.ipv6 ? t.Decapsulate6(frame, c.l2Len, All()) : t.Decapsulate(frame, c.l2Len, All());
      EXPECT_EQ(got, 0) << c.name << " tier " << int(tier);
      EXPECT_EQ(HexOf(frame), HexOf(before)) << c.name << " tier " << int(tier);
      EXPECT_EQ(t.Tier, tier) << c.name;
      EXPECT_EQ(t.Type, TUNNEL_TYPE_NONE) << c.name;
      EXPECT_EQ(t.Src, 0u) << c.name;
      // The reader itself answers the same.
      EXPECT_EQ(t.DecapsulateIPIP(frame, c.l2Len, c.ipv6, false), 0) << c.name;
      EXPECT_EQ(HexOf(frame), HexOf(before)) << c.name;
    }
  }
  // The keyed GRE variant writes its 14-byte header behind the inner packet,
  // which lies at least 28 bytes into the outer IPv4 header: its answer is
  // 14 or more whatever the link layer, never 0.
  for (int l2Len : {14, 20, 28}) {
    // Pads with l2Len - 14 zero bytes so that the outer IPv4 header starts at l2Len. For l2Len 20
    // the inner IP starts at 48 and the header is written at 34, giving 14 again.
    auto frame = Frame(std::string(size_t(2 * (l2Len - 14)), '0') + ETH + IPv4("2f") + "2000 0800 a1b2c3d4 " + IPv4("06"));
    TunnelInfo t;
    // Flags 0x2000 (key only), the IPv4 protocol word and a 20-byte outer header are what
    // DecapsulateGre would pass for this frame.
    EXPECT_EQ(t.DecapsulateTencentGre(frame, l2Len, 0x2000, LE_IPV4_PROTO_TYPE_I, 20), 14) << l2Len;
    EXPECT_EQ(t.Tier, 1) << l2Len;
  }
}

TEST(Decapsulate, KeyedGreWritesAnEthernetHeaderFromTheKey) {
  // The inner IP starts at 14 + 20 + 8 = 42, so the Ethernet header goes at 28 and the answer is
  // 28 - 14 = 14. Key a1b2c3d4 gives c3d4 to the destination's last two bytes and a1b2 to the
  // source's.
  auto frame = Frame(ETH + IPv4("2f") + "2000 0800 a1b2c3d4 " + IPv4("06"));
  TunnelInfo t;
  ASSERT_EQ(t.Decapsulate(frame, 14, All()), 14);
  EXPECT_EQ(HexOf({frame.begin() + 28, frame.end()}),
            Hex(Unhex("00000000c3d4 00000000a1b2 0800" + IPv4("06"))));
  // Flags a000 put a checksum word before the key, so the inner packet starts at 14 + 20 + 12 =
  // 46, the header at 32, and the answer is 18, with EtherType 86dd.
  auto v6 = Frame(ETH + IPv4("2f") + "a000 86dd 00000000 a1b2c3d4 " + IPv6("06"));
  TunnelInfo t6;
  ASSERT_EQ(t6.Decapsulate(v6, 14, All()), 18);
  EXPECT_EQ(HexOf({v6.begin() + 32, v6.begin() + 46}), Hex(Unhex("00000000c3d4 00000000a1b2 86dd")));
}

TEST(Decapsulate, TwoTiersAtMostAndTheOuterTunnelIsKept) {
  // VXLAN carrying IP in IP carrying TCP.
  auto frame = Frame(ETH + IPv4("11") + VXLAN_UDP + VXLAN_HDR + "aaaaaaaaaaaa bbbbbbbbbbbb 0800 " +
                     "4500 0000 0000 0000 4004 0000 c0a80001 c0a80002 " + IPv4("06") + Zeros(8));
  TunnelInfo t;
  const int first = t.Decapsulate(frame, 14, All());
  ASSERT_EQ(first, 36);
  // The inner frame is passed as a frame of its own with a 14-byte link layer; its IP in IP header
  // gives 20 - 14 = 6.
  std::span<uint8_t> inner(frame.begin() + 14 + first, frame.end());
  ASSERT_EQ(t.Decapsulate(inner, 14, All()), 6);
  // The second envelope adds a tier but keeps Type, Src and Id from the outer VXLAN envelope.
  EXPECT_EQ(t.Tier, 2);
  EXPECT_EQ(t.Type, TUNNEL_TYPE_VXLAN);
  EXPECT_EQ(t.Src, 0x0a000001u);
  EXPECT_EQ(t.Id, 100u);
  // The second tier still rebuilt the frame.
  EXPECT_EQ(Hex(std::string(inner.begin() + 32, inner.begin() + 34)), "08 00");
  // With two tiers counted, a third envelope is not peeled, although the frame is valid VXLAN.
  auto again = Frame(ETH + IPv4("11") + VXLAN_UDP + VXLAN_HDR + INNER);
  EXPECT_EQ(t.Decapsulate(again, 14, All()), 0);
  EXPECT_EQ(t.Tier, 2);
}

TEST(Decapsulate, ReadersCalledDirectlyStayInsideTheFrame) {
  TunnelInfo t;
  // 50 L3 bytes pass the VXLAN minimum, but the IPv6 header and VXLAN header need 56.
  auto v6 = Frame(ETH6 + IPv6("11") + VXLAN_UDP + "0800");
  EXPECT_EQ(t.Decapsulate6Vxlan(v6, 14), 0);
  // Only 24 L3 bytes. Flags b000 announce checksum, key and sequence, 16 GRE bytes, but only the
  // 4-byte base header is present.
  auto gre = Frame(ETH + IPv4("2f") + "b000 22eb");
  EXPECT_EQ(t.DecapsulateGre(gre, 14, All()), 0);
  EXPECT_EQ(t.DecapsulateErspan(gre, 14, 0xb000, LE_ERSPAN_PROTO_TYPE_III, 20), 0);
  // An outer header length of 8 is below the 20-byte minimum.
  EXPECT_EQ(t.DecapsulateTencentGre(gre, 14, 0xb000, LE_IPV4_PROTO_TYPE_I, 8), 0);
  // l2Len 40 lies past the end of the 38-byte frame (14 + 24), as does 100 below.
  EXPECT_EQ(t.DecapsulateIPIP(gre, 40, false, false), 0);
  EXPECT_EQ(t.Decapsulate(gre, 100, All()), 0);
  EXPECT_EQ(t.Tier, 0);
}

TEST(TunnelTypeBitmap, AddHasAndText) {
  // Kinds 20 and 40 have no bit. VXLAN (1) and IPIP (2) set bits 1 and 2, giving 0x06.
  TunnelTypeBitmap b;
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.String(), "");
  b.Add(20);
  b.Add(40);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_FALSE(b.Has(40));
  b.Add(TUNNEL_TYPE_VXLAN);
  b.Add(TUNNEL_TYPE_IPIP);
  EXPECT_EQ(b.bits, 0x06);
  EXPECT_EQ(b.String(), "VXLANIPIP");
  // Bit 7 is set, but String covers only kinds 0 to 4.
  b.Add(7);
  EXPECT_EQ(b.String(), "VXLANIPIP");
}

TEST(TunnelInfo, Text) {
  // The initialiser order is Src, Dst, MacSrc, MacDst, Id, Type, Tier, IsIPv6. The text pairs each
  // address with its MAC part and leaves IsIPv6 out.
  TunnelInfo t{0x0a000001, 0x0a000002, 0x8899aabb, 0x22334455, 100, TUNNEL_TYPE_VXLAN, 1, true};
  EXPECT_EQ(t.String(), "type: VXLAN, src: 10.0.0.1 8899aabb, dst: 10.0.0.2 22334455, id: 100, tier: 1");
  EXPECT_TRUE(t.Valid());
  EXPECT_EQ(String(TunnelType(9)), "unknown");
}

}  // namespace
}  // namespace ombrix::datatype
