/*
 * Owns the pool of packet blocks and builds the debug text of packets. The pool pointer is set
 * during package start-up, and metaPacketBlockPool calls Init before dereferencing it.
 * MetaPacket::String writes a header line, an optional tunnel line, the Ethernet line, and an IPv4
 * or IPv6 line chosen by EthType. It then appends the TCP, endpoint, policy and raw-byte sections
 * only when each is present.
 */
#include "server/libs/datatype/meta_packet.h"

#include <algorithm>

#include <fmt/format.h>

#include "server/libs/datatype/init.h"
#include "server/libs/datatype/text.h"

namespace ombrix::datatype {

namespace {
pool::LockFreePool<MetaPacketBlock>* blockPool = nullptr;

// Prints at most the first 64 bytes as hex, so a long raw header gives a short line; an empty span
// gives empty text.
std::string leadingHex(std::span<const uint8_t> b) { return HexText(b.first(std::min<size_t>(b.size(), 64))); }
}  // namespace

void detail::InitMetaPacketBlockPool() {
  // The pool keeps 16 blocks per CPU and makes 16 at creation, each built by the factory lambda.
  blockPool = new pool::LockFreePool<MetaPacketBlock>([] { return new MetaPacketBlock(); },
                                                      {pool::OptionPoolSizePerCPU{16}, pool::OptionInitFullPoolSize{16}});
}

pool::LockFreePool<MetaPacketBlock>& metaPacketBlockPool() {
  Init();
  return *blockPool;
}

std::string MetaPacketTcpHeader::String() const {
  std::string sack = "[";
  for (size_t i = 0; i < Sack.size(); i++) {
    if (i) sack += ' ';
    sack += std::to_string(Sack[i]);
  }
  sack += ']';
  return fmt::format("&{{Flags:{} Seq:{} Ack:{} DataOffset:{} WinSize:{} WinScale:{} SACKPermitted:{} MSS:{} Sack:{}}}",
                     Flags, Seq, Ack, DataOffset, WinSize, WinScale, BoolText(SACKPermitted), MSS, sack);
}

std::string MetaPacket::String() const {
  std::string s = fmt::format(
      "timestamp: {} tapType: {} tapPort: 0x{:x} vtapId: {} len: {} l2_end: {}, {} l3_end: {}, {} direction: {}\n",
      Timestamp, TapType, TapPort, VtapId, PacketLen, BoolText(L2End0), BoolText(L2End1), BoolText(L3End0),
      BoolText(L3End1), Direction);
  if (Tunnel != nullptr) s += fmt::format("\ttunnel: {}\n", Tunnel->String());
  s += fmt::format("\t{} -> {} type: {:04x} vlan-id: {}\n", MacText(MacSrc), MacText(MacDst), EthType, Vlan);
  if (EthType == 0x86DD) {
    s += fmt::format(
        "\t{}.{} -> {}.{} l3EpcId: {} -> {} proto: {} hop limit: {} flow lable: {} next header: {} options: {}.",
        IPText(Ip6Src), PortSrc, IPText(Ip6Dst), PortDst, L3EpcId0, L3EpcId1, IPProtocolName(Protocol), TTL,
        uint32_t(IpFlags) | uint32_t(IHL) << 16, IPProtocolName(NextHeader), HexText(Options));
  } else {
    s += fmt::format(
        "\t{}:{} -> {}:{} l3EpcId: {} -> {} proto: {} ttl: {} ihl: {} id: {} flags: 0x{:01x}, fragment Offset: {} "
        "payload-len: {}",
        IPv4Text(IpSrc), PortSrc, IPv4Text(IpDst), PortDst, L3EpcId0, L3EpcId1, IPProtocolName(Protocol), TTL, IHL,
        IpID, IpFlags >> 13, IpFlags & 0x1FFF, RawHeaderSize);
  }
  if (Protocol == 6) s += " tcp: " + TcpData.String();
  if (EndpointData.SrcInfo != nullptr) s += "\n\tEndpoint: " + EndpointData.String();
  // A policy section appears only for a nonzero AclId, and an endpoint section only when SrcInfo
  // is set.
  if (PolicyData.AclId != 0) s += "\n\tPolicy: " + PolicyData.String();
  if (!RawHeader.empty()) s += fmt::format("\n\tRawHeader len: {}, RawHeader: {}", RawHeader.size(), leadingHex(RawHeader));
  if (!RawIcmp.empty()) s += fmt::format("\n\tRawIcmp len: {}, RawIcmp: {}", RawIcmp.size(), leadingHex(RawIcmp));
  return s;
}

std::string MetaPacketBlock::String() const {
  std::string s;
  // Count is clamped to the array size, so a Count above 16 still prints only 16 packets.
  for (int i = 0; i < std::min<int>(Count, META_PACKET_SIZE_PER_BLOCK); i++) s += Metas[i].String() + "\n";
  return s;
}

}  // namespace ombrix::datatype
