/*
 * Tests the generated flow-log codec against hand-worked protobuf wire bytes. It covers encodings,
 * decodings that merge or repack, the text of each decode error, the registry of the 17 messages,
 * and the validity, reset and release helpers. Hex and Unhex convert to and from spaced hex, so
 * each expected wire form can be read tag by tag.
 */
#include "server/libs/datatype/pb/flow_log.h"

#include <gtest/gtest.h>

#include "message/runtime/registry.h"
#include "message/runtime/testing.h"

namespace ombrix::datatype::pb {
namespace {

using proto::testing::Hex;
using proto::testing::Unhex;

TEST(FlowLog, WorkedEncodings) {
  TaggedFlow empty;
  EXPECT_EQ(empty.Size(), 0u);
  // An empty message encodes to zero bytes. A present but empty Flow writes tag 0a (field 1,
  // length-delimited) and length 0.
  EXPECT_EQ(Hex(*empty.Marshal()), "");
  empty.Flow_.ensure();
  EXPECT_EQ(Hex(*empty.Marshal()), "0a 00");

  Flow f;
  f.FlowId = 1;
  f.AclGids = {1, 300};
  // 28 01 is field 5 varint 1. c2 01 is field 24 length-delimited, so AclGids are packed: length
  // 3, then 01 and ac 02 (300).
  EXPECT_EQ(Hex(*f.Marshal()), "28 01 c2 01 03 01 ac 02");

  FlowMetricsPeer p;
  p.L3EpcId = -2;
  // An int32 of -2 is sign-extended to a ten-byte varint under tag 50 (field 10).
  EXPECT_EQ(Hex(*p.Marshal()), "50 fe ff ff ff ff ff ff ff ff 01");
  FlowMetricsPeer back;
  ASSERT_TRUE(back.Unmarshal(*p.Marshal()));
  EXPECT_EQ(back.L3EpcId, -2);

  ExtendedInfo e;
  e.MetricsValues = {1.5};
  // The doubles are packed under field 19 with length 8, holding 1.5 as eight little-endian bytes.
  EXPECT_EQ(Hex(*e.Marshal()), "9a 01 08 00 00 00 00 00 00 f8 3f");
  ExtendedInfo names;
  names.AttributeNames = {"", "a"};
  // Each repeated string gets its own tag, and an empty element is still written with length 0.
  EXPECT_EQ(Hex(*names.Marshal()), "82 01 00 82 01 01 61");

  AppProtoLogsBaseInfo base;
  base.BizType = 1;
  base.Head.ensure();
  // The empty Head is written as 4a 00 and BizType as field 43 varint 1.
  EXPECT_EQ(Hex(*base.Marshal()), "4a 00 d8 02 01");

  // MarshalTo fills exactly Size bytes from the first.
  std::vector<uint8_t> buf(f.Size());
  ASSERT_EQ(*f.MarshalTo(buf), buf.size());
  EXPECT_EQ(Hex(std::string(buf.begin(), buf.end())), "28 01 c2 01 03 01 ac 02");
}

TEST(FlowLog, WorkedDecodings) {
  const struct {
    const char* in;
    const char* reencoded;
  } flows[] = {
      {"c0 01 05 c0 01 07", "c2 01 02 05 07"},
      {"c2 01 01 05 c0 01 07", "c2 01 02 05 07"},
      {"48 07 28 01", "28 01 48 07"},
      {"4b 08 01 4c", "4b 08 01 4c"},
  };
  // Unpacked entries of field 24, and mixed packed and unpacked runs, are collected and written
  // back packed. Field 9 comes out after field 5 whatever the input order, and a group from start
  // tag 4b to end tag 4c comes back byte for byte.
  for (const auto& c : flows) {
    Flow f;
    auto r = f.Unmarshal(Unhex(c.in));
    ASSERT_TRUE(r) << c.in << ": " << r.error().text();
    EXPECT_EQ(Hex(*f.Marshal()), c.reencoded) << c.in;
  }
  FlowKey k;
  // The six-byte varint is 5 plus 1 << 35; stored in the 32-bit field it keeps only 5.
  ASSERT_TRUE(k.Unmarshal(Unhex("08 85 80 80 80 80 01")));
  EXPECT_EQ(k.VtapId, 5u);
  // An empty byte string is the same as none: not written again.
  FlowKey e;
  // Field 8 with length 0 decodes to an empty value.
  ASSERT_TRUE(e.Unmarshal(Unhex("42 00")));
  EXPECT_EQ(Hex(*e.Marshal()), "");

  // Decoding merges on top of what the message holds.
  Flow held;
  held.FlowId = 1;
  held.Vlan = 7;
  // Only FlowId is in the input, so Vlan keeps its 7.
  ASSERT_TRUE(held.Unmarshal(Unhex("28 02")));
  EXPECT_EQ(held.FlowId, 2u);
  EXPECT_EQ(held.Vlan, 7u);
  Flow twice;
  // Field 1 appears twice and the two FlowKey bodies merge, so both VtapId 1 and TapType 2 are
  // kept.
  ASSERT_TRUE(twice.Unmarshal(Unhex("0a 02 08 01 0a 02 10 02")));
  EXPECT_EQ(twice.FlowKey_->VtapId, 1u);
  EXPECT_EQ(twice.FlowKey_->TapType, 2u);
}

TEST(FlowLog, DecodeErrors) {
  const struct {
    const char* in;
    const char* text;
  } cases[] = {
      {"0c", "proto: Flow: wiretype end group for non-group"},
      {"00", "proto: Flow: illegal tag 0 (wire type 0)"},
      {"d0 01 00", "proto: wrong wireType = 0 for field RequestDomain"},
      {"0a 05 08 01", "unexpected EOF"},
      {"4e", "proto: illegal wireType 6"},
      {"d2 01 ff ff ff ff ff ff ff ff ff 01", "proto: negative length found during unmarshaling"},
      {"ff ff ff ff ff ff ff ff ff ff 01", "proto: integer overflow"},
      {"48 07 4c", "proto: Flow: wiretype end group for non-group"},
      {"28", "unexpected EOF"},
      {"c2 01 05 01", "unexpected EOF"},
  };
  // Each input breaks one rule: an end-group tag or tag 0, a wire type that does not fit the
  // field, a length past the end, wire type 6, a length that turns negative, an over-long tag
  // varint, or a value cut off.
  for (const auto& c : cases) {
    Flow f;
    auto r = f.Unmarshal(Unhex(c.in));
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().text(), c.text) << c.in;
  }
  ExtendedInfo e;
  // A fixed64 field needs eight bytes after its tag, and only two are given.
  auto r = e.Unmarshal(Unhex("99 01 00 00"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unexpected EOF");
  EXPECT_TRUE(e.Unmarshal(Unhex("99 01 00 00 00 00 00 00 f8 3f")));
  EXPECT_EQ(e.MetricsValues, std::vector<double>{1.5});

  // A varint cut short keeps the groups read so far.
  FlowKey k;
  k.VtapId = 9;
  // The group 85 has already set VtapId to 5 when the input runs out.
  ASSERT_FALSE(k.Unmarshal(Unhex("08 85")));
  EXPECT_EQ(k.VtapId, 5u);
  // The fixed error values are single values.
  Flow g;
  // The errors compare equal to the shared error values.
  EXPECT_EQ(g.Unmarshal(Unhex("d2 01 ff ff ff ff ff ff ff ff ff 01")).error(), ErrInvalidLengthFlowLog());
  EXPECT_EQ(g.Unmarshal(Unhex("0a 05")).error(), proto::ErrUnexpectedEOF());
}

TEST(FlowLog, RegistrationAndDescriptor) {
  InitPb();
  const char* names[] = {"TaggedFlow",    "Flow",        "FlowKey",          "FlowMetricsPeer",      "TunnelField",
                         "FlowPerfStats", "TCPPerfStats", "TcpPerfCountsPeer", "L7PerfStats",          "L7Request",
                         "L7Response",    "TraceInfo",   "ExtendedInfo",     "AppProtoLogsData",     "AppProtoLogsBaseInfo",
                         "AppProtoHead",  "MqttTopic"};
  // Registration order fixes each descriptor path: the i-th name has path {i}.
  for (int i = 0; i < 17; i++) {
    auto m = proto::GlobalRegistry().NewMessage(std::string("flow_log.") + names[i]);
    ASSERT_NE(m, nullptr) << names[i];
    auto d = m->Descriptor();
    EXPECT_EQ(d.path, std::vector<int>{i}) << names[i];
  }
  EXPECT_EQ(TaggedFlow().FullName(), "flow_log.TaggedFlow");
}

TEST(FlowLog, ValidityResetAllAndRelease) {
  TaggedFlow t;
  EXPECT_FALSE(IsValid(static_cast<const TaggedFlow*>(nullptr)));
  Flow& f = t.Flow_.ensure();
  f.FlowKey_.ensure().SetIp6Src("0123456789abcdef");
  f.MetricsPeerSrc.ensure().ByteCount = 5;
  f.MetricsPeerDst.ensure();
  // Without Tunnel the flow is not valid, while PerfStats is never required.
  EXPECT_FALSE(IsValid(&t));
  f.Tunnel.ensure().Tier = 1;
  EXPECT_TRUE(IsValid(&t));
  f.AclGids = {1, 2};
  f.RequestDomain = "x";
  f.FlowId = 3;
  f.XXX_unrecognized.append("\x48\x07", 2);
  auto& tcp = f.PerfStats.ensure().Tcp.ensure();
  tcp.Rtt = 4;
  const FlowKey* key = f.FlowKey_.get();
  const TCPPerfStats* tcpp = &tcp;
  // ResetAll keeps FlowKey and the Tcp stats as the same objects while clearing their content,
  // AclGids, RequestDomain, FlowId and the unknown bytes.
  ResetAll(t);
  ASSERT_TRUE(IsValid(&t));
  EXPECT_EQ(t.Flow_->FlowKey_.get(), key);
  EXPECT_EQ(t.Flow_->PerfStats->Tcp.get(), tcpp);
  EXPECT_FALSE(t.Flow_->PerfStats->Tcp->CountsPeerTx);
  EXPECT_FALSE(t.Flow_->PerfStats->L7);
  // What remains is Flow (a 12-byte body) with empty FlowKey, both peers and Tunnel, plus
  // PerfStats (6a) holding an empty Tcp.
  EXPECT_EQ(Hex(*t.Marshal()), "0a 0c 0a 00 12 00 1a 00 22 00 6a 02 0a 00");

  AppProtoLogsData* m = pbAppProtoLogsDataPool().Get();
  ASSERT_TRUE(IsValid(m));
  m->Base->Head->Proto = 20;
  m->Base->SetIp6Src("0123456789abcdef");
  m->Req.ensure().SetDomain("d");
  m->Version = "1.1";
  ReleasePbAppProtoLogsData(nullptr);
  // A null pointer is ignored. The real release clears Version and the nested contents but keeps
  // Base, Head and Req attached, while Resp stays absent.
  ReleasePbAppProtoLogsData(m);
  EXPECT_TRUE(IsValid(m));
  EXPECT_TRUE(m->Req);
  EXPECT_FALSE(m->Resp);
  // 0a 02 4a 00 is Base holding the empty Head; 5a 00 is the empty Req.
  EXPECT_EQ(Hex(*m->Marshal()), "0a 02 4a 00 5a 00");

  // The message's own Release does the same, back into the same pool.
  const uint64_t inUse = pbAppProtoLogsDataPool().counter().InUseObjects();
  AppProtoLogsData* n = pbAppProtoLogsDataPool().Get();
  n->Version = "2";
  n->Base->Head->Proto = 21;
  // Get raises the in-use count by one and Release lowers it back.
  EXPECT_EQ(pbAppProtoLogsDataPool().counter().InUseObjects(), inUse + 1);
  n->Release();
  EXPECT_EQ(pbAppProtoLogsDataPool().counter().InUseObjects(), inUse);
  EXPECT_TRUE(IsValid(n));
  EXPECT_EQ(Hex(*n->Marshal()), "0a 02 4a 00");
}

// The pool's counter is named by the message's package, "pb".
TEST(FlowLog, PoolCounterName) {
  EXPECT_EQ(pbAppProtoLogsDataPool().counter().Name, "pb.AppProtoLogsData");
}

}  // namespace
}  // namespace ombrix::datatype::pb
