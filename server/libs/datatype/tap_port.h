// The 64-bit capture-port value and the NAT source kinds.
//
// Interface
//   TapPort        value (bits 0-31), tunnel type (32-35), NAT source
//                  (36-39), reserved (40-59), port type (60-63); String and
//                  TapPortValueToString give "LMAC@VXLAN@aa:bb:cc:dd" and
//                  the other forms of its port type.
//   NATSource      NONE, VIP, RTOA, TOA; String ("NATSource unknown" else).
//   TapType        the capture-point type; CheckTapType is true below TAP_MAX.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "server/libs/datatype/decapsulate.h"
#include "server/libs/datatype/lookup_key.h"

namespace ombrix::datatype {

inline constexpr TapType TAP_ANY = 0, TAP_MIN = 1, TAP_IDC_MIN = 1, TAP_CLOUD = 3, TAP_MAX = 256;
inline bool CheckTapType(TapType t) { return t < TAP_MAX; }

using NATSource = uint8_t;
inline constexpr NATSource NAT_SOURCE_NONE = 0, NAT_SOURCE_VIP = 2, NAT_SOURCE_RTOA = 4, NAT_SOURCE_TOA = 6;
std::string_view NATSourceString(NATSource n);

inline constexpr int _TUNNEL_TYPE_OFFSET = 32, _TUNNEL_TYPE_MASK = 15;
inline constexpr int _NAT_SOURCE_OFFSET = 36, _NAT_SOURCE_MASK = 15;
inline constexpr int _RESERVED_OFFSET = 40, _RESERVED_MASK = 0xFFFFF;
inline constexpr int _FROM_OFFSET = 60;

inline constexpr uint8_t TAPPORT_FROM_LOCAL_MAC = 0, TAPPORT_FROM_GATEWAY_MAC = 1, TAPPORT_FROM_TUNNEL_IPV4 = 2,
                         TAPPORT_FROM_TUNNEL_IPV6 = 3, TAPPORT_FROM_ID = 4, TAPPORT_FROM_NETFLOW = 5,
                         TAPPORT_FROM_SFLOW = 6, TAPPORT_FROM_EBPF = 7, TAPPORT_FROM_OTEL = 8;

struct TapPort {
  uint64_t v = 0;

  constexpr TapPort() = default;
  constexpr TapPort(uint64_t value) : v(value) {}
  constexpr operator uint64_t() const { return v; }

  // value, port type, NAT source, tunnel type.
  std::tuple<uint32_t, uint8_t, NATSource, TunnelType> SplitToPortTypeTunnel() const {
    return {uint32_t(v), uint8_t(v >> _FROM_OFFSET), NATSource(v >> _NAT_SOURCE_OFFSET & _NAT_SOURCE_MASK),
            TunnelType(v >> _TUNNEL_TYPE_OFFSET & _TUNNEL_TYPE_MASK)};
  }
  // This value with the low 20 bits of r OR-ed into the reserved bits.
  TapPort SetReservedBytes(uint32_t r) const { return v | uint64_t(r & _RESERVED_MASK) << _RESERVED_OFFSET; }
  std::string String() const;
};

std::string TapPortValueToString(uint32_t value, uint8_t portType, TunnelType tunnelType);

}  // namespace ombrix::datatype
