/*
 * Tests the flow, app and usage documents without a server. They cover the time conversion and
 * table lookup, how each document carries and merges its own typed meter, and the row it writes
 * into a ckdb::Block. They also cover filling a document from received protobuf messages and
 * writing it back, pooled allocation with reference counts, field lookup by byte offset, and the
 * log text. Rows are kept by a RecordingBatch, and ExpectRowMatches checks each recorded row
 * against the tag columns of its code followed by the meter columns.
 */
#include "server/libs/app/document.h"

#include <gtest/gtest.h>

#include "server/libs/ckdb/block.h"
#include "server/libs/flow-metrics/pb/metric.pb.h"
#include "server/libs/flow-metrics/test_util_test.h"

namespace ombrix::app {
namespace {

using flow_metrics::testing::ExpectRowMatches;
using flow_metrics::testing::FilledTag;
using flow_metrics::testing::RecordingBatch;

TEST(Document, TimeTableAndOrganisation) {
  DocumentFlow d;
  d.Timestamp = 1700000000;
  // Microseconds are seconds times 1000000. The largest 32-bit value, 4294967295, gives
  // 4294967295000000, so the product does not wrap at 32 bits.
  EXPECT_EQ(d.TimestampUs(), 1700000000000000);
  d.Timestamp = 4294967295u;
  EXPECT_EQ(d.TimestampUs(), 4294967295000000);
  d.SetCode(flow_metrics::NETWORK);
  // With the code NETWORK, flags 0 and 2 give table 0, while 1 and 3 give table 5. In these cases
  // only bit 0 of the flags changes the table, and the data source always equals the table ID.
  const std::pair<DocumentFlag, int> flags[] = {{0, 0}, {1, 5}, {2, 0}, {3, 5}};
  for (auto [f, id] : flags) {
    d.Flags = f;
    EXPECT_EQ(d.TableID().value(), id) << f;
    EXPECT_EQ(d.DataSource(), uint32_t(id)) << f;
  }
  // Code 1 has no table, so TableID is empty and DataSource falls back to 0.
  d.SetCode(1);
  EXPECT_FALSE(d.TableID());
  EXPECT_EQ(d.DataSource(), 0u);
  d.Tag.OrgId = 3;
  EXPECT_EQ(d.OrgID(), 3);
  // Tags() returns the document's own tag object, not a copy.
  EXPECT_EQ(&d.Tags(), &d.Tag);
}

// True only when D has a Merge that accepts a UsageMeter; the static_assert at the end of the next
// test uses it to check each document type at compile time.
template <class D>
constexpr bool MergesUsage = requires(D d, const flow_metrics::UsageMeter& m) { d.Merge(m); };

TEST(Document, MeterIsTheDocumentsOwn) {
  DocumentApp app;
  EXPECT_EQ(app.Meter().ID(), 5);
  EXPECT_EQ(app.ID(), 5);
  DocumentFlow a, b;
  a.TypedMeter().PacketTx = 1;
  b.TypedMeter().PacketTx = 2;
  // A document is not a flow meter: merging one changes nothing.
  a.ConcurrentMerge(b);
  EXPECT_EQ(a.TypedMeter().PacketTx, 1u);
  // Merging b's meter adds its count, so 1 + 2 gives 3.
  a.ConcurrentMerge(b.Meter());
  EXPECT_EQ(a.TypedMeter().PacketTx, 3u);
  a.Meter().Reverse();
  // After Reverse the sent count shows on the received side, so PacketRx reads 3.
  EXPECT_EQ(a.TypedMeter().PacketRx, 3u);
  EXPECT_EQ(a.ToKVString(), a.TypedMeter().ToKVString());
  char buf[64];
  // MarshalTo returns the number of bytes it wrote, which bounds the string; the 64-byte buffer
  // holds the expected text.
  EXPECT_EQ(std::string(buf, a.MarshalTo(buf)), "packet=3i,packet_rx=3i");
  // Clone returns a new FlowMeter rather than a document, and Release frees it.
  flow_metrics::Meter* copy = a.Clone();
  EXPECT_NE(dynamic_cast<flow_metrics::FlowMeter*>(copy), nullptr);
  copy->Release();

  // The usage document merges a usage meter into its own.
  DocumentUsage u;
  u.TypedMeter().ByteTx = 4;
  flow_metrics::UsageMeter more;
  more.ByteTx = 5;
  more.L4ByteRx = 6;
  // Merge adds field by field: ByteTx goes from 4 to 4 + 5 = 9, and L4ByteRx from 0 to 6.
  u.Merge(more);
  EXPECT_EQ(u.TypedMeter().ByteTx, 9u);
  EXPECT_EQ(u.TypedMeter().L4ByteRx, 6u);
  static_assert(MergesUsage<DocumentUsage> && !MergesUsage<DocumentFlow> && !MergesUsage<DocumentApp>);
}

TEST(Document, RowsAreTagThenMeter) {
  RecordingBatch batch;
  ckdb::Block block(batch);
  DocumentUsage u;
  u.Timestamp = 7;
  u.SetTID(2);
  u.TypedMeter().ByteTx = 4;
  u.WriteBlock(block);
  // With no code set, the row has 12 items: the time, the value set by SetTID, and then the
  // meter's values.
  ASSERT_EQ(block.Items().size(), 12u);
  EXPECT_EQ(std::get<uint32_t>(block.Items()[0]), 7u);
  EXPECT_EQ(std::get<uint8_t>(block.Items()[1]), 2);
  // The meter's values start at index 2, so a meter field is found at 2 plus its field index.
  EXPECT_EQ(std::get<uint64_t>(block.Items()[2 + flow_metrics::USAGE_BYTE]), 4u);
  (void)block.WriteAll();

  struct Kind {
    flow_metrics::Code code;
    std::vector<ckdb::ColumnPtr> meter;
  };
  for (const Kind& k : {Kind{flow_metrics::NETWORK, flow_metrics::FlowMeterColumns()},
                        Kind{flow_metrics::APPLICATION_MAP, flow_metrics::AppMeterColumns()},
                        Kind{flow_metrics::TRAFFIC_POLICY, flow_metrics::UsageMeterColumns()}}) {
    auto cols = flow_metrics::GenTagColumns(k.code);
    cols.insert(cols.end(), k.meter.begin(), k.meter.end());
    // The flow case is picked by its meter column count. If FlowMeterColumns returned any count
    // other than 68, the NETWORK case would fall through to the usage branch and its row would not
    // match.
    if (k.meter.size() == 68) {
      DocumentFlow d;
      static_cast<flow_metrics::Tag&>(d.Tag) = FilledTag(k.code);
      d.WriteBlock(block);
    } else if (k.code == flow_metrics::APPLICATION_MAP) {
      DocumentApp d;
      static_cast<flow_metrics::Tag&>(d.Tag) = FilledTag(k.code);
      d.WriteBlock(block);
    } else {
      DocumentUsage d;
      static_cast<flow_metrics::Tag&>(d.Tag) = FilledTag(k.code);
      d.WriteBlock(block);
    }
    ASSERT_TRUE(block.WriteAll());
    // Only the newest recorded row is checked, since the block keeps adding rows to the same
    // batch.
    ExpectRowMatches(batch.rows.back(), cols);
  }
}

// A received "metric.proto" document of each kind fills an ingester
// document: the tag from its compact tag, the meter from its meter message.
// The named codes travel unchanged, so the table is the one they name.
TEST(Document, FilledFromAReceivedDocument) {
  namespace pb = flow_metrics::pb;
  struct Kind {
    flow_metrics::Code code;
    uint8_t table;
  };
  // Each code is paired with the table ID the filled document must report for it.
  for (const Kind& k : {Kind{flow_metrics::NETWORK, flow_metrics::NETWORK_1M},
                        Kind{flow_metrics::APPLICATION_MAP, flow_metrics::APPLICATION_MAP_1M},
                        Kind{flow_metrics::TRAFFIC_POLICY, flow_metrics::TRAFFIC_POLICY_1M}}) {
    SCOPED_TRACE(k.code);
    pb::Document sent;
    sent.SetTimestamp(1700000000);
    pb::MiniTag& tag = sent.Tag.ensure();
    tag.SetCode(k.code);
    pb::MiniField& f = tag.Field.ensure();
    // A 16-byte address field: four address bytes followed by twelve zero bytes.
    f.SetIp(std::string("\x0a\x00\x00\x01", 4) + std::string(12, '\0'));
    f.SetServerPort(443);
    // This direction is what the role check inside fill expects to become ROLE_CLIENT.
    f.SetDirection(flow_metrics::ClientToServer);
    pb::Meter& meter = sent.Meter_.ensure();
    if (k.code == flow_metrics::NETWORK) {
      meter.SetMeterId(flow_metrics::FLOW_ID);
      meter.Flow.ensure().Traffic_.ensure().SetPacketTx(3);
    } else if (k.code == flow_metrics::APPLICATION_MAP) {
      meter.SetMeterId(flow_metrics::APP_ID);
      meter.App.ensure().Traffic_.ensure().SetRequest(3);
    } else {
      meter.SetMeterId(flow_metrics::ACL_ID);
      meter.Usage.ensure().SetPacketTx(3);
    }
    pb::Document got;
    // The message goes through Marshal and Unmarshal, so the documents are filled from a parsed
    // copy and not from the message built above.
    ASSERT_TRUE(got.Unmarshal(*sent.Marshal()));

    RecordingBatch batch;
    ckdb::Block block(batch);
    // The lambda is generic over the document type. It owns d and releases it at the end. An
    // ASSERT inside it returns from the lambda only, not from the test.
    auto fill = [&](auto* d, const auto* meterMessage, std::vector<ckdb::ColumnPtr> meterCols, uint64_t sortKey) {
      ASSERT_NE(meterMessage, nullptr);
      d->Timestamp = got.GetTimestamp();
      d->Flags = got.GetFlags();
      d->Tag.ReadFromPB(*got.GetTag());
      d->ReadFromPB(*meterMessage);
      EXPECT_EQ(d->GetCode(), k.code);
      EXPECT_EQ(d->TableID().value(), k.table);
      EXPECT_EQ(d->Tag.ServerPort, 443);
      EXPECT_EQ(d->Tag.Role, flow_metrics::ROLE_CLIENT);
      // The expected sort key is 3 in the flow case and 0 in the other two.
      EXPECT_EQ(d->SortKey(), sortKey);
      d->WriteBlock(block);
      ASSERT_TRUE(block.WriteAll());
      auto cols = flow_metrics::GenTagColumns(k.code);
      cols.insert(cols.end(), meterCols.begin(), meterCols.end());
      ExpectRowMatches(batch.rows.back(), cols);
      EXPECT_EQ(std::get<uint32_t>(batch.rows.back()[0]), 1700000000u);
      d->Release();
    };
    const pb::Meter& m = *got.GetMeter();
    if (k.code == flow_metrics::NETWORK) {
      fill(NewDocumentFlow(), m.GetFlow(), flow_metrics::FlowMeterColumns(), 3);
    } else if (k.code == flow_metrics::APPLICATION_MAP) {
      fill(NewDocumentApp(), m.GetApp(), flow_metrics::AppMeterColumns(), 0);
    } else {
      fill(NewDocumentUsage(), m.GetUsage(), flow_metrics::UsageMeterColumns(), 0);
    }
  }

  // And back: a document writes its meter's message.
  DocumentApp app;
  app.TypedMeter().Timeout = 2;
  pb::AppMeter out;
  // WriteToPB sets all three sub-messages, including traffic and latency, which hold only zeros
  // here.
  app.WriteToPB(out);
  ASSERT_NE(out.GetAnomaly(), nullptr);
  EXPECT_EQ(out.GetAnomaly()->GetTimeout(), 2u);
  EXPECT_NE(out.GetTraffic(), nullptr);
  EXPECT_NE(out.GetLatency(), nullptr);
}

TEST(Document, ReleasedAtTheLastReference) {
  // A null document is accepted.
  ReleaseDocumentFlow(nullptr);
  DocumentFlow* d = NewDocumentFlow();
  // A new document starts with one reference. AddReferenceCount raises it to two, so the first
  // Release leaves the fields in place and the second gives the document back to the pool.
  EXPECT_EQ(d->GetReferenceCount(), 1);
  d->Timestamp = 5;
  d->TypedMeter().PacketTx = 9;
  d->SetCode(flow_metrics::NETWORK);
  d->AddReferenceCount();
  d->Release();
  EXPECT_EQ(d->Timestamp, 5u);  // one holder left
  d->Release();
  for (int i = 0; i < 3; ++i) {
    // Whichever pooled object Get returns, it must read as a fresh document, with the time, the
    // code and the meter all zero.
    DocumentFlow* n = DocumentFlowPool().Get();
    EXPECT_EQ(n->Timestamp, 0u);
    EXPECT_EQ(n->GetCode(), 0u);
    EXPECT_EQ(n->TypedMeter(), flow_metrics::FlowMeter());
    DocumentFlowPool().Put(n);
  }
  DocumentApp* a = NewDocumentApp();
  a->Release();
  DocumentUsage* u = NewDocumentUsage();
  ReleaseDocumentUsage(u);
}

// The counters the statistics reporter reads carry the documents' own
// names, not the meter type they are made from.
TEST(Document, PoolCountersAreNamedAfterTheDocuments) {
  EXPECT_EQ(DocumentFlowPool().counter().Name, "app.DocumentFlow");
  EXPECT_EQ(DocumentAppPool().counter().Name, "app.DocumentApp");
  EXPECT_EQ(DocumentUsagePool().counter().Name, "app.DocumentUsage");
}

// A field read by its offset in the document and its kind: the time, the
// flags, the tag's fields and the meter's; anything else gives nothing.
TEST(Document, FieldValueByOffsetAndKind) {
  DocumentFlow d;
  d.Timestamp = 7;
  d.Flags = 1;
  d.Tag.VTAPID = 3;
  d.Tag.L3EpcID = -2;
  d.Tag.AppService = "svc";
  d.TypedMeter().PacketTx = 9;
  d.TypedMeter().RTTMax = 4;
  // The byte offset of a member from the start of d, which is the form
  // GetFieldValueByOffsetAndKind takes.
  auto at = [&d](const auto& member) {
    return uintptr_t(reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&d));
  };
  using namespace utils;
  EXPECT_EQ(d.GetFieldValueByOffsetAndKind(at(d.Timestamp), KindUint32, DATATYPE_INVALID), FieldValue(uint32_t(7)));
  EXPECT_EQ(d.GetFieldValueByOffsetAndKind(at(d.Flags), KindUint32, DATATYPE_INVALID), FieldValue(uint32_t(1)));
  EXPECT_EQ(d.GetFieldValueByOffsetAndKind(at(d.Tag.VTAPID), KindUint16, DATATYPE_INVALID), FieldValue(uint16_t(3)));
  EXPECT_EQ(d.GetFieldValueByOffsetAndKind(at(d.Tag.L3EpcID), KindInt32, DATATYPE_INVALID), FieldValue(int32_t(-2)));
  EXPECT_EQ(d.GetFieldValueByOffsetAndKind(at(d.Tag.AppService), KindString, DATATYPE_INVALID),
            FieldValue(std::string_view("svc")));
  EXPECT_EQ(d.GetFieldValueByOffsetAndKind(at(d.TypedMeter().PacketTx), KindUint64, DATATYPE_INVALID),
            FieldValue(uint64_t(9)));
  EXPECT_EQ(d.GetFieldValueByOffsetAndKind(at(d.TypedMeter().RTTMax), KindUint32, DATATYPE_INVALID),
            FieldValue(uint32_t(4)));
  // A kind that is not the field's, or an offset inside a field: nothing.
  EXPECT_FALSE(d.GetFieldValueByOffsetAndKind(at(d.TypedMeter().PacketTx), KindUint32, DATATYPE_INVALID));
  // An offset one byte into the 64-bit field does not start any field, so nothing is returned.
  EXPECT_FALSE(d.GetFieldValueByOffsetAndKind(at(d.TypedMeter().PacketTx) + 1, KindUint64, DATATYPE_INVALID));
  // A pointer kind on the time field gives nothing either.
  EXPECT_FALSE(d.GetFieldValueByOffsetAndKind(at(d.Timestamp), KindPointer, DATATYPE_Uint32Ptr));

  DocumentUsage u;
  u.TypedMeter().L4ByteRx = 12;
  const uintptr_t off =
      uintptr_t(reinterpret_cast<const char*>(&u.TypedMeter().L4ByteRx) - reinterpret_cast<const char*>(&u));
  // Meter offsets are measured from each document's own start, because each document type holds
  // its meter at its own place.
  EXPECT_EQ(u.GetFieldValueByOffsetAndKind(off, KindUint64, DATATYPE_INVALID), FieldValue(uint64_t(12)));
  DocumentApp a;
  a.TypedMeter().Timeout = 2;
  const uintptr_t aoff =
      uintptr_t(reinterpret_cast<const char*>(&a.TypedMeter().Timeout) - reinterpret_cast<const char*>(&a));
  EXPECT_EQ(a.GetFieldValueByOffsetAndKind(aoff, KindUint32, DATATYPE_INVALID), FieldValue(uint32_t(2)));
}

// The tag as name:value pairs in braces, in decimal; the meter led by its
// type name, its fields as name:value pairs, unsigned numbers in hex.
TEST(Document, StringForLogs) {
  DocumentFlow d;
  d.Timestamp = 5;
  d.Flags = 1;
  d.Tag.L3EpcID = -2;
  d.Tag.VTAPID = 300;
  d.Tag.AppService = "svc";
  d.Tag.Code = 0x10;
  d.TypedMeter().PacketTx = 255;
  d.TypedMeter().RTTMax = 16;
  d.TypedMeter().Load = 1;
  const std::string s = d.String();
  // The tag prints in decimal, so Code 0x10 appears as 16, while meter fields print in hex: 255 as
  // 0xff and 16 as 0x10.
  EXPECT_TRUE(s.starts_with("\n{\n\ttimestamp: 5\tFlags: b1\n\ttag: {Field:{GlobalThreadID:0 ")) << s;
  for (const char* part : {" L3EpcID:-2 ", " VTAPID:300 ", " AppService:svc ", "} Code:16 id:}\n"}) {
    EXPECT_NE(s.find(part), std::string::npos) << part << "\n" << s;
  }
  for (const char* part : {"\n\tmeter: flow_metrics.FlowMeter{Traffic:flow_metrics.Traffic{PacketTx:0xff, PacketRx:0x0, ",
                           "Latency:flow_metrics.Latency{RTTMax:0x10, ", "FlowLoad:flow_metrics.FlowLoad{Load:0x1}}\n}\n"}) {
    EXPECT_NE(s.find(part), std::string::npos) << part << "\n" << s;
  }
  EXPECT_TRUE(s.ends_with("}}\n}\n")) << s;

  DocumentApp a;
  a.TypedMeter().Request = 10;
  EXPECT_NE(a.String().find("\tmeter: flow_metrics.AppMeter{AppTraffic:flow_metrics.AppTraffic{Request:0xa, Response:0x0, "
                            "DirectionScore:0x0}, AppLatency:flow_metrics.AppLatency{RRTMax:0x0, "),
            std::string::npos)
      << a.String();
  DocumentUsage u;
  u.TypedMeter().L4ByteRx = 11;
  EXPECT_NE(u.String().find("\tmeter: flow_metrics.UsageMeter{PacketTx:0x0, "), std::string::npos) << u.String();
  EXPECT_NE(u.String().find(", L4ByteRx:0xb}\n}\n"), std::string::npos) << u.String();
  // Asking for a string value at offset 0 gives an empty string.
  EXPECT_EQ(d.GetStringValue(0, 24), "");
}

}  // namespace
}  // namespace ombrix::app
