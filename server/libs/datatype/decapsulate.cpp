/*
 * Reads tunnel envelopes off a captured frame and records the outermost one in a TunnelInfo: VXLAN
 * over IPv4 or IPv6, IP-in-IP, and the GRE kinds ERSPAN II and III, TEB and Tencent GRE.
 * Decapsulate and Decapsulate6 choose a reader by the outer header's protocol field and the
 * enabled tunnel types; the readers check lengths, call record, and answer how far past l2Len the
 * inner link-layer frame starts, with 0 for nothing recognised. Tier counts envelopes across calls
 * and stops decoding at _TUNNEL_TIER_LIMIT. The IP-in-IP and Tencent GRE readers rewrite the frame
 * in place so a link-layer header precedes the inner packet.
 */
#include "server/libs/datatype/decapsulate.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "server/libs/datatype/text.h"

namespace ombrix::datatype {

namespace {

// Indexed by TunnelType, and also names the bitmap bits in TunnelTypeBitmap::String.
constexpr std::string_view tunnelTypeTips[] = {"none", "VXLAN", "IPIP", "GRE", "ERSPAN_TEB"};

// Loads bytes in little-endian order so ports and GRE protocol types compare directly with the LE_
// constants.
inline uint16_t le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The outer IP header of `frame` after `l2Len` bytes and how many bytes it
// has; nullptr when l2Len lies outside the frame.
struct L3 {
  uint8_t* p = nullptr;
  int len = 0;
};
// A 60-byte frame with l2Len 14 gives the pointer at byte 14 and len 46; l2Len 61 or -1 gives the
// empty L3, whose len 0 fails every later length check.
inline L3 l3Of(std::span<uint8_t> frame, int l2Len) {
  if (l2Len < 0 || size_t(l2Len) > frame.size()) return {};
  return {frame.data() + l2Len, int(frame.size()) - l2Len};
}

// Length of the GRE optional fields (checksum with reserved word, key,
// sequence number) that `flags` announces.
inline int greOptionsLen(uint16_t flags) {
  // With the checksum and key flags set and sequence clear, the answer is GRE_CSUM_LEN +
  // GRE_KEY_LEN.
  return (flags & GRE_FLAGS_CSUM_MASK ? GRE_CSUM_LEN : 0) + (flags & GRE_FLAGS_KEY_MASK ? GRE_KEY_LEN : 0) +
         (flags & GRE_FLAGS_SEQ_MASK ? GRE_SEQ_LEN : 0);
}

// Outer IPv4 header length from the IHL nibble; 0 when below 20 bytes.
inline int ipv4HeaderLen(const uint8_t* l3) {
  // IHL 5 gives 20 and IHL 15 gives 60; IHL 4 gives 16, which is refused as 0.
  int h = (l3[0] & 0xF) * 4;
  return h < IP_HEADER_SIZE ? 0 : h;
}

}  // namespace

std::string_view String(TunnelType t) {
  // Values past the five names print as "unknown".
  return t < std::size(tunnelTypeTips) ? tunnelTypeTips[t] : "unknown";
}

std::string TunnelTypeBitmap::String() const {
  std::string out;
  // Names are joined with no separator, so the VXLAN and GRE bits give "VXLANGRE"; bit 0 adds
  // "none".
  for (int t = 0; t < int(std::size(tunnelTypeTips)); t++)
    if (Has(t)) out += tunnelTypeTips[t];
  return out;
}

std::string TunnelInfo::String() const {
  // Addresses print as dotted text and each MAC as its 32-bit low part in eight zero-padded hex
  // digits.
  return fmt::format("type: {}, src: {} {:08x}, dst: {} {:08x}, id: {}, tier: {}", datatype::String(Type),
                     IPv4Text(Src), MacSrc, IPv4Text(Dst), MacDst, Id, Tier);
}

namespace {

// The recording rule shared by the readers: the first envelope fills the
// record, every one counts.
inline void record(TunnelInfo& t, const uint8_t* frame, uint32_t src, uint32_t dst, TunnelType type, uint32_t id,
                   bool ipv6) {
  // Later envelopes leave the addresses, MACs and id of the outermost one in place.
  if (t.Tier == 0) {
    t.Src = src;
    t.Dst = dst;
    // The MACs come from the outer link-layer header at the frame start, low four bytes only.
    t.MacSrc = be32(frame + OFFSET_SA_LOW4B);
    t.MacDst = be32(frame + OFFSET_DA_LOW4B);
    t.Type = type;
    t.Id = id;
    t.IsIPv6 = ipv6;
  }
  t.Tier++;
}

inline bool vxlanPort(uint16_t lePort) {
  return lePort == LE_VXLAN_PROTO_UDP_DPORT || lePort == LE_VXLAN_PROTO_UDP_DPORT2 ||
         lePort == LE_VXLAN_PROTO_UDP_DPORT3;
}

}  // namespace

int TunnelInfo::Decapsulate(std::span<uint8_t> frame, int l2Len, TunnelTypeBitmap tunnelTypes) {
  L3 l3 = l3Of(frame, l2Len);
  // Nothing is decoded once the tier limit is reached or no type is enabled.
  if (tunnelTypes.IsEmpty() || Tier >= _TUNNEL_TIER_LIMIT || l3.len < 44) return 0;
  // l3.p[9] is the IPv4 protocol field: 4, 17, 41 and 47 are IPv4-in-IP, UDP, IPv6-in-IP and GRE;
  // GRE goes on without a bitmap check because DecapsulateGre tests each GRE kind itself.
  switch (l3.p[9]) {
    case 4:
      return tunnelTypes.Has(TUNNEL_TYPE_IPIP) ? DecapsulateIPIP(frame, l2Len, false, false) : 0;
    case 17:
      return tunnelTypes.Has(TUNNEL_TYPE_VXLAN) ? DecapsulateVxlan(frame, l2Len) : 0;
    case 41:
      return tunnelTypes.Has(TUNNEL_TYPE_IPIP) ? DecapsulateIPIP(frame, l2Len, false, true) : 0;
    case 47:
      return DecapsulateGre(frame, l2Len, tunnelTypes);
    default:
      return 0;
  }
}

int TunnelInfo::Decapsulate6(std::span<uint8_t> frame, int l2Len, TunnelTypeBitmap tunnelTypes) {
  L3 l3 = l3Of(frame, l2Len);
  if (tunnelTypes.IsEmpty() || Tier >= _TUNNEL_TIER_LIMIT || l3.len < 64) return 0;
  // l3.p[6] is the IPv6 next-header field; GRE is not read under an IPv6 outer header.
  switch (l3.p[6]) {
    case 17:
      return tunnelTypes.Has(TUNNEL_TYPE_VXLAN) ? Decapsulate6Vxlan(frame, l2Len) : 0;
    case 4:
      return tunnelTypes.Has(TUNNEL_TYPE_IPIP) ? DecapsulateIPIP(frame, l2Len, true, false) : 0;
    case 41:
      return tunnelTypes.Has(TUNNEL_TYPE_IPIP) ? DecapsulateIPIP(frame, l2Len, true, true) : 0;
    default:
      return 0;
  }
}

int TunnelInfo::DecapsulateVxlan(std::span<uint8_t> frame, int l2Len) {
  constexpr int kHeader = IP_HEADER_SIZE + UDP_HEADER_SIZE + VXLAN_HEADER_SIZE;
  L3 l3 = l3Of(frame, l2Len);
  if (l3.len < 50) return 0;
  // The fixed offsets read a 20-byte IPv4 header: byte 22 is the UDP destination port and byte 28
  // the VXLAN flags.
  if (!vxlanPort(le16(l3.p + 22)) || l3.p[28] != VXLAN_FLAGS) return 0;
  // be32 at 31 takes bytes 31 to 34 and the mask keeps 32 to 34, the 24-bit VNI; source and
  // destination are the IPv4 header's bytes 12 and 16.
  record(*this, frame.data(), be32(l3.p + 12), be32(l3.p + 16), TUNNEL_TYPE_VXLAN, be32(l3.p + 31) & 0xFFFFFF, false);
  return kHeader;
}

int TunnelInfo::Decapsulate6Vxlan(std::span<uint8_t> frame, int l2Len) {
  constexpr int kHeader = IP6_HEADER_SIZE + UDP_HEADER_SIZE + VXLAN_HEADER_SIZE;
  L3 l3 = l3Of(frame, l2Len);
  // The identifier ends at byte 55: the header must be there whole.
  if (l3.len < kHeader) return 0;
  // With a 40-byte IPv6 header the port sits at 42 and the flags at 48; bytes 20 and 36 are the
  // last four bytes of the source and destination, and the mask keeps VNI bytes 52 to 54.
  if (!vxlanPort(le16(l3.p + 42)) || l3.p[48] != VXLAN_FLAGS) return 0;
  record(*this, frame.data(), be32(l3.p + 20), be32(l3.p + 36), TUNNEL_TYPE_VXLAN, be32(l3.p + 51) & 0xFFFFFF, true);
  return kHeader;
}

int TunnelInfo::DecapsulateIPIP(std::span<uint8_t> frame, int l2Len, bool underlayIPv6, bool overlayIPv6) {
  L3 l3 = l3Of(frame, l2Len);
  if (l3.len < IP_HEADER_SIZE) return 0;
  const int h = underlayIPv6 ? IP6_HEADER_SIZE : ipv4HeaderLen(l3.p);
  // The rebuilt EtherType sits just before the inner header, which must lie
  // inside the frame; l2Len + h - 2 >= 0 since h >= 20.
  if (h == 0 || h > l3.len) return 0;
  // An outer header ending where the link layer ends would answer 0, which
  // the caller reads as nothing recognised: the frame must stay as it came.
  if (h == l2Len) return 0;
  if (underlayIPv6) {
    record(*this, frame.data(), be32(l3.p + 20), be32(l3.p + 36), TUNNEL_TYPE_IPIP, 0, true);
  } else {
    record(*this, frame.data(), be32(l3.p + 12), be32(l3.p + 16), TUNNEL_TYPE_IPIP, 0, false);
  }
  // The link-layer header slides forward by h over the outer IP header, capped at the frame end;
  // memmove is needed because the ranges overlap when l2Len exceeds h.
  const size_t moved = std::min(size_t(l2Len), frame.size() - size_t(h));
  std::memmove(frame.data() + h, frame.data(), moved);
  // The EtherType is the last two bytes of the moved header, set to 0x0800 or 0x86DD for the inner
  // packet. Example: l2Len 14 and h 20 move the header to bytes 20 to 33, set bytes 32 and 33, and
  // answer 6, so the new frame starts at 14 + 6 = 20.
  uint8_t* type = frame.data() + l2Len + h - 2;
  type[0] = overlayIPv6 ? 0x86 : 0x08;
  type[1] = overlayIPv6 ? 0xDD : 0x00;
  return h - l2Len;
}

int TunnelInfo::DecapsulateGre(std::span<uint8_t> frame, int l2Len, TunnelTypeBitmap tunnelTypes) {
  L3 l3 = l3Of(frame, l2Len);
  if (l3.len < IP_HEADER_SIZE) return 0;
  const int h = ipv4HeaderLen(l3.p);
  if (h == 0 || h + GRE_HEADER_SIZE > l3.len) return 0;
  const uint16_t flags = be16(l3.p + h);
  const uint16_t proto = le16(l3.p + h + 2);
  // ERSPAN protocol types are tried first, then Tencent GRE, then TEB, and one GRE header goes to
  // exactly one reader.
  if (tunnelTypes.Has(TUNNEL_TYPE_ERSPAN_OR_TEB) &&
      (proto == LE_ERSPAN_PROTO_TYPE_II || proto == LE_ERSPAN_PROTO_TYPE_III))
    return DecapsulateErspan(frame, l2Len, flags, proto, h);
  if (tunnelTypes.Has(TUNNEL_TYPE_TENCENT_GRE) && (proto == LE_IPV4_PROTO_TYPE_I || proto == LE_IPV6_PROTO_TYPE_I))
    return DecapsulateTencentGre(frame, l2Len, flags, proto, h);
  if (tunnelTypes.Has(TUNNEL_TYPE_ERSPAN_OR_TEB) && proto == LE_TEB_PROTO)
    return DecapsulateTeb(frame, l2Len, flags, proto, h);
  return 0;
}

int TunnelInfo::DecapsulateErspan(std::span<uint8_t> frame, int l2Len, uint16_t flags, uint16_t greProtocolType,
                                  int ipHeaderSize) {
  L3 l3 = l3Of(frame, l2Len);
  const int h = ipHeaderSize;
  if (h < IP_HEADER_SIZE || l3.len < h + GRE_HEADER_SIZE) return 0;
  const uint32_t src = be32(l3.p + 12), dst = be32(l3.p + 16);
  // erspan is where the ERSPAN header starts, past the GRE base header and its optional fields.
  const int erspan = h + GRE_HEADER_SIZE + greOptionsLen(flags);
  if (greProtocolType == LE_ERSPAN_PROTO_TYPE_II) {
    // A type II header without GRE flags is taken as ERSPAN type I: a fixed length is skipped and
    // the id is 0.
    if (flags == 0) {
      record(*this, frame.data(), src, dst, TUNNEL_TYPE_ERSPAN_OR_TEB, 0, false);
      return h + GRE_HEADER_SIZE + ERSPANI_HEADER_SIZE;
    }
    const int end = erspan + ERSPANII_HEADER_SIZE;
    if (end > l3.len) return 0;
    // The id is the low 10 bits of the first ERSPAN word.
    record(*this, frame.data(), src, dst, TUNNEL_TYPE_ERSPAN_OR_TEB, be32(l3.p + erspan) & 0x3FF, false);
    return end;
  }
  if (greProtocolType == LE_ERSPAN_PROTO_TYPE_III) {
    int end = erspan + ERSPANIII_HEADER_SIZE;
    if (end > l3.len) return 0;
    // When bit 0 of the flags byte is set, the optional subheader follows and is skipped too.
    if (l3.p[erspan + ERSPANIII_FLAGS_OFFSET] & 1) end += ERSPANIII_SUBHEADER_SIZE;
    if (end > l3.len) return 0;
    record(*this, frame.data(), src, dst, TUNNEL_TYPE_ERSPAN_OR_TEB, be32(l3.p + erspan) & 0x3FF, false);
    return end;
  }
  return 0;
}

int TunnelInfo::DecapsulateTeb(std::span<uint8_t> frame, int l2Len, uint16_t flags, uint16_t, int ipHeaderSize) {
  L3 l3 = l3Of(frame, l2Len);
  const int h = ipHeaderSize;
  // TEB needs GRE version 0 and a key, which becomes the recorded id.
  if ((flags & GRE_FLAGS_VER_MASK) != 0 || !(flags & GRE_FLAGS_KEY_MASK)) return 0;
  const int end = h + GRE_HEADER_SIZE + greOptionsLen(flags);
  if (h < IP_HEADER_SIZE || end > l3.len) return 0;
  // The key follows the checksum word when there is one and precedes the sequence number.
  const int key = h + GRE_HEADER_SIZE + (flags & GRE_FLAGS_CSUM_MASK ? GRE_CSUM_LEN : 0);
  record(*this, frame.data(), be32(l3.p + 12), be32(l3.p + 16), TUNNEL_TYPE_ERSPAN_OR_TEB, be32(l3.p + key), false);
  return end;
}

int TunnelInfo::DecapsulateTencentGre(std::span<uint8_t> frame, int l2Len, uint16_t flags, uint16_t greProtocolType,
                                      int ipHeaderSize) {
  L3 l3 = l3Of(frame, l2Len);
  const int h = ipHeaderSize;
  // Tencent GRE allows versions 0 and 1 but needs a key.
  if ((flags & GRE_FLAGS_VER_MASK) > 1 || !(flags & GRE_FLAGS_KEY_MASK)) return 0;
  const int g = h + GRE_HEADER_SIZE + greOptionsLen(flags);
  // e = g - 14 >= 14 once h >= 20: the rewrite stays behind the frame start.
  if (h < IP_HEADER_SIZE || g > l3.len) return 0;
  const int key = h + GRE_HEADER_SIZE + (flags & GRE_FLAGS_CSUM_MASK ? GRE_CSUM_LEN : 0);
  uint8_t k[4];
  // The key bytes are copied out before the forged header is written, since that header overlaps
  // them.
  std::memcpy(k, l3.p + key, 4);
  record(*this, frame.data(), be32(l3.p + 12), be32(l3.p + 16), TUNNEL_TYPE_TENCENT_GRE, be32(k), false);
  const int e = g - ETH_HEADER_SIZE;
  uint8_t* eth = l3.p + e;
  // The key's low two bytes end the destination MAC and its high two end the source MAC, the rest
  // is zero, and the EtherType follows the GRE protocol type.
  const uint8_t header[ETH_HEADER_SIZE] = {0, 0, 0, 0, k[2], k[3], 0, 0, 0, 0, k[0], k[1],
                                            uint8_t(greProtocolType == LE_IPV4_PROTO_TYPE_I ? 0x08 : 0x86),
                                            uint8_t(greProtocolType == LE_IPV4_PROTO_TYPE_I ? 0x00 : 0xDD)};
  std::memcpy(eth, header, ETH_HEADER_SIZE);
  // l2Len plus e points at the forged header, and the inner packet follows it directly.
  return e;
}

}  // namespace ombrix::datatype
