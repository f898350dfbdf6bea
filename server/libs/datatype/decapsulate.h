// Tunnel envelopes of captured frames: VXLAN over IPv4 and IPv6, IP in IP
// (both underlays, both overlays), GRE with ERSPAN I/II/III, transparent
// Ethernet bridging and the keyed GRE variant that carries IP directly.
//
// Interface
//   TunnelType         the kind of an envelope; String gives "none", "VXLAN",
//                      "IPIP", "GRE", "ERSPAN_TEB" ("unknown" above 4).
//   TunnelTypeBitmap   which kinds a caller wants recognised.
//   TunnelInfo         the outermost tunnel of one packet and how many
//                      envelopes were peeled. Decapsulate (IPv4 underlay) and
//                      Decapsulate6 (IPv6 underlay) return 0 when nothing was
//                      recognised, else the offset from l2Len at which the
//                      inner Ethernet frame now starts (IP in IP may give a
//                      negative one). IP in IP and the keyed GRE variant
//                      rewrite the frame in place so that a full Ethernet
//                      header precedes the inner IP packet.
//
// Every byte a reader reads or writes is checked to lie inside the frame
// before anything changes: a frame too short for the header it claims, GRE
// options or an ERSPAN header running past its end, an outer IPv4 header
// length below 20 bytes or past the frame give 0 with frame and record left
// as they were. The record is expected to be zero before the first envelope.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ombrix::datatype {

enum TunnelType : uint8_t {
  TUNNEL_TYPE_NONE = 0,
  TUNNEL_TYPE_VXLAN = 1,
  TUNNEL_TYPE_IPIP = 2,
  TUNNEL_TYPE_TENCENT_GRE = 3,
  TUNNEL_TYPE_ERSPAN_OR_TEB = 4,
};

std::string_view String(TunnelType t);

inline constexpr int _TUNNEL_TIER_LIMIT = 2;
inline constexpr uint8_t VXLAN_FLAGS = 8;
// Wire values read as little-endian words (bytes swapped).
inline constexpr uint16_t LE_VXLAN_PROTO_UDP_DPORT = 0xB512;   // 4789
inline constexpr uint16_t LE_VXLAN_PROTO_UDP_DPORT2 = 0x1821;  // 8472
inline constexpr uint16_t LE_VXLAN_PROTO_UDP_DPORT3 = 0x801A;  // 6784
inline constexpr uint16_t LE_IPV4_PROTO_TYPE_I = 0x0008;       // 0x0800
inline constexpr uint16_t LE_IPV6_PROTO_TYPE_I = 0xDD86;       // 0x86DD
inline constexpr uint16_t LE_ERSPAN_PROTO_TYPE_II = 0xBE88;    // 0x88BE
inline constexpr uint16_t LE_ERSPAN_PROTO_TYPE_III = 0xEB22;   // 0x22EB
inline constexpr uint16_t LE_TEB_PROTO = 0x5865;               // 0x6558
inline constexpr uint16_t GRE_FLAGS_CSUM_MASK = 0x8000;
inline constexpr uint16_t GRE_FLAGS_KEY_MASK = 0x2000;
inline constexpr uint16_t GRE_FLAGS_SEQ_MASK = 0x1000;
inline constexpr uint16_t GRE_FLAGS_VER_MASK = 7;
inline constexpr int GRE_HEADER_SIZE = 4;
inline constexpr int GRE_CSUM_LEN = 4;
inline constexpr int GRE_KEY_LEN = 4;
inline constexpr int GRE_SEQ_LEN = 4;
inline constexpr int ERSPANI_HEADER_SIZE = 0;
inline constexpr int ERSPANII_HEADER_SIZE = 8;
inline constexpr int ERSPANIII_HEADER_SIZE = 12;
inline constexpr int ERSPANIII_SUBHEADER_SIZE = 8;
inline constexpr int ERSPANIII_FLAGS_OFFSET = 11;
inline constexpr int IP_HEADER_SIZE = 20;
inline constexpr int IP6_HEADER_SIZE = 40;
inline constexpr int UDP_HEADER_SIZE = 8;
inline constexpr int VXLAN_HEADER_SIZE = 8;
inline constexpr int ETH_HEADER_SIZE = 14;
inline constexpr int OFFSET_DA_LOW4B = 2;
inline constexpr int OFFSET_SA_LOW4B = 8;

struct TunnelTypeBitmap {
  uint16_t bits = 0;

  // Kinds of 16 or more have no bit and change nothing.
  void Add(uint32_t t) {
    if (t < 16) bits |= uint16_t(1u << t);
  }
  bool Has(uint32_t t) const { return t < 16 && (bits >> t) & 1; }
  bool IsEmpty() const { return bits == 0; }
  // The texts of the kinds 0 to 4 present, ascending, with no separator.
  std::string String() const;
};

struct TunnelInfo {
  uint32_t Src = 0;
  uint32_t Dst = 0;
  uint32_t MacSrc = 0;
  uint32_t MacDst = 0;
  uint32_t Id = 0;
  TunnelType Type = TUNNEL_TYPE_NONE;
  uint8_t Tier = 0;
  bool IsIPv6 = false;

  int Decapsulate(std::span<uint8_t> frame, int l2Len, TunnelTypeBitmap tunnelTypes);
  int Decapsulate6(std::span<uint8_t> frame, int l2Len, TunnelTypeBitmap tunnelTypes);

  int DecapsulateVxlan(std::span<uint8_t> frame, int l2Len);
  int Decapsulate6Vxlan(std::span<uint8_t> frame, int l2Len);
  int DecapsulateIPIP(std::span<uint8_t> frame, int l2Len, bool underlayIPv6, bool overlayIPv6);
  int DecapsulateGre(std::span<uint8_t> frame, int l2Len, TunnelTypeBitmap tunnelTypes);
  // Called by DecapsulateGre with the GRE flags word, the GRE protocol type
  // (as a little-endian word, compare with the LE_ constants) and the outer
  // IPv4 header length.
  int DecapsulateErspan(std::span<uint8_t> frame, int l2Len, uint16_t flags, uint16_t greProtocolType, int ipHeaderSize);
  int DecapsulateTeb(std::span<uint8_t> frame, int l2Len, uint16_t flags, uint16_t greProtocolType, int ipHeaderSize);
  int DecapsulateTencentGre(std::span<uint8_t> frame, int l2Len, uint16_t flags, uint16_t greProtocolType,
                            int ipHeaderSize);

  bool Valid() const { return Type != TUNNEL_TYPE_NONE; }
  // "type: %s, src: %s %08x, dst: %s %08x, id: %d, tier: %d".
  std::string String() const;
};

}  // namespace ombrix::datatype
