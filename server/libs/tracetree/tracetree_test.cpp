/*
 * Tests of the version-18 trace records: a one-node tree is encoded to exact bytes and decoded
 * back, richer trees and spans round-trip through Decode and FieldsText, and each decode error
 * text is pinned. Release is checked to keep node storage, and TreeNodeReader is checked against
 * TraceTree::Decode of a fresh tree on every prefix of several encoded trees. FieldsText serves
 * throughout as the way to compare whole records, and the address texts are checked last.
 */
#include "server/libs/tracetree/tracetree.h"

#include <gtest/gtest.h>

#include "server/libs/ckdb/recording_batch_test.h"
#include "server/libs/tracetree/span_encoder_test.h"

namespace ombrix::tracetree {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TreeNode exampleNode() {
  TreeNode n;
  n.ParentNodeIndex = -1;
  n.NodeInfo.AutoServiceType = 1;
  n.NodeInfo.AutoServiceID = 300;
  n.NodeInfo.AppService = "a";
  n.NodeInfo.IsIPv4 = true;
  n.NodeInfo.IP4 = 0x0A000001;
  n.ResponseDurationSum = 5;
  n.ResponseTotal = 1;
  return n;
}

TEST(TraceTree, EncodesTheOneNodeExampleAndDecodesItBack) {
  TraceTree t;
  t.TreeNodes = {exampleNode()};
  t.TreeNodes[0].ChildIndices = {4};  // not in the binary form
  t.TreeNodes[0].UID = "u";
  t.Encode();
  const std::vector<uint8_t> want = {0x12, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0xAC, 0x02, 0x01,
                                     0x61, 0x01, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x05, 0x01, 0x00};
  EXPECT_EQ(bytes(t.Encoded()), want);

  TraceTree back;
  // Decode fills only TreeNodes, so a value set here must survive it.
  back.TraceId = "kept";
  codec::SimpleDecoder d(want);
  ASSERT_TRUE(back.Decode(d));
  ASSERT_EQ(back.TreeNodes.size(), 1u);
  // ChildIndices, Level and UID come back empty although the source node had ChildIndices {4} and
  // UID u.
  EXPECT_EQ(FieldsText(back.TreeNodes[0]),
            "{UniqParentSpanInfos:[] ParentNodeIndex:-1 NodeInfo:{AutoServiceType:1 AutoServiceID:300 AppService:a "
            "IsIPv4:true IP4:167772161 IP6:<nil>} ChildIndices:[] Level:0 UID: Topic: ResponseDurationSum:5 "
            "ResponseTotal:1 ResponseStatusServerErrorCount:0}");
  EXPECT_EQ(back.TraceId, "kept");
}

TEST(TraceTree, SpanInfosIPv6AndLongTextsRoundTrip) {
  TraceTree t;
  TreeNode n = exampleNode();
  n.NodeInfo.IsIPv4 = false;
  n.NodeInfo.IP6 = std::array<uint8_t, 16>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  SpanInfo v4;
  v4.IsIPv4 = true;
  v4.IP40 = 0x01020304;
  v4.IP41 = 0x05060708;
  // 300 bytes, over the 255-byte cut that Encode applies to texts.
  v4.AppService0 = std::string(300, 'x');
  SpanInfo v6;
  v6.IP60 = std::array<uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 2};
  // 70000 needs more than 16 bits, so the round trip shows the id is not narrowed.
  v6.AutoServiceID1 = 70000;
  n.UniqParentSpanInfos = {v4, v6};
  n.Topic = "topic";
  t.TreeNodes = {n, exampleNode()};
  t.TreeNodes[1].ParentNodeIndex = 0;
  t.Encode();

  TraceTree back;
  const std::vector<uint8_t> in = bytes(t.Encoded());
  codec::SimpleDecoder d(in);
  ASSERT_TRUE(back.Decode(d));
  ASSERT_EQ(back.TreeNodes.size(), 2u);
  const TreeNode& b = back.TreeNodes[0];
  ASSERT_EQ(b.UniqParentSpanInfos.size(), 2u);
  EXPECT_EQ(b.UniqParentSpanInfos[0].AppService0, std::string(255, 'x'));
  // An info marked IPv4 carries IP40 and IP41 only, so its IP60 comes back absent.
  EXPECT_FALSE(b.UniqParentSpanInfos[0].IP60);
  EXPECT_EQ(b.UniqParentSpanInfos[1].IP61, (std::array<uint8_t, 16>{}));  // absent goes out as zeros
  EXPECT_EQ(FieldsText(b),
            "{UniqParentSpanInfos:[{AutoServiceType0:0 AutoServiceType1:0 AutoServiceID0:0 AutoServiceID1:0 "
            "AppService0:" + std::string(255, 'x') + " AppService1: IsIPv4:true IP40:16909060 IP60:<nil> "
            "IP41:84281096 IP61:<nil>} {AutoServiceType0:0 AutoServiceType1:0 AutoServiceID0:0 AutoServiceID1:70000 "
            "AppService0: AppService1: IsIPv4:false IP40:0 IP60:10.0.0.2 IP41:0 IP61:::}] ParentNodeIndex:-1 "
            "NodeInfo:{AutoServiceType:1 AutoServiceID:300 AppService:a IsIPv4:false IP4:0 IP6:2001:db8::1} "
            "ChildIndices:[] Level:0 UID: Topic:topic ResponseDurationSum:5 ResponseTotal:1 "
            "ResponseStatusServerErrorCount:0}");
  EXPECT_EQ(back.TreeNodes[1].ParentNodeIndex, 0);
}

TEST(TraceTree, ParentIndexIsZigzag) {
  // Byte 5 follows the version, the two-byte node count and the two-byte info count of a node
  // without infos; zigzag maps -1 to 1, 0 to 0 and 1 to 2.
  for (auto [index, byte] : {std::pair{-1, 0x01}, {0, 0x00}, {1, 0x02}}) {
    TraceTree t;
    t.TreeNodes = {exampleNode()};
    t.TreeNodes[0].ParentNodeIndex = index;
    t.Encode();
    EXPECT_EQ(uint8_t(t.Encoded()[5]), byte) << index;
  }
}

TEST(TraceRecords, DecodeErrors) {
  struct Case {
    std::vector<uint8_t> in;
    bool span;
    std::string error;
  };
  // Texts are compared exactly, offsets and trailing space included; the version is checked before
  // any field, and empty input reads as version 0.
  const std::vector<Case> cases = {
      {{18}, true, "span trace decode failed, offset is 51, buf length is 1 "},
      {{18}, false, "trace tree decode failed, offset is 3, buf length is 1 "},
      {{17, 0, 0}, true, "span trace data version is 17 expect version is 18"},
      {{17, 0, 0}, false, "trace tree data version is 17 expect version is 18"},
      {{}, false, "trace tree data version is 0 expect version is 18"},
      // Two nodes announced, none present.
      {{18, 2, 0}, false, "trace tree decode failed, offset is 47, buf length is 3 "},
  };
  for (const Case& c : cases) {
    codec::SimpleDecoder d(c.in);
    // Starts as success and is overwritten by the Decode of each case.
    std::expected<void, std::string> r;
    if (c.span) {
      SpanTrace s;
      r = s.Decode(d);
    } else {
      TraceTree t;
      r = t.Decode(d);
    }
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

// A span whose values need their fields' full widths: AutoServiceID1 above the int32 range and
// SyscallTraceIDRequest at 2^60.
SpanTrace exampleSpan() {
  SpanTrace s;
  s.EndTimeUsPart = 123456;
  s.AutoServiceType0 = 1;
  s.AutoServiceType1 = 2;
  s.AutoServiceID0 = 300;
  s.AutoServiceID1 = 4000000000u;
  s.IsIPv4 = true;
  s.IP40 = 0x0A000001;
  s.IP41 = 0xC0A80102;
  s.ProcessId0 = 77;
  s.ProcessId1 = 88;
  s.AgentId = 9;
  s.ReqTcpSeq = 1;
  s.RespTcpSeq = 2;
  s.XRequestId0 = "x0";
  s.SpanId = "span";
  s.ParentSpanId = "parent";
  s.AppService = "svc";
  s.RequestType = "GET";
  s.SyscallTraceIDRequest = 1ull << 60;
  s.ResponseDuration = 999;
  s.ResponseStatus = 3;
  return s;
}

TEST(SpanTrace, DecodesEveryField) {
  // The second argument of EncodeSpan is the observation-point byte; 2 decodes as s.
  const std::vector<uint8_t> in = testing::EncodeSpan(exampleSpan(), 2);
  SpanTrace s;
  s.Time = 42;  // not in the binary form
  codec::SimpleDecoder d(in);
  ASSERT_TRUE(s.Decode(d));
  EXPECT_EQ(FieldsText(s),
            "{Time:42 EndTimeUsPart:123456 AutoServiceType0:1 AutoServiceType1:2 AutoServiceID0:300 "
            "AutoServiceID1:4000000000 IsIPv4:true IP40:167772161 IP60:<nil> IP41:3232235778 IP61:<nil> "
            "ProcessId0:77 ProcessId1:88 AgentId:9 ObservationPoint:s ReqTcpSeq:1 RespTcpSeq:2 XRequestId0:x0 "
            "XRequestId1: SpanId:span ParentSpanId:parent AppService:svc Topic: RequestType:GET "
            "SyscallTraceIDRequest:1152921504606846976 SyscallTraceIDResponse:0 ResponseDuration:999 "
            "ResponseStatus:3}");
}

TEST(SpanTrace, ObservationPointAndAddressKind) {
  // Only these mappings are pinned: 2 and 50 give s and s-app, while 3 and 200 give an empty
  // ObservationPoint.
  for (auto [byte, name] : {std::pair<uint8_t, const char*>{2, "s"}, {3, ""}, {200, ""}, {50, "s-app"}}) {
    const std::vector<uint8_t> in = testing::EncodeSpan(exampleSpan(), byte);
    SpanTrace s;
    codec::SimpleDecoder d(in);
    ASSERT_TRUE(s.Decode(d));
    EXPECT_EQ(s.ObservationPoint, name) << int(byte);
  }
  // An IsIPv4 byte of 2 means IPv6: two 16-byte addresses follow.
  SpanTrace v6 = exampleSpan();
  v6.IsIPv4 = false;
  v6.IP60 = std::array<uint8_t, 16>{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::vector<uint8_t> in = testing::EncodeSpan(v6, 2);
  in[1 + 4 + 2 + 2 + 5] = 2;  // after the version, end time, types and the two ids (2 and 5 bytes)
  SpanTrace s;
  codec::SimpleDecoder d(in);
  ASSERT_TRUE(s.Decode(d));
  EXPECT_FALSE(s.IsIPv4);
  ASSERT_TRUE(s.IP60);
  EXPECT_EQ(IP6Text(*s.IP60), "fe80::1");
  EXPECT_EQ(s.IP40, 0u);
  EXPECT_EQ(s.SpanId, "span");
}

TEST(TraceTree, WriteBlockAppendsTheRowAndPoolsKeepNodeStorage) {
  ckdb::testing::RecordingBatch batch;
  ckdb::Block block(batch);
  TraceTree* t = AcquireTraceTree();
  t->Time = 1700000000;
  t->SearchIndex = 77;
  t->OrgId = 2;
  t->TraceId = "trace-1";
  t->TreeNodes = {exampleNode(), exampleNode()};
  // WriteBlock encodes first, so row[3] equals Encoded() afterwards; OrgId is not a column and is
  // read back through OrgID().
  t->WriteBlock(block);
  ASSERT_TRUE(block.WriteAll());
  ASSERT_EQ(batch.rows.size(), 1u);
  const auto& row = batch.rows[0];
  ASSERT_EQ(row.size(), 4u);
  EXPECT_EQ(std::get<uint32_t>(row[0]), 1700000000u);
  EXPECT_EQ(std::get<uint64_t>(row[1]), 77u);
  EXPECT_EQ(std::get<std::string>(row[2]), "trace-1");
  EXPECT_EQ(std::get<std::string>(row[3]), t->Encoded());
  EXPECT_EQ(t->OrgID(), 2);

  // Taken before Release to show that the node storage survives it while every field is cleared.
  const size_t capacity = t->TreeNodes.capacity();
  // A null tree is accepted and does nothing.
  ReleaseTraceTree(nullptr);
  t->Release();
  EXPECT_TRUE(t->TreeNodes.empty());
  EXPECT_EQ(t->TreeNodes.capacity(), capacity);
  EXPECT_TRUE(t->TraceId.empty());
  EXPECT_EQ(t->Time, 0u);
  EXPECT_TRUE(t->Encoded().empty());
}

// The reader hands out the nodes a fresh tree's Decode makes, and accepts a
// blob exactly when Decode does, with the same error: every prefix of a
// tree that holds both address families, long texts and several infos.
TEST(TreeNodeReader, MatchesDecodeOfAFreshTreeOnEveryPrefix) {
  TraceTree t;
  TreeNode n6 = exampleNode();
  n6.NodeInfo.IsIPv4 = false;
  n6.NodeInfo.IP6 = std::array<uint8_t, 16>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  n6.Topic = std::string(300, 't');
  SpanInfo v4;
  v4.IsIPv4 = true;
  v4.IP40 = 0x01020304;
  v4.AppService1 = "b";
  SpanInfo v6;
  v6.IP61 = std::array<uint8_t, 16>{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  v6.AutoServiceID0 = 1u << 31;
  n6.UniqParentSpanInfos = {v6, v4, v6};
  TreeNode n4 = exampleNode();
  n4.ParentNodeIndex = 0;
  n4.UniqParentSpanInfos = {v4};
  n4.ResponseDurationSum = uint64_t(1) << 60;
  TreeNodeReader reader;  // reused across blobs, as the command does
  TreeNode one6 = exampleNode();
  one6.UniqParentSpanInfos = {v6};
  // In the last tree n6 comes before n4 and exampleNode, so the reader's one reused node must shed
  // the larger node's infos, address and topic rather than carry them over.
  for (const auto& nodes : {std::vector<TreeNode>{n6}, {n4}, {one6}, {n6, n4, n6, exampleNode()}}) {
    t.TreeNodes = nodes;
    t.Encode();
    const std::vector<uint8_t> all = bytes(t.Encoded());
    // Every length from 0 to the whole blob, so each cut point inside a node, a text or an address
    // is tried.
    for (size_t len = 0; len <= all.size(); ++len) {
      const std::span<const uint8_t> blob(all.data(), len);
      TraceTree fresh;
      codec::SimpleDecoder d(blob);
      const auto want = fresh.Decode(d);
      const auto got = reader.Start(blob);
      ASSERT_EQ(got.has_value(), want.has_value()) << len;
      if (!want) {
        EXPECT_EQ(got.error(), want.error()) << len;
        continue;
      }
      for (const TreeNode& n : fresh.TreeNodes) {
        const TreeNode* r = reader.Next();
        ASSERT_TRUE(r) << len;
        EXPECT_EQ(FieldsText(*r), FieldsText(n)) << len;
      }
      EXPECT_FALSE(reader.Next());
    }
  }
  // A reader that has already read trees still rejects a wrong version with the same text as
  // Decode.
  EXPECT_EQ(reader.Start(std::vector<uint8_t>{17, 0, 0}).error(), "trace tree data version is 17 expect version is 18");
}

TEST(Addresses, Texts) {
  EXPECT_EQ(IP4Text(0x0A000001), "10.0.0.1");
  // The most significant byte of the number comes first: 0xFF00FF01 is 255.0.255.1.
  EXPECT_EQ(IP4Text(0xFF00FF01), "255.0.255.1");
  for (auto [in, text] : std::vector<std::pair<std::array<uint8_t, 16>, std::string>>{
           {{}, "::"},
           {{0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}, "2001:db8:1::1:0:1"},
           {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 0, 1}, "192.168.0.1"},
           {{0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 5}, "1:0:2:0:3:0:4:5"},
           {{0x0a, 0xbc, 0x01, 0x00, 0x00, 0x0f, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}, "abc:100:f:ffff::"},
       }) {
    EXPECT_EQ(IP6Text(in), text);
  }
}

}  // namespace
}  // namespace ombrix::tracetree
