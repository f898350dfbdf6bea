/*
 * Formats addresses, bytes and protocol numbers as text for debug output. IPText falls back on
 * IPv4Text and HexText, and the name tables print unknown numbers as numbers.
 */
#include "server/libs/datatype/text.h"

#include <arpa/inet.h>

#include <fmt/format.h>

namespace ombrix::datatype {

std::string IPv4Text(uint32_t ip) {
  // The most significant byte comes first, so 0x0a000001 prints 10.0.0.1.
  return fmt::format("{}.{}.{}.{}", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

std::string IPText(std::span<const uint8_t> ip) {
  if (ip.empty()) return "<nil>";
  char buf[INET6_ADDRSTRLEN];
  // Four bytes are packed big-endian and formatted like IPv4Text, so the bytes 192, 168, 0, 1 give
  // 192.168.0.1.
  if (ip.size() == 4) return IPv4Text(uint32_t(ip[0]) << 24 | uint32_t(ip[1]) << 16 | uint32_t(ip[2]) << 8 | ip[3]);
  // Sixteen bytes go through inet_ntop into a buffer of INET6_ADDRSTRLEN; if that fails, the
  // address falls through to the hex form.
  if (ip.size() == 16 && inet_ntop(AF_INET6, ip.data(), buf, sizeof buf) != nullptr) return buf;
  // Other lengths print as hex, so the three bytes 01 02 03 give ?010203.
  return "?" + HexText(ip);
}

std::string MacText(uint64_t mac) {
  // Bits above bit 47 are ignored.
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", (mac >> 40) & 0xFF, (mac >> 32) & 0xFF,
                     (mac >> 24) & 0xFF, (mac >> 16) & 0xFF, (mac >> 8) & 0xFF, mac & 0xFF);
}

std::string HexText(std::span<const uint8_t> b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (uint8_t c : b) {
    // The high nibble comes first, so 0xab gives "a" then "b".
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string IPProtocolName(uint8_t proto) {
  switch (proto) {
    case 0: return "IPv6HopByHop";
    case 1: return "ICMPv4";
    case 2: return "IGMP";
    case 4: return "IPv4";
    case 6: return "TCP";
    case 17: return "UDP";
    case 41: return "IPv6";
    case 43: return "IPv6Routing";
    case 44: return "IPv6Fragment";
    case 47: return "GRE";
    case 50: return "ESP";
    case 51: return "AH";
    case 58: return "ICMPv6";
    case 59: return "NoNextHeader";
    case 60: return "IPv6Destination";
    case 89: return "OSPF";
    case 94: return "IPIP";
    case 97: return "EtherIP";
    case 112: return "VRRP";
    case 132: return "SCTP";
    case 136: return "UDPLite";
    case 137: return "MPLSInIP";
    // Unnamed protocol numbers print in decimal, so 3 gives "3".
    default: return std::to_string(proto);
  }
}

std::string EthernetTypeName(uint16_t type) {
  switch (type) {
    case 0x0800: return "IPv4";
    case 0x0806: return "ARP";
    case 0x86DD: return "IPv6";
    case 0x8100: return "Dot1Q";
    case 0x88A8: return "QinQ";
    case 0x8847: return "MPLSUnicast";
    case 0x8848: return "MPLSMulticast";
    case 0x8863: return "PPPoEDiscovery";
    case 0x8864: return "PPPoESession";
    case 0x88CC: return "LinkLayerDiscovery";
    case 0x6558: return "TransparentEthernetBridging";
    case 0x88BE: return "ERSPAN";
    default: return fmt::format("0x{:04x}", type);
  }
}

}  // namespace ombrix::datatype
