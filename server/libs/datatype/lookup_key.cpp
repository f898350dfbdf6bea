/*
 * Builds the bit strings a policy lookup matches against, and renders keys and strings as text.
 * GenerateMatchedField picks the address family and writes a forward string plus a backward one
 * with source and destination swapped. Or and And combine two strings word by word. The String
 * methods read the fields back with Get for debug output.
 */
#include "server/libs/datatype/lookup_key.h"

#include <fmt/format.h>

#include "server/libs/datatype/text.h"

namespace ombrix::datatype {

namespace {

// ORs or ANDs each word of the two strings; both types have a fixed word count, so the size of a
// bounds b as well.
template <class F>
F combine(const F& a, const F& b, bool orWords) {
  F out;
  for (size_t i = 0; i < a.fields.size(); i++) out.fields[i] = orWords ? a.fields[i] | b.fields[i] : a.fields[i] & b.fields[i];
  return out;
}

// Reads the first 8 bytes big-endian: bytes 20 01 0d b8 00 00 00 00 give 0x20010db800000000.
uint64_t be64(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = v << 8 | b[i];
  return v;
}

// Reverses be64 for the two halves: hi fills bytes 0-7 and lo fills bytes 8-15, most significant
// byte first, before the 16 bytes are formatted as an IPv6 address.
std::string ip6FromHalves(uint64_t hi, uint64_t lo) {
  uint8_t b[16];
  for (int i = 0; i < 8; i++) {
    b[i] = uint8_t(hi >> (56 - 8 * i));
    b[8 + i] = uint8_t(lo >> (56 - 8 * i));
  }
  return IPText(b);
}

}  // namespace

MatchedField MatchedField::Or(const MatchedField& o) const { return combine(*this, o, true); }
MatchedField MatchedField::And(const MatchedField& o) const { return combine(*this, o, false); }
MatchedField6 MatchedField6::Or(const MatchedField6& o) const { return combine(*this, o, true); }
MatchedField6 MatchedField6::And(const MatchedField6& o) const { return combine(*this, o, false); }

std::string MatchedField::String() const {
  return fmt::format("{:x}:{} -> {:x}:{} epc: {} -> {} proto: {} tap: {}", Get(MATCHED_SRC_IP), Get(MATCHED_SRC_PORT),
                     Get(MATCHED_DST_IP), Get(MATCHED_DST_PORT), Get(MATCHED_SRC_EPC), Get(MATCHED_DST_EPC),
                     Get(MATCHED_PROTO), Get(MATCHED_TAP_TYPE));
}

std::string MatchedField6::String() const {
  return fmt::format("{}.{} -> {}.{} epc: {} -> {} proto: {} tap: {}",
                     ip6FromHalves(Get(MATCHED6_SRC_IP0), Get(MATCHED6_SRC_IP1)), Get(MATCHED6_SRC_PORT),
                     ip6FromHalves(Get(MATCHED6_DST_IP0), Get(MATCHED6_DST_IP1)), Get(MATCHED6_DST_PORT),
                     Get(MATCHED6_SRC_EPC), Get(MATCHED6_DST_EPC), Get(MATCHED6_PROTO), Get(MATCHED6_TAP_TYPE));
}

void LookupKey::GenerateMatchedField(uint16_t srcEpc, uint16_t dstEpc) {
  // A non-empty Src6Ip selects IPv6 whatever EthType says; then only the IPv6 strings are written
  // and the IPv4 strings keep their earlier contents.
  if (!Src6Ip.empty()) {
    auto fill = [&](MatchedField6& f, std::span<const uint8_t> src, std::span<const uint8_t> dst, uint16_t sp,
                    uint16_t dp, uint16_t se, uint16_t de) {
      assert(src.size() == 16 && dst.size() == 16);
      f.Set(MATCHED6_TAP_TYPE, TapType);
      f.Set(MATCHED6_PROTO, Proto);
      // A field holds at most one 64-bit word, so each 128-bit address is stored as two fields,
      // high half first.
      f.Set(MATCHED6_SRC_IP0, be64(src.first(8)));
      f.Set(MATCHED6_SRC_IP1, be64(src.subspan(8, 8)));
      f.Set(MATCHED6_DST_IP0, be64(dst.first(8)));
      f.Set(MATCHED6_DST_IP1, be64(dst.subspan(8, 8)));
      f.Set(MATCHED6_SRC_EPC, se);
      f.Set(MATCHED6_DST_EPC, de);
      f.Set(MATCHED6_SRC_PORT, sp);
      f.Set(MATCHED6_DST_PORT, dp);
    };
    fill(ForwardMatched6, Src6Ip, Dst6Ip, SrcPort, DstPort, srcEpc, dstEpc);
    // Swapping addresses, ports and EPCs makes this backward string the forward string a reply
    // packet of the same conversation would get.
    fill(BackwardMatched6, Dst6Ip, Src6Ip, DstPort, SrcPort, dstEpc, srcEpc);
    return;
  }
  auto fill = [&](MatchedField& f, uint32_t src, uint32_t dst, uint16_t sp, uint16_t dp, uint16_t se, uint16_t de) {
    f.Set(MATCHED_TAP_TYPE, TapType);
    f.Set(MATCHED_PROTO, Proto);
    f.Set(MATCHED_SRC_IP, src);
    f.Set(MATCHED_DST_IP, dst);
    f.Set(MATCHED_SRC_EPC, se);
    f.Set(MATCHED_DST_EPC, de);
    f.Set(MATCHED_SRC_PORT, sp);
    f.Set(MATCHED_DST_PORT, dp);
  };
  fill(ForwardMatched, SrcIp, DstIp, SrcPort, DstPort, srcEpc, dstEpc);
  fill(BackwardMatched, DstIp, SrcIp, DstPort, SrcPort, dstEpc, srcEpc);
}

std::string LookupKey::String() const {
  // Unlike GenerateMatchedField, the text picks the family from EthType, and IPv6 puts "." before
  // the port because the address already contains colons.
  const bool v6 = EthType == 0x86DD;
  const std::string src = v6 ? IPText(Src6Ip) : IPv4Text(SrcIp);
  const std::string dst = v6 ? IPText(Dst6Ip) : IPv4Text(DstIp);
  const char* sep = v6 ? "." : ":";
  return fmt::format("{} {}:{} > {}:{} ethType: {} {}{}{}{}{} > {}{}{}{}{} proto: {} tapType: {} tunnel id: {}",
                     Timestamp, MacText(SrcMac), BoolText(L2End0), MacText(DstMac), BoolText(L2End1),
                     EthernetTypeName(EthType), src, sep, SrcPort, sep, BoolText(L3End0), dst, sep, DstPort, sep,
                     BoolText(L3End1), Proto, TapType, TunnelId);
}

}  // namespace ombrix::datatype
