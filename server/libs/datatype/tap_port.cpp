/*
 * Turns a capture-port value into text: String splits the 64-bit TapPort into its fields, and the
 * port type picks the format of the low 32 bits.
 */
#include "server/libs/datatype/tap_port.h"

#include <fmt/format.h>

#include "server/libs/datatype/text.h"

namespace ombrix::datatype {

std::string_view NATSourceString(NATSource n) {
  switch (n) {
    case NAT_SOURCE_NONE: return "NONE";
    case NAT_SOURCE_VIP: return "VIP";
    case NAT_SOURCE_RTOA: return "RTOA";
    case NAT_SOURCE_TOA: return "TOA";
    default: return "NATSource unknown";
  }
}

std::string TapPortValueToString(uint32_t value, uint8_t portType, TunnelType tunnelType) {
  // The bytes of the value, most significant first; the MAC forms show only these four, so
  // 0xaabbccdd prints aa:bb:cc:dd.
  const uint8_t b3 = value >> 24, b2 = value >> 16, b1 = value >> 8, b0 = value;
  switch (portType) {
    case TAPPORT_FROM_LOCAL_MAC:
      return fmt::format("LMAC@{}@{:02x}:{:02x}:{:02x}:{:02x}", String(tunnelType), b3, b2, b1, b0);
    case TAPPORT_FROM_GATEWAY_MAC:
      return fmt::format("GMAC@{}@{:02x}:{:02x}:{:02x}:{:02x}", String(tunnelType), b3, b2, b1, b0);
    case TAPPORT_FROM_TUNNEL_IPV4: return "IPv4@" + IPv4Text(value);
    // Only the 32 bits held are printed, as eight hex digits.
    case TAPPORT_FROM_TUNNEL_IPV6: return fmt::format("IPv6@0x{:08x}", value);
    case TAPPORT_FROM_ID: return fmt::format("ID@{}@{}", String(tunnelType), value);
    case TAPPORT_FROM_NETFLOW: return fmt::format("NetFlow@{}", value);
    case TAPPORT_FROM_SFLOW: return fmt::format("SFlow@{}", value);
    default: return fmt::format("Invalid TapPort type is {}.", portType);
  }
}

std::string TapPort::String() const {
  // The NAT source takes no part in the text.
  auto [value, portType, nat, tunnel] = SplitToPortTypeTunnel();
  (void)nat;
  return TapPortValueToString(value, portType, tunnel);
}

}  // namespace ombrix::datatype
