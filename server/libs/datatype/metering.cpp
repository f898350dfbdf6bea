/*
 * Formats metering records as multi-line debug text; the tagged form adds the Tag's own text after
 * the counters.
 */
#include "server/libs/datatype/metering.h"

#include <fmt/format.h>

namespace ombrix::datatype {

std::string Metering::String() const {
  return fmt::format(
      "TIMESTAMP: {} INPORT: 0x{:X} VLAN: {}\n    IP: {} -> {} PROTO: {} L3EpcID: {} -> {} PORT: {} -> {}\n    "
      "ByteCount: {} -> {} PacketCount: {} -> {}",
      Timestamp, InPort0, VLAN, IPSrc.String(), IPDst.String(), Proto, L3EpcID0, L3EpcID1, PortSrc, PortDst,
      ByteCount0, ByteCount1, PacketCount0, PacketCount1);
}

// Qualified calls select each base's String, since TaggedMetering inherits from both Metering and
// Tag.
std::string TaggedMetering::String() const { return Metering::String() + "\n    Tag: " + Tag::String(); }

}  // namespace ombrix::datatype
