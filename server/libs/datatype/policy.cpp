/*
 * Implements the policy result types: their text forms, their little-endian binary form and the
 * rules that fold packet-broker actions into a PolicyData. Decoding checks each count against the
 * bytes left before it allocates. Merging compares each incoming action with those already held,
 * first by packed value and then by tunnel identity. It either widens a matching entry or appends
 * a copy and raises the flag for its tunnel type. The tunnel tables are process-wide arrays
 * indexed by the 16-bit tunnel group id, read when actions print or compare tunnel ids.
 */
#include "server/libs/datatype/policy.h"

#include <algorithm>

#include <fmt/format.h>

#include "server/libs/datatype/init.h"
#include "server/libs/datatype/lookup_key.h"
#include "server/libs/datatype/text.h"

namespace ombrix::datatype {

namespace {
PolicyData* invalidPolicyData = nullptr;

// Bytes the decoder still holds.
size_t remaining(const codec::SimpleDecoder& d) {
  // Clamped at 0 in case the offset has moved past the end.
  const int64_t left = int64_t(d.Bytes().size()) - d.Offset();
  return left > 0 ? size_t(left) : 0;
}

// A count that the input cannot hold: consume the rest so that the decoder
// counts a failure, and read nothing.
bool countFits(codec::SimpleDecoder& d, uint32_t n, size_t width) {
  const size_t left = remaining(d);
  // Dividing left by width avoids overflow in n * width; with 5 bytes left and width 2, counts up
  // to 2 fit.
  if (n <= left / width) return true;
  // Asking for one byte more than remains consumes the rest and makes the decoder record a
  // failure.
  d.ReadBytesN(left + 1);
  return false;
}

template <class T>
std::string listText(const std::vector<T>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); i++) {
    if (i) out += ' ';
    // Integers print with to_string and other elements with String, space-separated inside
    // brackets, as in [1 2].
    if constexpr (std::is_integral_v<T>) out += std::to_string(v[i]);
    else out += v[i].String();
  }
  return out + "]";
}
}  // namespace

std::array<IPAddress, 65536>& tunnelIpMap() {
  // Allocated once and never freed. 65536 entries cover every uint16 group id, so indexing by
  // TunnelGid stays in range.
  static auto* m = new std::array<IPAddress, 65536>{};
  return *m;
}

std::array<uint16_t, 65536>& tunnelIpIdMap() {
  static auto* m = new std::array<uint16_t, 65536>{};
  return *m;
}

std::string ActionFlagString(ActionFlag f) {
  // With no flags set the text is just |.
  std::string s = "|";
  if (f & ACTION_PCAP) s += "PCAP|";
  if (f & ACTION_NPB) s += "NPB|";
  if (f & ACTION_NPB_DROP) s += "NPB_DROP|";
  return s;
}

uint16_t NpbAction::TunnelIpId() const {
  // PCAP actions give id 0 without reading the table.
  return TunnelType() == NPB_TUNNEL_TYPE_PCAP ? 0 : tunnelIpIdMap()[TunnelGid()];
}

const IPAddress& NpbAction::TunnelIp() const {
  static const IPAddress empty;
  return TunnelType() == NPB_TUNNEL_TYPE_PCAP ? empty : tunnelIpMap()[TunnelGid()];
}

std::string NpbAction::String() const {
  if (TunnelType() == NPB_TUNNEL_TYPE_PCAP)
    return fmt::format("{{gid: {} type: {} slice {} side: {}}}", TunnelGid(), NPB_TUNNEL_TYPE_PCAP, PayloadSlice(),
                       TapSide());
  return fmt::format("{{{}@{} gid: {} type: {} slice {} side: {}}}", TunnelId(),
                     IPText(tunnelIpMap()[TunnelGid()].Bytes()), TunnelGid(), TunnelType(), PayloadSlice(),
                     TapSide());
}

void NpbActions::AddAclGid(std::span<const uint16_t> ids) {
  for (uint16_t id : ids)
    if (std::find(aclGids.begin(), aclGids.end(), id) == aclGids.end()) aclGids.push_back(id);
}

NpbActions NpbActions::ReverseTapSide() const {
  NpbActions r(*this);
  r.SetAction(NpbAction::ReverseTapSide());
  return r;
}

void NpbActions::Encode(codec::SimpleEncoder& e) const {
  e.WriteU64(v_);
  // Layout: the u64 packed action, a u32 id count, then one u16 per id.
  e.WriteU32(uint32_t(aclGids.size()));
  for (uint16_t id : aclGids) e.WriteU16(id);
}

void NpbActions::Decode(codec::SimpleDecoder& d) {
  v_ = d.ReadU64();
  const uint32_t n = d.ReadU32();
  aclGids.clear();
  // Each id takes 2 bytes; a count beyond what remains reads nothing and leaves the list empty.
  if (!countFits(d, n, 2)) return;
  aclGids.reserve(n);
  for (uint32_t i = 0; i < n; i++) aclGids.push_back(d.ReadU16());
}

std::string NpbActions::String() const {
  return fmt::format("{{{} gids: {}}}", NpbAction::String(), listText(aclGids));
}

void PolicyData::Encode(codec::SimpleEncoder& e) const {
  e.WriteU32(uint32_t(NpbActions.size()));
  for (const auto& a : NpbActions) a.Encode(e);
  e.WriteU32(AclId);
  e.WriteU16(ActionFlags);
}

void PolicyData::Decode(codec::SimpleDecoder& d) {
  const uint32_t n = d.ReadU32();
  if (n > 0) {
    NpbActions.clear();
    // 12 bytes is the smallest encoded action: an 8-byte value plus a 4-byte id count.
    if (countFits(d, n, 12)) {
      NpbActions.resize(n);
      for (auto& a : NpbActions) a.Decode(d);
    }
  }
  AclId = d.ReadU32();
  ActionFlags = d.ReadU16();
}

void PolicyData::MergeNpbAction(std::span<const datatype::NpbActions> actions, uint32_t aclId,
                                std::span<const DirectionType> directions) {
  // The first nonzero ACL id stays; later merges do not replace it.
  if (AclId == 0) AclId = aclId;
  const bool hasDirection = !directions.empty();
  for (const auto& n : actions) {
    bool absorbed = false;
    for (size_t i = 0, count = NpbActions.size(); i < count; i++) {
      auto& m = NpbActions[i];
      // An identical packed value only gains the incoming ids and ends the search.
      if (m.Value() == n.Value()) {
        m.AddAclGid(n.GetAclGid());
        absorbed = true;
        break;
      }
      // Other entries qualify only with the same tunnel IP id, tunnel id and tunnel type. Unlike
      // the exact match, a qualifying entry does not end the loop, so several entries may absorb
      // the same action.
      if (m.TunnelIpId() != n.TunnelIpId() || m.TunnelId() != n.TunnelId() || m.TunnelType() != n.TunnelType())
        continue;
      if (n.TunnelType() == NPB_TUNNEL_TYPE_PCAP || n.TunnelType() == NPB_TUNNEL_TYPE_NPB_DROP) {
        // An incoming action without ids cannot show that it belongs here.
        const auto& gids = m.GetAclGid();
        if (n.GetAclGid().empty() || std::find(gids.begin(), gids.end(), n.GetAclGid()[0]) == gids.end()) continue;
      }
      // An incoming slice of 0 always wins, otherwise the larger one does: a held 64 and an
      // incoming 128 give 128.
      if (n.PayloadSlice() == 0 || m.PayloadSlice() < n.PayloadSlice()) m.SetPayloadSlice(n.PayloadSlice());
      // Without directions the sides are ORed: a held SRC (1) plus an incoming DST (2) gives ALL
      // (3).
      if (hasDirection) m.SetTapSide(directions[0]);
      else m.AddTapSide(n.TapSide());
      m.AddAclGid(n.GetAclGid());
      absorbed = true;
    }
    if (absorbed) continue;
    // An unabsorbed action is copied in, takes the first direction if one is given, and sets the
    // flag of its tunnel type.
    datatype::NpbActions copy = n;
    if (hasDirection) copy.SetTapSide(directions[0]);
    switch (copy.TunnelType()) {
      case NPB_TUNNEL_TYPE_PCAP: ActionFlags |= ACTION_PCAP; break;
      case NPB_TUNNEL_TYPE_NPB_DROP: ActionFlags |= ACTION_NPB_DROP; break;
      default: ActionFlags |= ACTION_NPB; break;
    }
    NpbActions.push_back(std::move(copy));
  }
}

void PolicyData::MergeNpbAndSwapDirection(std::span<const datatype::NpbActions> actions, uint32_t aclId) {
  std::vector<datatype::NpbActions> swapped;
  swapped.reserve(actions.size());
  // ReverseTapSide swaps SRC and DST and turns 0 into ALL; no directions are passed, so these
  // sides go through the OR and copy rules unchanged.
  for (const auto& a : actions) swapped.push_back(a.ReverseTapSide());
  MergeNpbAction(swapped, aclId);
}

void PolicyData::FormatNpbAction() {
  // PCAP actions keep ALL.
  for (auto& a : NpbActions)
    if (a.TapSide() == TAPSIDE_ALL && a.TunnelType() != NPB_TUNNEL_TYPE_PCAP) a.SetTapSide(TAPSIDE_SRC);
}

std::vector<datatype::NpbActions> PolicyData::dedupNpbAction(const LookupKey& packet) const {
  std::vector<datatype::NpbActions> kept;
  for (const auto& a : NpbActions) {
    // PCAP actions are always kept. An action with the SRC bit is kept when both side-0 end flags
    // are set, and one with the DST bit when both side-1 flags are set.
    if (a.TunnelType() == NPB_TUNNEL_TYPE_PCAP || (a.TapSide() & TAPSIDE_SRC && packet.L2End0 && packet.L3End0) ||
        (a.TapSide() & TAPSIDE_DST && packet.L2End1 && packet.L3End1))
      kept.push_back(a);
  }
  return kept;
}

void PolicyData::Dedup(const LookupKey& packet) {
  constexpr uint16_t TAP_CLOUD = 3;
  // Only cloud packets with at least one action are filtered.
  if (NpbActions.empty() || packet.TapType != TAP_CLOUD) return;
  auto kept = dedupNpbAction(packet);
  // With nothing kept and no flags, the whole result becomes the invalid one; otherwise
  // ActionFlags stays as it was.
  if (kept.empty() && ActionFlags == 0) {
    *this = INVALID_POLICY_DATA();
    return;
  }
  NpbActions = std::move(kept);
}

std::string PolicyData::String() const {
  return fmt::format("{{AclId: {} ActionFlags: {} NpbActions: {}}}", AclId, ActionFlagString(ActionFlags),
                     listText(NpbActions));
}

std::string Tag::String() const {
  return fmt::format("{{PolicyData:[{} {}]}}", PolicyData[0].String(), PolicyData[1].String());
}

void detail::InitInvalidPolicyData() { invalidPolicyData = new PolicyData(); }

const PolicyData& INVALID_POLICY_DATA() {
  // Init runs before the dereference; the pointer is set only by detail::InitInvalidPolicyData.
  Init();
  return *invalidPolicyData;
}

}  // namespace ombrix::datatype
