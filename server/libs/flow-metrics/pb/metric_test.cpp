/*
 * Tests the generated metric messages: exact encodings of chosen values, decoding and re-encoding,
 * decode errors and where decoding stops, merging into held records, ResetAll's reuse of the
 * document tree, and registration of messages, enumerations and the descriptor. Byte strings are
 * given and compared as spaced hex through Unhex and Hex. The decode cases build their record by
 * full name through the global registry.
 */
#include "server/libs/flow-metrics/pb/metric.h"

#include <gtest/gtest.h>

#include <functional>

#include "message/runtime/gzip.h"
#include "message/runtime/registry.h"
#include "message/runtime/testing.h"

namespace ombrix::flow_metrics::pb {
namespace {

using proto::testing::Hex;
using proto::testing::Unhex;

// Registers the messages before the lookup, so any test may call it first; an unknown name is
// reported with the type.
std::unique_ptr<proto::Message> make(std::string_view type) {
  InitMetric();
  auto m = proto::GlobalRegistry().NewMessage("metric." + std::string(type));
  EXPECT_NE(m, nullptr) << type;
  return m;
}

// Each case encodes one record and compares the hex. A key is the field number shifted left three
// bits plus the wire type, so 08 is field 1 as a varint and 12 is field 2 with a length; field 33
// needs the two-byte key 88 02. A present but empty nested record still writes its key and a zero
// length, while zero numbers and empty single texts are not written.
TEST(Metric, Encodings) {
  const struct {
    const char* name;
    std::function<std::string()> encode;
    const char* want;
  } cases[] = {
      {"document with an empty tag", [] { Document d; d.Timestamp = 5; d.Tag.ensure(); return *d.Marshal(); }, "08 05 12 00"},
      {"app meter, empty groups", [] { AppMeter a; a.Traffic_.ensure(); a.Latency_.ensure(); a.Anomaly_.ensure(); return *a.Marshal(); },
       "0a 00 12 00 1a 00"},
      {"app meter, latency only",
       [] {
         AppMeter a;
         auto& l = a.Latency_.ensure();
         l.RrtMax = 1, l.RrtSum = 300, l.RrtCount = 2;
         return *a.Marshal();
       },
       "12 07 08 01 10 ac 02 18 02"},
      {"profile, two-byte keys", [] { Profile p; p.PodId = 5; p.WideCount = 1; return *p.Marshal(); }, "88 02 05 90 02 01"},
      {"profile, enumeration", [] { Profile p; p.EventType_ = ProfileEventType::EbpfOffCpu; return *p.Marshal(); }, "a8 01 02"},
      {"profile, negative enumeration",
       [] { Profile p; p.EventType_ = static_cast<ProfileEventType>(-1); return *p.Marshal(); },
       "a8 01 ff ff ff ff ff ff ff ff ff 01"},
      {"proc event, empty io data", [] { ProcEvent e; e.Pid = 1; e.IoEventData_.ensure(); return *e.Marshal(); }, "08 01 42 00"},
      {"io event data",
       [] {
         IoEventData e;
         e.Operation = IoOperation::Read, e.Latency_ = 1000, e.Filename = "ab";
         return *e.Marshal();
       },
       "10 01 18 e8 07 22 02 61 62"},
      {"mini field, negative epc", [] { MiniField f; f.L3EpcId = -1; return *f.Marshal(); }, "28 ff ff ff ff ff ff ff ff ff 01"},
      {"mini field, tap type", [] { MiniField f; f.TapType = 3; return *f.Marshal(); }, "80 01 03"},
      {"mini field, ip", [] { MiniField f; f.Ip = Unhex("0a 00 00 01"); return *f.Marshal(); }, "0a 04 0a 00 00 01"},
      {"mini field, texts after numbers",
       [] { MiniField f; f.BizType = 2; f.Endpoint = "e"; f.Gpid = 1; return *f.Marshal(); },
       "a0 01 01 ca 01 01 65 e0 01 02"},
      {"prometheus metric, empty text kept",
       [] { PrometheusMetric p; p.ExtraLabelNames = {"a", ""}; return *p.Marshal(); }, "12 01 61 12 00"},
      {"traffic", [] { Traffic t; t.PacketTx = 1; t.Syn = 300; return *t.Marshal(); }, "08 01 68 ac 02"},
      {"latency, cit written last", [] { Latency l; l.RttMax = 7; l.CitMax = 5; return *l.Marshal(); }, "08 07 98 01 05"},
      {"latency, srt count", [] { Latency l; l.SrtCount = 1; return *l.Marshal(); }, "80 01 01"},
      {"usage meter, widest value",
       [] { UsageMeter u; u.PacketTx = UINT64_MAX; return *u.Marshal(); }, "08 ff ff ff ff ff ff ff ff ff 01"},
      {"flow meter, five empty groups",
       [] {
         FlowMeter f;
         f.Traffic_.ensure(), f.Latency_.ensure(), f.Performance_.ensure(), f.Anomaly_.ensure(), f.FlowLoad_.ensure();
         return *f.Marshal();
       },
       "0a 00 12 00 1a 00 22 00 2a 00"},
      {"flow meter, load", [] { FlowMeter f; f.FlowLoad_.ensure().Load = 2; return *f.Marshal(); }, "2a 02 08 02"},
      {"meter, flow and usage", [] { Meter m; m.MeterId = 1; m.Flow.ensure(); m.Usage.ensure(); return *m.Marshal(); },
       "08 01 12 00 1a 00"},
      {"empty messages", [] { return *Document().Marshal() + *FlowMeter().Marshal() + *Traffic().Marshal(); }, ""},
  };
  // Varints put the low seven bits first, the high bit marking more bytes: 300 becomes ac 02, and
  // a negative enumeration or epc id takes ten bytes as a 64-bit sign extension.
  for (const auto& c : cases) EXPECT_EQ(Hex(c.encode()), c.want) << c.name;

  // Size agrees, MarshalTo writes from the front, MarshalToSizedBuffer to the back.
  Profile p;
  // Field 34 as a varint: the two-byte key 90 02 and one value byte give a size of 3.
  p.WideCount = 1;
  EXPECT_EQ(p.Size(), 3u);
  std::vector<uint8_t> buf(5, 0xee);
  // MarshalTo returns the count and leaves the two spare bytes at the end untouched.
  ASSERT_EQ(*p.MarshalTo(buf), 3u);
  EXPECT_EQ(Hex(std::string(buf.begin(), buf.end())), "90 02 01 ee ee");
  std::fill(buf.begin(), buf.end(), 0xee);
  ASSERT_EQ(*p.MarshalToSizedBuffer(buf), 3u);
  EXPECT_EQ(Hex(std::string(buf.begin(), buf.end())), "ee ee 90 02 01");
  ProcEvent e;
  e.EventType_ = static_cast<EventType>(-1);
  // A negative enumeration costs one key byte plus ten value bytes, 11 in all.
  EXPECT_EQ(e.Size(), 11u);
}

// Each case decodes the input and compares the re-encoding. Unknown fields, like key 48 for field
// 9, are written after known ones; a wider varint in a 32-bit field keeps its low 32 bits, so 08
// 87 80 80 80 10, which reads 2^32 + 7, keeps 7, and 2^32 alone keeps 0 and vanishes; zero values
// are not written again.
TEST(Metric, Decodings) {
  const struct {
    const char* type;
    const char* in;
    const char* again;
  } cases[] = {
      {"Document", "48 01 08 05", "08 05 48 01"},  // unknown bytes go last
      {"Document", "08 96 01", "08 96 01"},
      {"Document", "08 87 80 80 80 10", "08 07"},  // low 32 bits
      {"Document", "4b 08 01 4c", "4b 08 01 4c"},  // a whole group kept
      {"Document", "4b 5b 08 01 54 64 08 03", "08 03 4b 5b 08 01 54 64"},  // end keys close the innermost, any number
      {"AppTraffic", "08 80 80 80 80 10", ""},
      {"AppTraffic", "08 85 80 80 80 10", "08 05"},
      {"Traffic", "58 85 80 80 80 10", "58 05"},
      {"Profile", "60 07", "60 07"},
      {"Profile", "a8 01 ff ff ff ff ff ff ff ff ff 01", "a8 01 ff ff ff ff ff ff ff ff ff 01"},
      {"ProcEvent", "48 01", "48 01"},
      {"IoEventData", "22 00", ""},
      {"AppMeter", "0a 04 08 03 10 04 0a 02 10 09", "0a 04 08 03 10 09"},  // occurrences merge
      {"FlowMeter", "0a 02 08 01 0a 02 18 02", "0a 04 08 01 18 02"},
      {"FlowMeter", "12 00", "12 00"},
      {"Latency", "b0 01 03", "b0 01 03"},
      {"MiniField", "d0 01 05 28 01", "28 01 d0 01 05"},
      {"MiniField", "0a 02 01 02 0a 01 03", "0a 01 03"},  // the last ip wins
      {"PrometheusMetric", "1a 01 62 12 00 1a 00", "12 00 1a 01 62 1a 00"},
      {"Meter", "1a 00 12 00 08 01", "08 01 12 00 1a 00"},
      {"Document", "", ""},
  };
  for (const auto& c : cases) {
    auto m = make(c.type);
    auto r = m->Unmarshal(Unhex(c.in));
    ASSERT_TRUE(r) << c.type << " " << c.in << ": " << r.error().text();
    EXPECT_EQ(Hex(*m->Marshal()), c.again) << c.type << " " << c.in;
  }

  Profile p;
  ASSERT_TRUE(p.Unmarshal(Unhex("a8 01 ff ff ff ff ff ff ff ff ff 01")));
  // The ten-byte value reads back as -1, so a negative enumeration number survives decoding.
  EXPECT_EQ(static_cast<int32_t>(p.GetEventType()), -1);
  Profile unknown;
  ASSERT_TRUE(unknown.Unmarshal(Unhex("60 07")));
  // Key 60 is field 12 as a varint, which Profile does not know, so its bytes are held raw in
  // XXX_unrecognized and the record equals one built that way.
  EXPECT_EQ(unknown, [] { Profile q; q.XXX_unrecognized = Unhex("60 07"); return q; }());
  unknown.WideCount = 1;
  // A known field set afterwards is written before the held unknown bytes.
  EXPECT_EQ(Hex(*unknown.Marshal()), "90 02 01 60 07");
}

// Each case must fail with the exact text. An illegal tag is the key shifted right three bits and
// read as a signed 32-bit number: f8 ff ff ff 7f is the key 34359738360, whose shifted value is
// all ones and prints as -1.
TEST(Metric, DecodeErrors) {
  const struct {
    const char* type;
    const char* in;
    const char* text;
  } cases[] = {
      {"Document", "02", "proto: Document: illegal tag 0 (wire type 2)"},
      {"Document", "0c", "proto: Document: wiretype end group for non-group"},
      {"Document", "04", "proto: Document: wiretype end group for non-group"},  // before the number
      // The second value is the whole key.
      {"Document", "80 80 80 80 40", "proto: Document: illegal tag -2147483648 (wire type 17179869184)"},
      {"MiniField", "f8 ff ff ff 7f", "proto: MiniField: illegal tag -1 (wire type 34359738360)"},
      {"FlowLoad", "00", "proto: FlowLoad: illegal tag 0 (wire type 0)"},
      {"Meter", "0c", "proto: Meter: wiretype end group for non-group"},
      {"Latency", "a4 01", "proto: Latency: wiretype end group for non-group"},
      {"Document", "08 ff ff ff ff ff ff ff ff ff ff 01", "proto: integer overflow"},
      {"Document", "ff ff ff ff ff ff ff ff ff ff 01", "proto: integer overflow"},
      {"MiniField", "0a ff ff ff ff ff ff ff ff ff 01", "proto: negative length found during unmarshaling"},
      {"Document", "08", "unexpected EOF"},
      {"Document", "12 05 08", "unexpected EOF"},
      {"Profile", "69 00 00", "unexpected EOF"},  // fixed 64-bit unknown field cut short
      {"Document", "4b 08 01", "unexpected EOF"},  // group never closed
      {"Document", "4f", "proto: illegal wireType 7"},
      {"Document", "4e", "proto: illegal wireType 6"},
      // Member names, not schema names.
      {"Profile", "a2 01 00", "proto: wrong wireType = 2 for field Timestamp"},
      {"Profile", "da 01 00", "proto: wrong wireType = 2 for field UStackId"},
      {"Profile", "a9 01", "proto: wrong wireType = 1 for field EventType"},
      {"MiniField", "32 00", "proto: wrong wireType = 2 for field L3EpcId1"},
      {"MiniField", "22 00", "proto: wrong wireType = 2 for field IsIpv6"},
      {"MiniField", "82 01 00", "proto: wrong wireType = 2 for field TapType"},
      {"MiniField", "08 00", "proto: wrong wireType = 0 for field Ip"},
      {"ProcEvent", "20 00", "proto: wrong wireType = 0 for field ProcessKname"},
      {"ProcEvent", "43", "proto: wrong wireType = 3 for field IoEventData"},
      {"PrometheusMetric", "18 00", "proto: wrong wireType = 0 for field ExtraLabelValues"},
      {"Traffic", "5a 00", "proto: wrong wireType = 2 for field L7Request"},
      {"Traffic", "2d 00 00 00 00", "proto: wrong wireType = 5 for field L3ByteTx"},
      {"FlowMeter", "28 00", "proto: wrong wireType = 0 for field FlowLoad"},
      {"IoEventData", "1a 00", "proto: wrong wireType = 2 for field Latency"},
      // A nested failure comes up unchanged.
      {"Document", "12 03 0a 01 02", "proto: MiniField: illegal tag 0 (wire type 2)"},
      {"Document", "1a 06 22 04 0a 02 0d 00", "proto: wrong wireType = 5 for field Request"},
  };
  for (const auto& c : cases) {
    auto m = make(c.type);
    auto r = m->Unmarshal(Unhex(c.in));
    ASSERT_FALSE(r) << c.type << " " << c.in;
    EXPECT_EQ(r.error().text(), c.text) << c.type << " " << c.in;
  }

  // The error values of the file, compared by identity; EOF is the shared one.
  Document d;
  // Ten continuing varint bytes give the overflow value, and a length of all ones, negative as a
  // signed number, gives the invalid-length value.
  EXPECT_EQ(d.Unmarshal(Unhex("08")).error(), proto::ErrUnexpectedEOF());
  EXPECT_EQ(d.Unmarshal(Unhex("08 ff ff ff ff ff ff ff ff ff ff")).error(), ErrIntOverflowMetric());
  EXPECT_EQ(d.Unmarshal(Unhex("12 ff ff ff ff ff ff ff ff ff 01")).error(), ErrInvalidLengthMetric());
  EXPECT_EQ(ErrUnexpectedEndOfGroupMetric().text(), "proto: unexpected end of group");
  // skipMetric measures one field: the group 4b 08 01 4c is 4 bytes through its end key, and the
  // trailing 08 is left unread.
  EXPECT_EQ(*skipMetric(Unhex("4b 08 01 4c 08")), 4u);
  // An end-group key with no open group is reported as an unexpected end of group.
  EXPECT_EQ(skipMetric(Unhex("4c")).error(), ErrUnexpectedEndOfGroupMetric());

  // What was decoded before a failure stays, the bits of a cut varint too.
  Document part;
  // Flags 7 and a tag with code 3 are decoded first; then 08 85 starts a Timestamp varint whose
  // high bit asks for a byte that never comes, yet the 5 from its first byte is stored.
  ASSERT_FALSE(part.Unmarshal(Unhex("20 07 12 02 10 03 08 85")));
  EXPECT_EQ(part.Flags, 7u);
  EXPECT_EQ(part.GetTag()->Code, 3u);
  EXPECT_EQ(part.Timestamp, 5u);
}

// Decoding writes only the fields present in the input: given fields replace held values, absent
// ones such as Flags and the tag's ip stay, and the held tag record is reused.
TEST(Metric, DecodingMergesIntoWhatIsHeld) {
  Document d;
  d.Timestamp = 1;
  d.Flags = 7;
  d.Tag.ensure().Code = 3;
  d.Tag->Field.ensure().Ip = "abcd";
  const MiniTag* tag = d.GetTag();
  ASSERT_TRUE(d.Unmarshal(Unhex("08 02 12 02 10 09")));
  EXPECT_EQ(d.Timestamp, 2u);
  EXPECT_EQ(d.Flags, 7u);
  EXPECT_EQ(d.GetTag(), tag);
  EXPECT_EQ(d.Tag->Code, 9u);
  EXPECT_EQ(d.Tag->Field->Ip, "abcd");

  PrometheusMetric p;
  p.ExtraLabelNames = {"x"};
  ASSERT_TRUE(p.Unmarshal(Unhex("12 01 79 1a 01 7a")));
  // Repeated texts are appended to what is held.
  EXPECT_EQ(p.ExtraLabelNames, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(p.ExtraLabelValues, (std::vector<std::string>{"z"}));

  // The runtime's merge is decoding the source's encoding into this record.
  Meter into;
  into.Flow.ensure().Traffic_.ensure().PacketTx = 1;
  Meter from;
  from.MeterId = 4;
  from.Flow.ensure().Traffic_.ensure().ByteTx = 2;
  // The held flow traffic keeps PacketTx 1 and gains ByteTx 2 from the source, and MeterId 4 is
  // added, giving one traffic record with both counts.
  into.Merge(from);
  EXPECT_EQ(Hex(*into.Marshal()), "08 04 12 06 0a 04 08 01 18 02");
}

// A document tree with every record present, values and unknown bytes set.
Document fullDocument() {
  // Every record of the tree is present with at least one value, and several levels carry unknown
  // bytes, so anything a reset leaves behind shows in the encoding.
  Document d;
  d.Timestamp = 9, d.Flags = 1;
  d.XXX_unrecognized = Unhex("48 01");
  MiniTag& tag = d.Tag.ensure();
  tag.Code = 0x3f;
  tag.XXX_unrecognized = Unhex("18 01");
  MiniField& f = tag.Field.ensure();
  f.Ip = std::string(16, '\x20');
  f.Ip1 = Unhex("0a 00 00 02");
  f.IsIpv6 = 1, f.L3EpcId = -2, f.Mac = 7, f.TapPort = 1ull << 60, f.PodId = 3;
  f.AppService = "svc", f.AppInstance = "inst", f.Endpoint = "/x";
  f.XXX_unrecognized = Unhex("d0 01 05");
  Meter& m = d.Meter_.ensure();
  m.MeterId = 1;
  FlowMeter& fl = m.Flow.ensure();
  fl.Traffic_.ensure().PacketTx = 1;
  fl.Latency_.ensure().CitCount = 2;
  fl.Performance_.ensure().RetransSyn = 3;
  fl.Anomaly_.ensure().TcpTimeout = 4;
  fl.FlowLoad_.ensure().Load = 5;
  fl.FlowLoad_->XXX_unrecognized = Unhex("10 01");
  m.Usage.ensure().ByteRx = 6;
  AppMeter& app = m.App.ensure();
  app.Traffic_.ensure().Request = 7;
  app.Latency_.ensure().RrtSum = 8;
  app.Anomaly_.ensure().Timeout = 9;
  return d;
}

// The encoding of a tree after ResetAll: an empty field in the tag, then a meter of 22 bytes, 2+10
// for five empty flow groups, 2 for an empty usage meter and 2+6 for three empty app groups.
constexpr const char* kEmptyTree =
    "12 02 0a 00 1a 16 12 0a 0a 00 12 00 1a 00 22 00 2a 00 1a 00 22 06 0a 00 12 00 1a 00";

TEST(Metric, ResetAllKeepsTheTree) {
  Document d = fullDocument();
  const std::string full = *d.Marshal();
  // Addresses of records at several depths, compared after the round trip to show that no record
  // was made again.
  const std::vector<const void*> records = {d.Tag.get(), d.Tag->Field.get(), d.Meter_.get(), d.Meter_->Flow.get(),
                                            d.Meter_->Flow->Traffic_.get(), d.Meter_->Flow->FlowLoad_.get(),
                                            d.Meter_->Usage.get(), d.Meter_->App.get(), d.Meter_->App->Anomaly_.get()};
  const char* ip = d.Tag->Field->Ip.data();
  ResetAll(d);
  EXPECT_EQ(Hex(*d.Marshal()), kEmptyTree);
  EXPECT_TRUE(d.Tag->Field->Ip.empty());
  // Cleared but not released, the ip string still has room for the 16 bytes it held.
  EXPECT_GE(d.Tag->Field->Ip.capacity(), 16u);
  EXPECT_TRUE(d.Tag->Field->AppService.empty());
  EXPECT_TRUE(d.Tag->Field->XXX_unrecognized.empty());

  // Decoding into it again makes no record and reuses the ip storage.
  ASSERT_TRUE(d.Unmarshal(full));
  EXPECT_EQ(*d.Marshal(), full);
  // The 16-byte ip fits the kept storage, so the string's buffer pointer is unchanged.
  EXPECT_EQ(d.Tag->Field->Ip.data(), ip);
  const std::vector<const void*> after = {d.Tag.get(), d.Tag->Field.get(), d.Meter_.get(), d.Meter_->Flow.get(),
                                          d.Meter_->Flow->Traffic_.get(), d.Meter_->Flow->FlowLoad_.get(),
                                          d.Meter_->Usage.get(), d.Meter_->App.get(), d.Meter_->App->Anomaly_.get()};
  EXPECT_EQ(after, records);
  ResetAll(d);
  // A smaller document of the same shape, with a 4-byte ip, also lands in the same buffer.
  ASSERT_TRUE(d.Unmarshal(Unhex("12 08 0a 06 0a 04 0a 00 00 01")));
  EXPECT_EQ(d.Tag->Field->Ip.data(), ip);
  EXPECT_EQ(Hex(d.Tag->Field->Ip), "0a 00 00 01");

  // Missing records are made; Reset drops the whole tree.
  Document partial;
  partial.Meter_.ensure().App.ensure().Latency_.ensure().RrtMax = 1;
  // ResetAll makes every absent record, so a partial tree and an empty document both end as the
  // same full empty tree.
  ResetAll(partial);
  EXPECT_EQ(Hex(*partial.Marshal()), kEmptyTree);
  Document none;
  ResetAll(none);
  EXPECT_EQ(Hex(*none.Marshal()), kEmptyTree);
  // Reset, by contrast, drops the nested records, leaving nothing to encode and no tag.
  none.Reset();
  EXPECT_EQ(none.Size(), 0u);
  EXPECT_EQ(none.GetTag(), nullptr);
}

// Every message is found by its full name, with a descriptor path equal to its index in
// declaration order and a pointer to the one gzipped file descriptor, which also unzips.
TEST(Metric, RegistrationDescriptorAndTexts) {
  InitMetric();
  const auto& reg = proto::GlobalRegistry();
  const char* names[] = {"MiniField", "MiniTag", "Meter", "Document", "FlowMeter", "Traffic", "Latency",
                         "Performance", "Anomaly", "FlowLoad", "UsageMeter", "AppMeter", "AppTraffic",
                         "AppLatency", "AppAnomaly", "Profile", "IoEventData", "ProcEvent", "PrometheusMetric"};
  for (int i = 0; i < 19; ++i) {
    auto m = reg.NewMessage(std::string("metric.") + names[i]);
    ASSERT_NE(m, nullptr) << names[i];
    EXPECT_EQ(m->Descriptor().path, std::vector<int>{i}) << names[i];
    EXPECT_EQ(m->Descriptor().gzipped.data(), fileDescriptor_da41641f55bff5df().data());
  }
  for (const char* e : {"metric.ProfileEventType", "metric.IoOperation", "metric.EventType"})
    EXPECT_NE(reg.EnumValueTable(e), nullptr) << e;
  // Enumeration tables are registered by full name; EventType's number 1 maps to IoEvent, and
  // IoOperation and EventType have paths 1 and 2.
  EXPECT_EQ(reg.EnumNameTable("metric.EventType")->at(1), "IoEvent");
  EXPECT_EQ(EnumDescriptor(IoOperation::Read).path, std::vector<int>{1});
  EXPECT_EQ(EnumDescriptor(EventType::IoEvent).path, std::vector<int>{2});
  ASSERT_TRUE(reg.FileDescriptor("metric.proto").has_value());
  EXPECT_EQ(reg.FileDescriptor("metric.proto")->data(), fileDescriptor_da41641f55bff5df().data());
  ASSERT_TRUE(proto::Gunzip(fileDescriptor_da41641f55bff5df()).has_value());

  EXPECT_EQ(String(ProfileEventType::EbpfMemInUse), "EbpfMemInUse");
  // Numbers without a name, positive or negative, print as decimal.
  EXPECT_EQ(String(static_cast<ProfileEventType>(5)), "5");
  EXPECT_EQ(String(static_cast<ProfileEventType>(-3)), "-3");
  EXPECT_EQ(String(IoOperation::Read), "Read");
  EXPECT_EQ(String(EventType::OtherEvent), "OtherEvent");
  EXPECT_EQ(ProfileEventType_value().at("EbpfOnCpu"), 1);
  EXPECT_EQ(IoOperation_name().size(), 2u);

  // Text form: member order (cit_max after rrt_max), enumerations by name.
  Latency l;
  l.RrtMax = 1, l.CitMax = 2, l.RttSum = 3;
  // Each pair is followed by a space, and fields left unset do not appear.
  EXPECT_EQ(l.String(), "rrt_max:1 cit_max:2 rtt_sum:3 ");
  Profile p;
  p.EventType_ = ProfileEventType::EbpfOffCpu;
  p.Pid = 4;
  EXPECT_EQ(p.String(), "event_type:EbpfOffCpu pid:4 ");
  p.EventType_ = static_cast<ProfileEventType>(9);
  // In the text form too, an enumeration number without a name is printed as the number.
  EXPECT_EQ(p.String(), "event_type:9 pid:4 ");

  // Getters of absent parts.
  ProcEvent e;
  EXPECT_EQ(e.GetIoEventData(), nullptr);
  // The default instance reports External for its event type and an empty ip.
  EXPECT_EQ(Profile::default_instance().GetEventType(), ProfileEventType::External);
  EXPECT_TRUE(Profile::default_instance().GetIp().empty());
}

}  // namespace
}  // namespace ombrix::flow_metrics::pb
