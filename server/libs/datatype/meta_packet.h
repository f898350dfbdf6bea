// One captured packet after header parsing, and the pooled batch of them.
//
// Interface
//   MetaPacketTcpHeader   the TCP header fields of a packet.
//   MetaPacket            addresses, ports, ends, tunnel, endpoint and
//                         policy results of one packet; String is the
//                         operator's debug text.
//   MetaPacketBlock       up to 16 packets with a reference count, from
//                         metaPacketBlockPool (16 per CPU, 16 made at start).
//
// Ownership: a packet's byte strings are views into the packet's buffer;
// Tunnel points at a record the packet's owner keeps.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "server/libs/datatype/decapsulate.h"
#include "server/libs/datatype/endpoint.h"
#include "server/libs/datatype/policy.h"
#include "server/libs/datatype/tap_port.h"
#include "server/libs/pool/pool.h"
#include "server/libs/pool/reference_count.h"

namespace ombrix::datatype {

using PacketDirection = uint8_t;
inline constexpr PacketDirection CLIENT_TO_SERVER = 0, SERVER_TO_CLIENT = 1;

struct MetaPacketTcpHeader {
  uint32_t Seq = 0, Ack = 0;
  uint16_t WinSize = 0, MSS = 0;
  uint8_t Flags = 0, DataOffset = 0, WinScale = 0;
  bool SACKPermitted = false;
  std::span<const uint8_t> Sack;

  std::string String() const;
};

struct MetaPacket {
  std::span<const uint8_t> RawHeader;
  std::span<const uint8_t> RawIcmp;
  int64_t Timestamp = 0;  // nanoseconds
  datatype::EndpointData EndpointData;
  datatype::PolicyData PolicyData;
  TunnelInfo* Tunnel = nullptr;
  uint16_t PacketLen = 0, RawHeaderSize = 0, VtapId = 0;
  datatype::TapType TapType = 0;
  uint32_t TapPort = 0;
  bool L2End0 = false, L2End1 = false, L3End0 = false, L3End1 = false;
  uint16_t L3EpcId0 = 0, L3EpcId1 = 0;
  uint8_t QueueHash = 0;
  uint64_t MacSrc = 0, MacDst = 0;
  uint16_t EthType = 0, Vlan = 0;
  uint8_t IHL = 0, TTL = 0;
  uint16_t IpID = 0;
  uint32_t IpSrc = 0, IpDst = 0;
  std::span<const uint8_t> Ip6Src, Ip6Dst, Options;
  uint16_t IpFlags = 0;
  uint8_t Protocol = 0, NextHeader = 0;
  uint16_t PortSrc = 0, PortDst = 0;
  MetaPacketTcpHeader TcpData;
  PacketDirection Direction = CLIENT_TO_SERVER;
  bool IsActiveService = false;

  std::string String() const;
};

inline constexpr int META_PACKET_SIZE_PER_BLOCK = 16;

struct MetaPacketBlock : pool::ReferenceCount {
  static constexpr const char* kPoolTypeName = "datatype.MetaPacketBlock";

  std::array<MetaPacket, META_PACKET_SIZE_PER_BLOCK> Metas;
  ActionFlag ActionFlags = 0;
  uint8_t Count = 0;  // at most 16
  uint8_t QueueIndex = 0;

  // Each of the first Count packets' text followed by a line feed.
  std::string String() const;
};

pool::LockFreePool<MetaPacketBlock>& metaPacketBlockPool();

namespace detail {
void InitMetaPacketBlockPool();
}

}  // namespace ombrix::datatype
