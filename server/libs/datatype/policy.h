// Policy lookup results: packet-broker actions, the result of one lookup and
// the pair of results a flow or meter carries.
//
// Interface
//   NpbAction      one packed 64-bit action: tunnel id (bits 0-23), tap side
//                  (26-27), tunnel type (30-31), payload slice (32-47),
//                  tunnel group id (48-63). Bits 24-25 and 28-29 are kept.
//   NpbActions     an action with the ACL group ids that produced it.
//   ActionFlag     the kinds of action present (PCAP, NPB, NPB_DROP).
//   PolicyData     ACL id, action kinds and the action list, with the merge,
//                  direction swap, side normalisation and tap filter rules;
//                  Encode/Decode its little-endian binary form. Decoding
//                  bounds every count by what the input can still hold: a
//                  count larger than that reads nothing, counts a failure in
//                  the decoder and leaves an empty list.
//   Tag            the two results of a flow, one per direction.
//   tunnelIpMap / tunnelIpIdMap   the process-wide tunnel tables, indexed by
//                  tunnel group id; empty unless someone fills them.
//   INVALID_POLICY_DATA   the all-zero result.
//
// Ownership: a PolicyData owns its lists; merging copies what it takes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/libs/codec/codec.h"

namespace ombrix::datatype {

struct LookupKey;

using DirectionType = uint8_t;
inline constexpr DirectionType NO_DIRECTION = 0, FORWARD = 1, BACKWARD = 2;

inline constexpr int TAPSIDE_SRC = 1, TAPSIDE_DST = 2, TAPSIDE_ALL = 3, TAPSIDE_MASK = 3;

inline constexpr uint8_t NPB_TUNNEL_TYPE_VXLAN = 0, NPB_TUNNEL_TYPE_GRE_ERSPAN = 1, NPB_TUNNEL_TYPE_PCAP = 2,
                         NPB_TUNNEL_TYPE_NPB_DROP = 3;

using ActionFlag = uint16_t;
inline constexpr ActionFlag ACTION_PCAP = 1, ACTION_NPB = 2, ACTION_NPB_DROP = 4;
// "|" followed by "PCAP|", "NPB|", "NPB_DROP|" for the kinds present.
std::string ActionFlagString(ActionFlag f);

// An address of the tunnel tables: 4 or 16 bytes, or none.
struct IPAddress {
  uint8_t len = 0;
  std::array<uint8_t, 16> bytes{};
  std::span<const uint8_t> Bytes() const { return {bytes.data(), len}; }
};

// The tunnel endpoint address and the tunnel IP id of every tunnel group.
std::array<IPAddress, 65536>& tunnelIpMap();
std::array<uint16_t, 65536>& tunnelIpIdMap();

class NpbAction {
 public:
  NpbAction() = default;
  explicit NpbAction(uint64_t v) : v_(v) {}
  static NpbAction New(uint16_t gid, uint32_t tunnelId, uint8_t tunnelType, int tapSide, uint16_t slice) {
    return NpbAction(uint64_t(gid) << 48 | uint64_t(slice) << 32 | uint64_t(tunnelType & 3) << 30 |
                     uint64_t(tapSide & TAPSIDE_MASK) << 26 | (tunnelId & 0xFFFFFF));
  }

  uint64_t Value() const { return v_; }
  uint32_t TunnelId() const { return uint32_t(v_ & 0xFFFFFF); }
  void SetTunnelId(uint32_t id) { v_ = (v_ & ~uint64_t(0xFFFFFF)) | (id & 0xFFFFFF); }
  int TapSide() const { return int(v_ >> 26 & TAPSIDE_MASK); }
  DirectionType GetDirections() const { return DirectionType(TapSide()); }
  bool TapSideCompare(int flag) const { return (TapSide() & flag & TAPSIDE_MASK) == flag; }
  void SetTapSide(int side) { v_ = (v_ & ~(uint64_t(TAPSIDE_MASK) << 26)) | uint64_t(side & TAPSIDE_MASK) << 26; }
  void AddTapSide(int side) { v_ |= uint64_t(side & TAPSIDE_MASK) << 26; }
  // The value with sides 1 and 2 exchanged and 0 turned into 3.
  NpbAction ReverseTapSide() const {
    NpbAction r(*this);
    if (TapSide() != TAPSIDE_ALL) r.SetTapSide(TapSide() ^ TAPSIDE_ALL);
    return r;
  }
  uint8_t TunnelType() const { return uint8_t(v_ >> 30 & 3); }
  uint16_t PayloadSlice() const { return uint16_t(v_ >> 32); }
  void SetPayloadSlice(uint16_t n) { v_ = (v_ & ~(uint64_t(0xFFFF) << 32)) | uint64_t(n) << 32; }
  uint16_t TunnelGid() const { return uint16_t(v_ >> 48); }
  uint16_t TunnelIpId() const;
  // The table's entry itself; an empty address for PCAP actions.
  const IPAddress& TunnelIp() const;
  std::string String() const;

 protected:
  uint64_t v_ = 0;
};

class NpbActions : public NpbAction {
 public:
  NpbActions() = default;
  explicit NpbActions(NpbAction a, std::vector<uint16_t> gids = {}) : NpbAction(a) { AddAclGid(gids); }

  // Appends each id not yet present, in order.
  void AddAclGid(std::span<const uint16_t> ids);
  void AddAclGid(std::initializer_list<uint16_t> ids) { AddAclGid(std::span<const uint16_t>(ids.begin(), ids.size())); }
  const std::vector<uint16_t>& GetAclGid() const { return aclGids; }
  NpbActions ReverseTapSide() const;
  void SetAction(NpbAction a) { v_ = a.Value(); }

  void Encode(codec::SimpleEncoder& e) const;
  void Decode(codec::SimpleDecoder& d);
  // "{%s gids: %v}".
  std::string String() const;
  bool operator==(const NpbActions& o) const { return v_ == o.v_ && aclGids == o.aclGids; }

 private:
  std::vector<uint16_t> aclGids;
};

struct PolicyData {
  std::vector<datatype::NpbActions> NpbActions;
  uint32_t AclId = 0;
  ActionFlag ActionFlags = 0;

  void Encode(codec::SimpleEncoder& e) const;
  void Decode(codec::SimpleDecoder& d);
  bool Valid() const { return AclId != 0; }
  bool ContainNpb() const { return (ActionFlags & ACTION_NPB) && !(ActionFlags & ACTION_NPB_DROP); }
  bool ContainPcap() const { return ActionFlags & ACTION_PCAP; }
  // Folds `actions` in; only the first of `directions`, when given, counts.
  void MergeNpbAction(std::span<const datatype::NpbActions> actions, uint32_t aclId,
                      std::span<const DirectionType> directions = {});
  void Merge(std::span<const datatype::NpbActions> actions, uint32_t aclId,
             std::span<const DirectionType> directions = {}) {
    MergeNpbAction(actions, aclId, directions);
  }
  // Merges side-reversed copies of `actions`.
  void MergeNpbAndSwapDirection(std::span<const datatype::NpbActions> actions, uint32_t aclId);
  void MergeAndSwapDirection(std::span<const datatype::NpbActions> actions, uint32_t aclId) {
    MergeNpbAndSwapDirection(actions, aclId);
  }
  // Side TAPSIDE_ALL becomes TAPSIDE_SRC on every action that is not PCAP.
  void FormatNpbAction();
  // Keeps the actions a cloud packet's ends call for.
  void Dedup(const LookupKey& packet);
  std::vector<datatype::NpbActions> dedupNpbAction(const LookupKey& packet) const;
  // "{AclId: %d ActionFlags: %v NpbActions: %v}".
  std::string String() const;
  bool operator==(const PolicyData&) const = default;

  std::expected<std::string, std::string> GobEncode() const { return std::string(); }
  std::expected<void, std::string> GobDecode(std::string_view) { return {}; }
};

const PolicyData& INVALID_POLICY_DATA();

struct Tag {
  std::array<datatype::PolicyData, 2> PolicyData;

  void Encode(codec::SimpleEncoder& e) const {
    PolicyData[0].Encode(e);
    PolicyData[1].Encode(e);
  }
  void Decode(codec::SimpleDecoder& d) {
    PolicyData[0].Decode(d);
    PolicyData[1].Decode(d);
  }
  void Reverse() { std::swap(PolicyData[0], PolicyData[1]); }
  // Every field of both results with its name.
  std::string String() const;
  bool operator==(const Tag&) const = default;
};

namespace detail {
// Start-up step: makes INVALID_POLICY_DATA.
void InitInvalidPolicyData();
}  // namespace detail

}  // namespace ombrix::datatype
