// Traffic counters of both directions of a conversation, and the counters
// with the policy results of the two directions.
//
// Interface
//   Metering         counters, index 0 the source side, 1 the destination.
//   TaggedMetering   Metering with a Tag; Reverse, Encode and Decode are the
//                    Tag's (in the simple codec only the Tag travels).
#pragma once

#include <cstdint>
#include <string>

#include "server/libs/datatype/base_type.h"
#include "server/libs/datatype/policy.h"

namespace ombrix::datatype {

struct Metering {
  int64_t Timestamp = 0;  // nanoseconds
  uint32_t InPort0 = 0;
  uint16_t VLAN = 0;
  IP IPSrc, IPDst;
  uint8_t Proto = 0;
  uint16_t PortSrc = 0, PortDst = 0;
  uint64_t ByteCount0 = 0, ByteCount1 = 0, PacketCount0 = 0, PacketCount1 = 0;
  uint32_t L3EpcID0 = 0, L3EpcID1 = 0;

  std::string String() const;
};

struct TaggedMetering : Metering, Tag {
  uint64_t PacketCount() const { return PacketCount0 + PacketCount1; }
  uint64_t BitCount() const { return (ByteCount0 + ByteCount1) * 8; }
  // "%s\n    Tag: %+v".
  std::string String() const;
};

}  // namespace ombrix::datatype
