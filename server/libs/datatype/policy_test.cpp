/*
 * Tests the NPB action word, the per-action id lists, and the policy record that carries them. The
 * action word packs a gid, tunnel id, tunnel type, tap side and payload slice into one 64-bit
 * value, and a list of ACL gids rides beside each action. PolicyData merges incoming actions
 * against the ones it holds, swaps or formats their sides, drops actions a cloud lookup key does
 * not call for, and round-trips through a little-endian binary form. The binary form appears again
 * inside a two-slot Tag.
 */
#include "server/libs/datatype/policy.h"

#include <gtest/gtest.h>

#include "message/runtime/testing.h"
#include "server/libs/datatype/lookup_key.h"

namespace ombrix::datatype {
namespace {

using proto::testing::Hex;
using proto::testing::Unhex;

// The arguments come in a different order from NpbAction::New, which takes gid, tunnel id, type,
// side, slice. Tunnel id 7 and gid 1 are the defaults, so two calls that differ only in side,
// slice or ids build actions that share their tunnel.
NpbActions Action(uint8_t type, int side, uint16_t slice, std::vector<uint16_t> gids, uint32_t tunnelId = 7,
                  uint16_t gid = 1) {
  return NpbActions(NpbAction::New(gid, tunnelId, type, side, slice), gids);
}

TEST(NpbAction, BitFields) {
  NpbAction a = NpbAction::New(0xBEEF, 0x123456, NPB_TUNNEL_TYPE_GRE_ERSPAN, TAPSIDE_DST, 300);
  EXPECT_EQ(a.TunnelGid(), 0xBEEF);
  EXPECT_EQ(a.TunnelId(), 0x123456u);
  EXPECT_EQ(a.TunnelType(), NPB_TUNNEL_TYPE_GRE_ERSPAN);
  EXPECT_EQ(a.TapSide(), TAPSIDE_DST);
  // A destination tap side reads back as the BACKWARD direction.
  EXPECT_EQ(a.GetDirections(), BACKWARD);
  EXPECT_EQ(a.PayloadSlice(), 300);

  // Bits 24-25 and 28-29 are set before any setter runs, to show that the setters below leave them
  // alone.
  NpbAction b(0x0300'0000ull | 0x3000'0000ull);  // unused bits 24-25 and 28-29
  b.SetTunnelId((1u << 24) + 5);
  b.SetTapSide(TAPSIDE_SRC);
  b.SetPayloadSlice(9);
  // In the expected word, the tunnel id keeps only its low 24 bits (the 1<<24 carry is gone). Bits
  // 24-25 and 28-29 survive, the side sits between them, and the slice 9 starts at bit 32.
  EXPECT_EQ(b.Value(), 0x0000'0009'3700'0005ull);
  b.AddTapSide(TAPSIDE_DST);
  // AddTapSide ORs sides, so source plus destination gives TAPSIDE_ALL.
  EXPECT_EQ(b.TapSide(), TAPSIDE_ALL);

  // ReverseTapSide maps side 0 to 3, 1 to 2, 2 to 1 and 3 to 3. It returns a changed copy, as the
  // next check on s shows.
  const int reversed[] = {3, 2, 1, 3};
  for (int side = 0; side < 4; side++) {
    NpbAction s = NpbAction::New(1, 1, 0, side, 0);
    EXPECT_EQ(s.ReverseTapSide().TapSide(), reversed[side]) << side;
    EXPECT_EQ(s.TapSide(), side);
  }
  NpbAction none = NpbAction::New(1, 1, 0, 0, 0), all = NpbAction::New(1, 1, 0, 3, 0);
  // Side 3 matches every flag from 0 to 3, and side 0 matches only flag 0. Against flag 3, only
  // side 3 matches, and flag 4 matches nothing.
  for (int flag = 0; flag < 4; flag++) {
    EXPECT_TRUE(all.TapSideCompare(flag));
    EXPECT_EQ(none.TapSideCompare(flag), flag == 0);
    EXPECT_EQ(NpbAction::New(1, 1, 0, flag, 0).TapSideCompare(3), flag == 3);
  }
  EXPECT_FALSE(all.TapSideCompare(4));
}

TEST(NpbActions, AclGidsHaveNoDuplicatesAndReverseCopies) {
  // Duplicate ids are dropped both at construction and in AddAclGid, with first-seen order kept:
  // {3,3,5} plus {5,7,7} gives {3,5,7}.
  NpbActions a = Action(0, 1, 0, {3, 3, 5});
  a.AddAclGid({5, 7, 7});
  EXPECT_EQ(a.GetAclGid(), (std::vector<uint16_t>{3, 5, 7}));
  NpbActions r = a.ReverseTapSide();
  EXPECT_EQ(r.TapSide(), 2);
  EXPECT_EQ(r.GetAclGid(), a.GetAclGid());
  EXPECT_EQ(a.TapSide(), 1);
}

// One merge scenario: the actions and flags held, the incoming actions with their optional
// directions, and the expected actions and flags afterwards.
struct MergeCase {
  const char* name;
  std::vector<NpbActions> stored;
  ActionFlag storedFlags;
  std::vector<NpbActions> incoming;
  std::vector<DirectionType> directions;
  std::vector<NpbActions> want;
  ActionFlag wantFlags;
};

TEST(PolicyData, MergeRules) {
  const std::vector<MergeCase> cases = {
      {"equal action adds only new ids, ignores the direction",
       {Action(0, 1, 100, {1, 2})}, ACTION_NPB,
       {Action(0, 1, 100, {2, 3})}, {BACKWARD},
       {Action(0, 1, 100, {1, 2, 3})}, ACTION_NPB},
      {"similar vxlan: incoming slice 100 replaces a stored 0, sides OR-ed",
       {Action(0, 1, 0, {1})}, ACTION_NPB,
       {Action(0, 2, 100, {4}, 7, 9)}, {},
       {Action(0, 3, 100, {1, 4})}, ACTION_NPB},
      {"similar vxlan: incoming slice 0 wins over a stored 100",
       {Action(0, 1, 100, {1})}, ACTION_NPB,
       {Action(0, 1, 0, {1}, 7, 2)}, {},
       {Action(0, 1, 0, {1})}, ACTION_NPB},
      {"similar vxlan: a smaller incoming slice keeps the stored one; the direction replaces the side",
       {Action(0, 3, 100, {1})}, ACTION_NPB,
       {Action(0, 1, 50, {2}, 7, 2)}, {FORWARD},
       {Action(0, 1, 100, {1, 2})}, ACTION_NPB},
      {"pcap whose first id is not stored is appended",
       {Action(2, 1, 0, {1})}, ACTION_PCAP,
       {Action(2, 2, 0, {5, 1})}, {},
       {Action(2, 1, 0, {1}), Action(2, 2, 0, {5, 1})}, ACTION_PCAP},
      {"pcap whose first id is stored is absorbed",
       {Action(2, 1, 0, {1})}, ACTION_PCAP,
       {Action(2, 2, 0, {1, 5})}, {},
       {Action(2, 3, 0, {1, 5})}, ACTION_PCAP},
      {"pcap without ids is appended",
       {Action(2, 1, 0, {1})}, ACTION_PCAP,
       {Action(2, 2, 0, {})}, {},
       {Action(2, 1, 0, {1}), Action(2, 2, 0, {})}, ACTION_PCAP},
      {"different tunnel id: appended with the direction as side, flags gain its kind",
       {Action(0, 1, 0, {1})}, ACTION_NPB,
       {Action(3, 1, 0, {2}, 8)}, {BACKWARD},
       {Action(0, 1, 0, {1}), Action(3, 2, 0, {2}, 8)}, ACTION_NPB | ACTION_NPB_DROP},
      {"two similar stored entries both absorb",
       {Action(0, 1, 0, {1}, 7, 1), Action(0, 2, 0, {2}, 7, 2)}, ACTION_NPB,
       {Action(0, 1, 10, {3}, 7, 3)}, {},
       {Action(0, 1, 10, {1, 3}, 7, 1), Action(0, 3, 10, {2, 3}, 7, 2)}, ACTION_NPB},
      {"earlier incoming actions are merged against",
       {}, 0,
       {Action(1, 1, 0, {1}), Action(1, 1, 0, {2})}, {},
       {Action(1, 1, 0, {1, 2})}, ACTION_NPB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The braces fill actions, AclId and flags in that order. Merging with id 9 must leave the
    // held AclId 5 in place.
    PolicyData p{c.stored, 5, c.storedFlags};
    p.MergeNpbAction(c.incoming, 9, c.directions);
    EXPECT_EQ(p.AclId, 5u);
    EXPECT_EQ(p.ActionFlags, c.wantFlags);
    ASSERT_EQ(p.NpbActions.size(), c.want.size());
    // Actions are compared through String(), so the check covers gid, tunnel, type, slice, side
    // and ids together.
    for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(p.NpbActions[i].String(), c.want[i].String()) << i;
  }
}

// The first merge into an empty record takes its AclId, even with no actions: 4 here. A later
// merge with 6 keeps 4.
TEST(PolicyData, MergeSetsTheFirstAclIdAndSwapCopies) {
  PolicyData p;
  p.MergeNpbAction({}, 4);
  EXPECT_EQ(p, (PolicyData{{}, 4, 0}));
  p.MergeNpbAction({}, 6);
  EXPECT_EQ(p.AclId, 4u);

  PolicyData drop;
  std::vector<NpbActions> in = {Action(3, 1, 0, {1})};
  drop.MergeNpbAction(in, 2);
  // Type 3 sets only ACTION_NPB_DROP, so the record holds an action yet reports neither NPB nor
  // PCAP.
  EXPECT_EQ(drop.ActionFlags, ACTION_NPB_DROP);
  EXPECT_EQ(drop.NpbActions.size(), 1u);
  EXPECT_FALSE(drop.ContainNpb());
  EXPECT_FALSE(drop.ContainPcap());

  PolicyData swapped;
  std::vector<NpbActions> mine = {Action(0, 1, 0, {1}), Action(2, 0, 0, {2})};
  // Each side is reversed on the way in (1 becomes 2, 0 becomes 3), while the caller's vector
  // keeps side 1.
  swapped.MergeAndSwapDirection(mine, 3);
  EXPECT_EQ(swapped.NpbActions[0].TapSide(), 2);
  EXPECT_EQ(swapped.NpbActions[1].TapSide(), 3);
  EXPECT_EQ(mine[0].TapSide(), 1);
  EXPECT_TRUE(swapped.ContainNpb());
  EXPECT_TRUE(swapped.ContainPcap());

  // FormatNpbAction turns an NPB action's side 3 into 1. It leaves side 2, and it leaves the PCAP
  // action's side 3.
  swapped.FormatNpbAction();
  EXPECT_EQ(swapped.NpbActions[0].TapSide(), 2);
  EXPECT_EQ(swapped.NpbActions[1].TapSide(), 3);  // PCAP keeps side 3
  PolicyData all{{Action(0, 3, 0, {1})}, 1, ACTION_NPB};
  all.FormatNpbAction();
  EXPECT_EQ(all.NpbActions[0].TapSide(), 1);
}

TEST(PolicyData, DedupKeepsWhatACloudPacketsEndsCallFor) {
  LookupKey cloud;
  cloud.TapType = 3;
  cloud.L2End0 = true;
  cloud.L3End0 = false;
  cloud.L2End1 = cloud.L3End1 = true;

  // With TapType 1, Dedup keeps the action; only the cloud key below removes it.
  PolicyData other{{Action(0, 1, 0, {1})}, 1, 0};
  LookupKey idc = cloud;
  idc.TapType = 1;
  other.Dedup(idc);
  EXPECT_EQ(other.NpbActions.size(), 1u);

  PolicyData only{{Action(0, 1, 0, {1})}, 1, 0};
  only.Dedup(cloud);
  // Once every action is removed and the flags are 0, the whole record resets to the default,
  // AclId included.
  EXPECT_EQ(only, PolicyData{});

  PolicyData flagged{{Action(0, 1, 0, {1})}, 1, ACTION_NPB};
  flagged.Dedup(cloud);
  // With flags set, the emptied record keeps its AclId and flags.
  EXPECT_EQ(flagged, (PolicyData{{}, 1, ACTION_NPB}));

  PolicyData mixed{{Action(0, 1, 0, {1}), Action(2, 1, 0, {2}), Action(0, 2, 0, {3}), Action(0, 3, 0, {4})}, 1,
                   ACTION_NPB | ACTION_PCAP};
  // dedupNpbAction returns the survivors and leaves the record's own list untouched. Only the NPB
  // action on side 1 is dropped; the PCAP action on side 1 and the NPB actions on sides 2 and 3
  // stay.
  auto kept = mixed.dedupNpbAction(cloud);
  EXPECT_EQ(mixed.NpbActions.size(), 4u);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].GetAclGid()[0], 2);
  EXPECT_EQ(kept[1].GetAclGid()[0], 3);
  EXPECT_EQ(kept[2].GetAclGid()[0], 4);
}

TEST(PolicyData, BinaryForm) {
  codec::SimpleEncoder e;
  e.Init({});
  PolicyData{}.Encode(e);
  // An empty record is 10 bytes: a 4-byte action count of 0, a 4-byte AclId and 2-byte flags, all
  // zero.
  EXPECT_EQ(Hex(e.String()), "00 00 00 00 00 00 00 00 00 00");

  e.Reset();
  Tag tag;
  tag.PolicyData[0] = PolicyData{{Action(2, 1, 5, {1, 2})}, 9, ACTION_PCAP};
  tag.Encode(e);
  // The bytes read: count 1, then the 8-byte little-endian action word with tunnel id 7 low, slice
  // 5 and gid 1 in the top bytes. Next come an id count of 2 and the ids 1 and 2, AclId 9 in four
  // bytes and flags 1 in two. The empty second slot adds 10 zero bytes.
  EXPECT_EQ(Hex(e.String()),
            "01 00 00 00 07 00 00 84 05 00 01 00 02 00 00 00 01 00 02 00 09 00 00 00 01 00 "
            "00 00 00 00 00 00 00 00 00 00");
  codec::SimpleDecoder d(e.Bytes());
  Tag back;
  back.Decode(d);
  EXPECT_FALSE(d.Failed());
  EXPECT_EQ(back, tag);
  // Reverse swaps the Tag's two PolicyData slots, so applying it twice restores the original.
  back.Reverse();
  EXPECT_EQ(back.PolicyData[1], tag.PolicyData[0]);
  back.Reverse();
  EXPECT_EQ(back, tag);

  // An action count of 0 keeps the actions held; flags and id are read.
  std::string zero = Unhex("00000000 02000000 0200");
  codec::SimpleDecoder dz({reinterpret_cast<const uint8_t*>(zero.data()), zero.size()});
  PolicyData held = tag.PolicyData[0];
  held.Decode(dz);
  EXPECT_EQ(held.NpbActions.size(), 1u);
  EXPECT_EQ(held.AclId, 2u);
  EXPECT_EQ(held.ActionFlags, 2);
}

// Each input claims more than its bytes can hold. Decoding must fail without growing the held
// actions past one, or an id list past two, so counts are not trusted for allocation.
TEST(PolicyData, CountsLargerThanTheInputAreBoundedAndFail) {
  const char* cases[] = {
      "ffffffff 0000",                                  // 4 billion actions in 2 bytes
      "02000000 0700008405000100 01000000 0100",         // two actions, room for one
      "01000000 0700008405000100 ffffffff 0100 0200",    // 4 billion ids
  };
  for (const char* hex : cases) {
    SCOPED_TRACE(hex);
    std::string b = Unhex(hex);
    codec::SimpleDecoder d({reinterpret_cast<const uint8_t*>(b.data()), b.size()});
    // A held action is present so the checks show what a failed decode leaves in place.
    PolicyData p{{Action(0, 1, 0, {1})}, 1, 1};
    p.Decode(d);
    EXPECT_TRUE(d.Failed());
    EXPECT_LE(p.NpbActions.size(), 1u);
    for (const auto& a : p.NpbActions) EXPECT_LE(a.GetAclGid().size(), 2u);
  }
}

TEST(PolicyData, Texts) {
  // Bit 0 prints PCAP, bit 1 NPB and bit 2 NPB_DROP, each closed by a bar; flags 0 print a lone
  // bar.
  EXPECT_EQ(ActionFlagString(0), "|");
  EXPECT_EQ(ActionFlagString(3), "|PCAP|NPB|");
  EXPECT_EQ(ActionFlagString(7), "|PCAP|NPB|NPB_DROP|");
  PolicyData p{{Action(2, 1, 5, {1, 2}), Action(0, 3, 0, {4}, 8, 3)}, 9, ACTION_PCAP | ACTION_NPB};
  // Only the second action's text carries its tunnel id 8 with a prefix; the first, on tunnel 7,
  // shows none.
  EXPECT_EQ(p.String(),
            "{AclId: 9 ActionFlags: |PCAP|NPB| NpbActions: [{{gid: 1 type: 2 slice 5 side: 1} gids: [1 2]} "
            "{{8@<nil> gid: 3 type: 0 slice 0 side: 3} gids: [4]}]}");
}

}  // namespace
}  // namespace ombrix::datatype
