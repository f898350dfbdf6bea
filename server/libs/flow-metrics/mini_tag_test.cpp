/*
 * Tests the compact tag's text for each group of code bits, its code masking and message code, and
 * the copy and return of tags through the pools.
 */
#include "server/libs/flow-metrics/mini_tag.h"

#include <gtest/gtest.h>

#include "server/libs/flow-metrics/package.h"

namespace ombrix::flow_metrics {
namespace {

TEST(MiniTag, Text) {
  MiniTag* t = NewMiniTag();
  MiniField& f = *t->field;
  struct Case {
    uint64_t code;
    void (*fill)(MiniField&);
    std::string text;
  };
  // Each case sets only the fields its bits read; the epc cases show -2 written as it is but -3 as
  // 65533, and LocalToLocal writes nothing.
  const Case cases[] = {
      {code::Direction, [](MiniField& f) { f.Direction = ServerGatewayToClient; }, ",direction=s2c"},
      {code::Direction, [](MiniField& f) { f.Direction = ClientNodeToServer; }, ",direction=c2s"},
      {code::Direction, [](MiniField& f) { f.Direction = LocalToLocal; }, ""},
      {code::L3EpcID, [](MiniField& f) { f.L3EpcID = -2; }, ",l3_epc_id=-2"},
      {code::L3EpcID, [](MiniField& f) { f.L3EpcID = -3; }, ",l3_epc_id=65533"},
      {code::IP | code::VTAPID,
       [](MiniField& f) {
         const uint8_t ip[] = {10, 0, 0, 1};
         f.SetIP(ip);
         f.VTAPID = 3;
       },
       ",ip=10.0.0.1,ip_version=4,agent_id=3"},
      {code::IPPath | code::L3EpcIDPath,
       [](MiniField& f) {
         f.IsIPv6 = 1;
         const uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
         const uint8_t b[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 0, 1};
         f.SetIP(a);
         f.SetIP1(b);
         f.L3EpcID = -1;
         f.L3EpcID1 = 7;
       },
       ",ip_0=2001:db8::1,ip_1=192.168.0.1,ip_version=6,l3_epc_id_0=-1,l3_epc_id_1=7"},
      {code::ACLGID | code::Protocol | code::ServerPort | code::TunnelIPID | code::TAPPort | code::TAPType,
       [](MiniField& f) {
         f.GlobalThreadID = 2;
         f.ACLGID = 9;
         f.Protocol = 17;
         f.ServerPort = 53;
         f.TunnelIPID = 4;
         f.TAPPort = 0x3000000a0000001f;
         f.TAPType = 3;
       },
       ",_tid=2,acl_gid=9,protocol=17,server_port=53,tunnel_ip_id=4,capture_nic=0000001f,capture_network_type_id=3"},
  };
  for (const Case& c : cases) {
    // The record is zeroed before each case, so no field left by an earlier case shows up in the
    // text.
    f = MiniField();
    c.fill(f);
    t->Code = c.code;  // bit 49 is written but SetCode would drop it
    EXPECT_EQ(t->ToKVString(), c.text);
  }
  f = MiniField();
  // After zeroing, agent_id=0 is still written, since the text follows the code bit and not the
  // value; the code prints as 16 hex digits.
  t->SetCode(code::VTAPID);
  EXPECT_EQ(t->String(), "fields:,agent_id=0 code:x0000800000000000");
  ReleaseMiniTag(t);
}

TEST(MiniTag, CodesCloneRelease) {
  ReleaseMiniTag(nullptr);
  MiniTag* t = NewMiniTag();
  // Setting every bit keeps just MINI_FIELD_FULL_CODES.
  t->SetCode(~0ull);
  EXPECT_EQ(t->GetCode(), MINI_FIELD_FULL_CODES);
  t->Code = code::IP | code::IPPath | code::Direction;
  // With IPPath present the direction bit turns into TAPSide; with IP alone it stays.
  EXPECT_EQ(t->MessageCode(), code::IP | code::IPPath | code::TAPSide);
  t->Code = code::IP | code::Direction;
  EXPECT_EQ(t->MessageCode(), code::IP | code::Direction);

  t->field->AppService = "svc";
  t->field->TAPType = 3;
  t->SetTID(5);
  t->SetID("id");
  auto* c = static_cast<MiniTag*>(t->Clone());
  // The clone holds its own field record, equal in value, with the text, TAP type, thread id and
  // id all copied.
  EXPECT_NE(c->field, t->field);
  EXPECT_EQ(*c->field, *t->field);
  EXPECT_EQ(c->GetTAPType(), 3);
  EXPECT_EQ(c->id, "id");
  codec::SimpleDecoder d;
  EXPECT_EQ(c->Decode(d).error(), "not supported");
  c->Release();
  t->Release();
  // Both tags were returned, so the pools give back records already reset: a tag with no field,
  // zero code and empty id, and an all-zero field record.
  for (int i = 0; i < 2; ++i) {
    MiniTag* n = MiniTagPool().Get();
    EXPECT_EQ(n->field, nullptr);
    EXPECT_EQ(n->Code, 0u);
    EXPECT_EQ(n->id, "");
    MiniTagPool().Put(n);
    MiniField* f = MiniFieldPool().Get();
    EXPECT_EQ(*f, MiniField());
    MiniFieldPool().Put(f);
  }
}

}  // namespace
}  // namespace ombrix::flow_metrics
