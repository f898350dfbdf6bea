/*
 * Tests the match strings and the lookup key. They cover field placement in both directions for
 * both families, Set spilling into the next field, SetMask, SetBits, Or and And. They also cover
 * table-index extraction with wildcard expansion and the key's text form.
 */
#include "server/libs/datatype/lookup_key.h"

#include <gtest/gtest.h>

namespace ombrix::datatype {
namespace {

TEST(LookupKey, MatchStringsOfBothDirections) {
  LookupKey k;
  k.SrcIp = 0x0A000001;
  k.DstIp = 0x0A000002;
  k.SrcPort = 1000;
  k.DstPort = 80;
  k.Proto = 6;
  k.TapType = 3;
  k.GenerateMatchedField(7, 9);
  const MatchedField& f = k.ForwardMatched;
  const MatchedField& b = k.BackwardMatched;
  EXPECT_EQ(f.Get(MATCHED_SRC_IP), 0x0A000001u);
  EXPECT_EQ(f.Get(MATCHED_DST_IP), 0x0A000002u);
  EXPECT_EQ(f.Get(MATCHED_SRC_EPC), 7u);
  EXPECT_EQ(f.Get(MATCHED_DST_EPC), 9u);
  EXPECT_EQ(f.Get(MATCHED_SRC_PORT), 1000u);
  EXPECT_EQ(f.Get(MATCHED_DST_PORT), 80u);
  EXPECT_EQ(f.Get(MATCHED_PROTO), 6u);
  EXPECT_EQ(f.Get(MATCHED_TAP_TYPE), 3u);
  EXPECT_EQ(b.Get(MATCHED_SRC_IP), 0x0A000002u);
  EXPECT_EQ(b.Get(MATCHED_DST_IP), 0x0A000001u);
  EXPECT_EQ(b.Get(MATCHED_SRC_PORT), 80u);
  EXPECT_EQ(b.Get(MATCHED_DST_PORT), 1000u);
  EXPECT_EQ(b.Get(MATCHED_SRC_EPC), 9u);
  EXPECT_EQ(b.Get(MATCHED_DST_EPC), 7u);
  // An IPv4 key leaves the IPv6 strings at their zero start value.
  EXPECT_TRUE(k.ForwardMatched6.Equal(blankMatchedField6ForInit));
  EXPECT_EQ(f.String(), "a000001:1000 -> a000002:80 epc: 7 -> 9 proto: 6 tap: 3");

  const uint8_t src[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const uint8_t dst[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  LookupKey k6 = k;
  // k6 is a copy of k, so its IPv4 forward string is cleared first; the IPv6 path never touches
  // it, and without this the Equal check below would see k's values.
  k6.ForwardMatched = MatchedField{};
  k6.Src6Ip = src;
  k6.Dst6Ip = dst;
  k6.EthType = 0x86DD;
  k6.GenerateMatchedField(7, 9);
  EXPECT_TRUE(k6.ForwardMatched.Equal(blankMatchedFieldForInit));
  // Bytes 0-7 of src, read big-endian, give the high half; bytes 8-15 are zero except a final 1,
  // so the low half is 1.
  EXPECT_EQ(k6.ForwardMatched6.Get(MATCHED6_SRC_IP0), 0x20010db800000000ull);
  EXPECT_EQ(k6.ForwardMatched6.Get(MATCHED6_SRC_IP1), 1ull);
  EXPECT_EQ(k6.BackwardMatched6.Get(MATCHED6_SRC_IP0), 0xfe80000000000000ull);
  EXPECT_EQ(k6.ForwardMatched6.String(), "2001:db8::1.1000 -> fe80::2.80 epc: 7 -> 9 proto: 6 tap: 3");
  EXPECT_EQ(k6.BackwardMatched6.String(), "fe80::2.80 -> 2001:db8::1.1000 epc: 9 -> 7 proto: 6 tap: 3");
}

TEST(MatchedField, SetSpillsSetMaskSetBitsAndBitOps) {
  MatchedField f;
  // 0x1FF is one bit wider than the 8-bit protocol field at offset 128. Set does not mask, so the
  // ninth bit lands on bit 136, the low bit of the tap type field, and Get(MATCHED_TAP_TYPE) reads
  // 1.
  f.Set(MATCHED_PROTO, 0x1FF);
  EXPECT_FALSE(f.IsBitZero(136));
  EXPECT_EQ(f.Get(MATCHED_TAP_TYPE), 1u);
  // SetMask writes the field's whole mask for any nonzero value and zero otherwise.
  f.SetMask(MATCHED_SRC_PORT, 5);
  EXPECT_EQ(f.Get(MATCHED_SRC_PORT), 0xFFFFu);
  f.SetMask(MATCHED_SRC_PORT, 0);
  EXPECT_EQ(f.Get(MATCHED_SRC_PORT), 0u);
  f.SetBits({});
  EXPECT_TRUE(f.Equal(blankMatchedFieldForInit));
  // SetBits clears the string first; bit 64 is bit 0 of word 1, and bit 191 is bit 63 of word 2.
  f.SetBits({0, 64, 191});
  EXPECT_EQ(f.fields[0], 1u);
  EXPECT_EQ(f.fields[1], 1u);
  EXPECT_EQ(f.fields[2], 1ull << 63);
  MatchedField g;
  g.SetBits({0, 5});
  // f's word 0 is 1 and g's is 0x21 (bits 0 and 5), so OR gives 0x21 and AND gives 1, with f left
  // unchanged.
  EXPECT_EQ(f.Or(g).fields[0], 0x21u);
  EXPECT_EQ(f.And(g).fields[0], 1u);
  EXPECT_EQ(f.fields[0], 1u);

  MatchedField6 h;
  h.Set(MATCHED6_TAP_TYPE, 0xAB);
  // The tap type offset 328 is bit 8 of word 5.
  EXPECT_EQ(h.fields[5], 0xABull << 8);
  h.SetBits({383});
  EXPECT_FALSE(h.IsBitZero(383));
  EXPECT_TRUE(h.IsBitZero(0));
}

TEST(MatchedField, TableIndexes) {
  MatchedField s, mv, mask;
  s.SetBits({0, 9, 12});
  mv.SetBits({0, 5, 9});
  // mv selects positions 0, 5 and 9; s has 0 and 9 set and 5 clear, which gives 0b101. Starting at
  // 1 leaves positions 5 and 9, which gives 0b10.
  EXPECT_EQ(s.GetTableIndex(mv, 0, 15), 0b101);
  EXPECT_EQ(s.GetTableIndex(mv, 1, 15), 0b10);

  // Every one of 20 selected bits set: only the first 16 fit.
  MatchedField all, many;
  std::vector<int> bits;
  for (int i = 0; i < 20; i++) bits.push_back(i * 2);
  all.SetBits(bits);
  many.SetBits(bits);
  // Twenty positions are selected and set, but index bits stop at 16, so the result is 0xFFFF.
  EXPECT_EQ(all.GetTableIndex(many, 0, 63), 0xFFFF);

  const std::vector<int> vectorBits = {0, 5, 9};
  mask.SetBits({0, 5, 9});
  EXPECT_EQ(s.GetAllTableIndex(mv, mask, 0, 15, vectorBits), (std::vector<uint16_t>{0b101}));
  mask.SetBits({5});  // positions 0 and 2 of vectorBits are wildcards
  // 0b101 with wildcard index bits 0 and 2 cleared is 0. Expanding bit 0 and then bit 2 yields 0,
  // 1, 4 and 5, in that order.
  EXPECT_EQ(s.GetAllTableIndex(mv, mask, 0, 15, vectorBits), (std::vector<uint16_t>{0b000, 0b001, 0b100, 0b101}));
}

TEST(LookupKey, Text) {
  LookupKey k;
  k.Timestamp = 12;
  k.SrcMac = 0x0011223344AA;
  k.DstMac = 0xFFFFFFFFFFFF;
  k.L2End0 = true;
  k.SrcIp = 0x0A000001;
  k.DstIp = 0x0A000002;
  k.SrcPort = 1000;
  k.DstPort = 80;
  k.EthType = 0x0800;
  k.Proto = 6;
  k.TapType = 3;
  k.TunnelId = 4;
  EXPECT_EQ(k.String(),
            "12 00:11:22:33:44:aa:true > ff:ff:ff:ff:ff:ff:false ethType: IPv4 10.0.0.1:1000:false > "
            "10.0.0.2:80:false proto: 6 tapType: 3 tunnel id: 4");
  const uint8_t a[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  k.Src6Ip = a;
  k.Dst6Ip = a;
  k.EthType = 0x86DD;
  // With EthType 0x86DD, the addresses come from the spans and "." separates address, port and end
  // flag.
  EXPECT_EQ(k.String(),
            "12 00:11:22:33:44:aa:true > ff:ff:ff:ff:ff:ff:false ethType: IPv6 fe80::1.1000.false > "
            "fe80::1.80.false proto: 6 tapType: 3 tunnel id: 4");
  k.FeatureFlag = NPM | NPB;
  // HasFeatureFlag needs every bit of the argument set, so NPM alone fails the NPM|NPB check.
  EXPECT_TRUE(k.HasFeatureFlag(NPM | NPB));
  k.FeatureFlag = NPM;
  EXPECT_FALSE(k.HasFeatureFlag(NPM | NPB));
}

}  // namespace
}  // namespace ombrix::datatype
