// Text helpers shared by the records' debug forms.
//
// Interface
//   IPv4Text      dotted form of an address held most significant byte first.
//   IPText        dotted or colon form of a 4- or 16-byte address; "<nil>"
//                 for an empty one, and the hex of the bytes for other lengths.
//   MacText       six colon-separated lower-case bytes of the low 48 bits.
//   HexText       two lower-case digits per byte, no separators.
//   IPProtocolName, EthernetTypeName   conventional protocol names; numbers
//                 without a name print as their decimal (protocol) or
//                 0x%04x (Ethernet type) value.
//   BoolText      "true" or "false".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ombrix::datatype {

std::string IPv4Text(uint32_t ip);
std::string IPText(std::span<const uint8_t> ip);
std::string MacText(uint64_t mac);
std::string HexText(std::span<const uint8_t> b);
std::string IPProtocolName(uint8_t proto);
std::string EthernetTypeName(uint16_t type);
inline std::string_view BoolText(bool b) { return b ? "true" : "false"; }

}  // namespace ombrix::datatype
