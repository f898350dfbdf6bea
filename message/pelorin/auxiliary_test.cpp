// The auxiliary messages of "pelorin.proto" (indexes 32 to 85): one table of
// wire cases per message group, sweeps driven by the schema's own descriptor
// (names, orders, wire types of every field), the record operations, and
// truncation of large records at every prefix.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>

#include <algorithm>
#include <set>

#include "base/json/value.h"
#include "base/json/write.h"
#include "message/pelorin/pelorin.pb.h"
#include "message/runtime/gzip.h"
#include "message/runtime/registry.h"
#include "message/runtime/testing.h"

namespace ombrix::pelorin {
namespace {

using google::protobuf::DescriptorProto;
using google::protobuf::FieldDescriptorProto;
using proto::testing::Hex;
using proto::testing::Unhex;

// The auxiliary messages are entries 32 through 85 of the schema's message list, both ends
// included, 54 in all; the sweeps loop over this range and CheckBindings must end one past
// kLastAuxiliary.
constexpr int kFirstAuxiliary = 32;
constexpr int kLastAuxiliary = 85;

// InitPelorin runs before every lookup, so a test can call make without setting anything up; the
// registry is asked for the package-qualified name, and callers assert the result is non-null,
// which catches a name the registry does not know.
std::unique_ptr<proto::Message> make(std::string_view type) {
  InitPelorin();
  return proto::GlobalRegistry().NewMessage("pelorin." + std::string(type));
}

// Member key order keeps the keys in the order the record gives them, so the expected strings in
// the tests can be written in declaration order.
std::string JSON(const proto::Message& m) {
  json::WriteOptions o;
  o.order = json::KeyOrder::member;
  return json::Write(m.ToJSON(), o);
}

// One input: decoded into a new record, it gives `error` (none when null)
// and leaves the record whose compact text is `text`. A decoded record
// encodes to `out`, or to `in` again when `out` is null.
struct Wire {
  // The message name without the package; make adds the "pelorin." prefix.
  const char* type;
  const char* in;
  const char* text;
  // Needed when decoding changes the bytes: fields sorted into number order, packed lists written
  // unpacked, a padded varint shortened, or a repeated singular field reduced to its last value.
  const char* out = nullptr;
  // When set, the decode must fail with exactly this text and `out` is not used; `text` then shows
  // what the partial decode left in the record.
  const char* error = nullptr;
};

// Each case gets a fresh record from make, so no state carries between cases. Success requires the
// bytes and Size to agree with the expected encoding. The text is compared in both outcomes, so a
// failed decode shows which earlier fields and list elements it kept.
void Check(std::initializer_list<Wire> cases) {
  for (const Wire& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " [" + c.in + "]");
    auto m = make(c.type);
    ASSERT_NE(m, nullptr);
    auto r = m->Unmarshal(Unhex(c.in));
    if (c.error != nullptr) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      // With `out` null the input must already be canonical, so encoding it again must give the
      // very same bytes.
      const std::string want = Unhex(c.out != nullptr ? c.out : c.in);
      // Both sides go through Hex so a mismatch prints readable byte lists.
      EXPECT_EQ(Hex(*m->Marshal()), Hex(want));
      EXPECT_EQ(m->Size(), want.size());
    }
    EXPECT_EQ(m->String(), c.text);
  }
}

// A record built in code: its size, its bytes, and the bytes decode back
// into a record with the same text.
void Encodes(const proto::Message& m, const char* hex) {
  // The trace names the message and its text, so a failure among many Encodes calls points at the
  // record.
  SCOPED_TRACE(std::string(m.FullName()) + " " + m.String());
  const std::string want = Unhex(hex);
  EXPECT_EQ(m.Size(), want.size());
  EXPECT_EQ(Hex(*m.Marshal()), Hex(want));
  // New gives an empty record of the same type, so the round trip goes through that type's own
  // decoder.
  auto back = m.New();
  ASSERT_TRUE(back->Unmarshal(want).has_value());
  // Equal text after decoding shows the bytes lost no field the record had.
  EXPECT_EQ(back->String(), m.String());
}

const google::protobuf::FileDescriptorProto& Schema() {
  // Decoded once, on first use, from the gzipped descriptor the registry keeps for pelorin.proto.
  // EXPECT is used in place of ASSERT because ASSERT returns void and cannot appear in a lambda
  // that must return the descriptor.
  static const google::protobuf::FileDescriptorProto fd = [] {
    InitPelorin();
    google::protobuf::FileDescriptorProto d;
    auto gz = proto::GlobalRegistry().FileDescriptor("pelorin.proto");
    EXPECT_TRUE(gz.has_value());
    EXPECT_TRUE(d.ParseFromString(*proto::Gunzip(*gz)));
    return d;
  }();
  return fd;
}

// The member name of a schema field: underscores dropped and the letter
// after each raised, an underscore before a digit kept, a letter after a
// digit raised (epc_id_1 -> EpcId_1, pod_k8s_label_map -> PodK8SLabelMap).
std::string MemberName(std::string_view field) {
  // Worked example: epc_id_1 raises e to E, drops the underscore before i and raises that letter,
  // then keeps the underscore before 1, giving EpcId_1. Likewise ipv4_real gives Ipv4Real,
  // matching the getters GetIpv4_1 and GetIpv4Real.
  std::string out;
  // True at the start, so the first letter is always raised.
  bool raise = true;
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '_') {
      // The underscore is kept only when a digit follows, so ipv4_0 and ipv4_1 stay apart from a
      // name such as ipv40.
      if (i + 1 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '9') out.push_back('_');
      raise = true;
      continue;
    }
    const bool digit = c >= '0' && c <= '9';
    // Only lower-case ASCII letters are raised; digits and upper-case letters pass through as they
    // are.
    out.push_back(raise && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    // A digit raises the next letter: in pod_k8s the 8 turns s into S, giving PodK8S.
    raise = digit;
  }
  return out;
}

// A base-128 varint, low seven bits first, with the high bit set on every byte but the last. For
// 300: 300 & 0x7f = 0x2c, plus the high bit, gives ac; then 300 >> 7 = 2, so the result is ac 02.
std::string Varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    // The cast keeps only the low eight bits, so v | 0x80 yields the low seven bits with the
    // continuation bit set.
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

// The field number sits above the three wire-type bits. Key(1000, 0) is 8000, written c0 3e, as
// used for the unknown field below; Key(16, 2) is 130, written 82 01.
std::string Key(int number, int wire) { return Varint(static_cast<uint64_t>(number) << 3 | static_cast<uint64_t>(wire)); }

// The types that travel with wire type 2; the sweeps and Binding treat every other type as a
// varint.
bool LengthDelimited(const FieldDescriptorProto& f) {
  return f.type() == FieldDescriptorProto::TYPE_STRING || f.type() == FieldDescriptorProto::TYPE_BYTES ||
         f.type() == FieldDescriptorProto::TYPE_MESSAGE;
}

// ---------------------------------------------------------------------------
// Sweeps over the 54 messages, from the schema's descriptor.

TEST(AuxiliarySchema, EmptyRecordsAndTheDecodersOwnNames) {
  const auto& fd = Schema();
  for (int i = kFirstAuxiliary; i <= kLastAuxiliary; ++i) {
    const std::string& name = fd.message_type(i).name();
    SCOPED_TRACE(name);
    auto m = make(name);
    ASSERT_NE(m, nullptr);
    // The registry's record must carry this message's own index as its path, so the generated code
    // and the schema list the messages in the same order.
    EXPECT_EQ(m->Descriptor().path, std::vector<int>{i});
    // An empty input decodes to an empty record whose size, bytes, text and JSON are all empty.
    ASSERT_TRUE(m->Unmarshal("").has_value());
    EXPECT_EQ(m->Size(), 0u);
    EXPECT_EQ(*m->Marshal(), "");
    EXPECT_EQ(m->String(), "");
    EXPECT_EQ(JSON(*m), "{}");
    // The end-group test comes before the field-number test: key 04 is field 0.
    for (const char* key : {"0c", "04"}) {
      auto r = make(name)->Unmarshal(Unhex(key));
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), "proto: " + name + ": wiretype end group for non-group");
    }
    // 00 is field 0 with wire type 0; with no end group involved, the zero field number is what
    // gets reported.
    auto r = make(name)->Unmarshal(Unhex("00"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "proto: " + name + ": illegal tag 0 (wire type 0)");
  }
}

// A known field number with a wire type it does not take fails with the
// member's name; it never becomes an unknown field.
TEST(AuxiliarySchema, WrongWireTypesNameTheMember) {
  const auto& fd = Schema();
  int checked = 0;
  for (int i = kFirstAuxiliary; i <= kLastAuxiliary; ++i) {
    const DescriptorProto& d = fd.message_type(i);
    for (const auto& f : d.field()) {
      // A repeated scalar also takes wire type 2 as a packed list, so 2 counts as wrong only for
      // fields that cannot be packed.
      const bool packable = f.label() == FieldDescriptorProto::LABEL_REPEATED && !LengthDelimited(f);
      // Wire types 1, 3 and 5 must fail for every field of these messages, so any field bound to a
      // fixed-width or group type would break this sweep.
      std::vector<int> wrong = {1, 3, 5};
      // A length-delimited field refuses varint 0; a singular varint field refuses 2.
      if (!packable) wrong.push_back(LengthDelimited(f) ? 0 : 2);
      for (int wire : wrong) {
        SCOPED_TRACE(d.name() + "." + f.name() + " wire type " + std::to_string(wire));
        auto m = make(d.name());
        // Eight zero bytes follow the key so the input does not run out first: the wire-type check
        // has to be what fails, not an early end.
        auto r = m->Unmarshal(Key(f.number(), wire) + std::string(8, '\0'));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(),
                  "proto: wrong wireType = " + std::to_string(wire) + " for field " + MemberName(f.name()));
        // The rejected occurrence leaves no trace, not even as an unknown field.
        EXPECT_EQ(m->String(), "");
        ++checked;
      }
    }
  }
  // Guards against a sweep that checks nothing, for example when the schema yields no fields.
  EXPECT_GT(checked, 0);
}

// Every field present once (0, false, the empty text, an empty record),
// sent in declaration order behind an unknown field: the wire comes back in
// number order with the unknown field last; text and JSON keep declaration
// order, enumerations by name in text and by number in JSON, empty bytes
// left out of JSON.
TEST(AuxiliarySchema, EveryFieldPresentOrdersAndForms) {
  const auto& fd = Schema();
  auto& reg = proto::GlobalRegistry();
  // Key(1000, 0) is c0 3e and the value is 1; each of the 54 messages must keep it as an unknown
  // field.
  const std::string unknown = Unhex("c0 3e 01");  // field 1000, varint 1
  for (int i = kFirstAuxiliary; i <= kLastAuxiliary; ++i) {
    const DescriptorProto& d = fd.message_type(i);
    SCOPED_TRACE(d.name());
    // `in` starts with the unknown field and then gets each declared field; text and js grow
    // alongside it in declaration order.
    std::string in = unknown, text, js = "{";
    // Each field's bytes are stored with its number, so the expected wire can be put into number
    // order after the loop.
    std::vector<std::pair<int, std::string>> wire;
    for (const auto& f : d.field()) {
      const bool rep = f.label() == FieldDescriptorProto::LABEL_REPEATED;
      std::string bytes, value, jvalue;
      switch (f.type()) {
        case FieldDescriptorProto::TYPE_STRING:
          // Key plus a zero length: present but empty.
          bytes = Key(f.number(), 2) + '\0';
          value = "\"\"";
          jvalue = "\"\"";
          break;
        case FieldDescriptorProto::TYPE_BYTES:
          // jvalue stays empty, so the JSON expectation leaves present-empty bytes out.
          bytes = Key(f.number(), 2) + '\0';
          value = "\"\"";
          break;
        case FieldDescriptorProto::TYPE_MESSAGE:
          bytes = Key(f.number(), 2) + '\0';
          // Unlike empty bytes, an empty nested record still appears in JSON, as {}.
          value = "<>";
          jvalue = "{}";
          break;
        case FieldDescriptorProto::TYPE_BOOL:
          bytes = Key(f.number(), 0) + '\0';
          value = jvalue = "false";
          break;
        case FieldDescriptorProto::TYPE_ENUM: {
          bytes = Key(f.number(), 0) + '\0';
          // type_name begins with '.', so substr(1) gives the registry's key; the table's entry
          // for 0 is the name that text shows for value 0.
          const auto* names = reg.EnumNameTable(f.type_name().substr(1));
          ASSERT_NE(names, nullptr) << f.type_name();
          value = std::string(names->at(0));
          jvalue = "0";
          break;
        }
        // Every remaining scalar type gets varint 0, so a fixed-width field in these messages
        // would make the decode or the expected wire disagree.
        default:
          bytes = Key(f.number(), 0) + '\0';
          value = jvalue = "0";
      }
      in += bytes;
      wire.emplace_back(f.number(), bytes);
      text += f.name() + ":" + value + " ";
      if (!jvalue.empty()) {
        if (js.size() > 1) js += ",";
        // A repeated field is present once, so JSON shows a one-element list.
        js += "\"" + f.name() + "\":" + (rep ? "[" + jvalue + "]" : jvalue);
      }
    }
    // Pairs compare by number first, and numbers are unique within a message, so this sorts the
    // fields into wire order.
    std::sort(wire.begin(), wire.end());
    std::string out;
    for (const auto& w : wire) out += w.second;
    // The unknown field arrived first but is written after every known one.
    out += unknown;
    auto m = make(d.name());
    ASSERT_TRUE(m->Unmarshal(in).has_value());
    EXPECT_EQ(Hex(*m->Marshal()), Hex(out));
    // Size must equal the length of the expected wire, unknown bytes included.
    EXPECT_EQ(m->Size(), out.size());
    // Unknown fields print as number:value after the declared fields.
    EXPECT_EQ(m->String(), text + "1000:1 ");
    EXPECT_EQ(JSON(*m), js + "}");
    // Reset forgets everything, the unknown bytes too.
    m->Reset();
    EXPECT_EQ(m->Size(), 0u);
    EXPECT_EQ(m->String(), "");
  }
}

// The binding text of a field, from the schema.
std::string Binding(const FieldDescriptorProto& f) {
  // Builds the expected binding text. For metric_ids, a repeated varint with field number 8, this
  // gives varint,8,rep,name=metric_ids,json=metricIds, as checked below.
  std::string s = LengthDelimited(f) ? "bytes" : "varint";
  s += "," + std::to_string(f.number());
  s += f.label() == FieldDescriptorProto::LABEL_REPEATED ? ",rep" : ",opt";
  s += ",name=" + f.name();
  // json is added only when it differs from the name: ipv4_1 has the json name ipv41 and gets
  // json=, while ips does not.
  if (f.json_name() != f.name()) s += ",json=" + f.json_name();
  if (f.type() == FieldDescriptorProto::TYPE_ENUM) s += ",enum=" + f.type_name().substr(1);
  if (f.has_default_value()) {
    // Defaults are taken as written in the schema. Enum defaults become numbers through the
    // registry's value table, and bool true/false become 1/0. An explicit empty string default
    // therefore gives def= with nothing after it.
    std::string def = f.default_value();
    if (f.type() == FieldDescriptorProto::TYPE_ENUM)
      def = std::to_string(proto::GlobalRegistry().EnumValueTable(f.type_name().substr(1))->at(def));
    else if (f.type() == FieldDescriptorProto::TYPE_BOOL)
      def = def == "true" ? "1" : "0";
    s += ",def=" + def;
  }
  return s;
}

// A comma fold calls the lambda once per type in pack order, pairing the n-th type with
// message_type(32 + n).
template <class... R>
void CheckBindings() {
  const auto& fd = Schema();
  int i = kFirstAuxiliary;
  (
      [&] {
        const DescriptorProto& d = fd.message_type(i++);
        ASSERT_EQ(R::kFullName, "pelorin." + d.name());
        // The count of bindings must match the schema's fields; each binding is then compared by
        // declaration index.
        ASSERT_EQ(R::kFieldBindings.size(), static_cast<size_t>(d.field_size())) << d.name();
        for (int j = 0; j < d.field_size(); ++j)
          EXPECT_EQ(R::kFieldBindings[j], Binding(d.field(j))) << d.name() << " " << j;
      }(),
      ...);
  // Exactly 54 types were given, one per auxiliary index.
  EXPECT_EQ(i, kLastAuxiliary + 1);
}

TEST(AuxiliarySchema, FieldBindingTexts) {
  // The types must follow the schema's order; leaving one out or swapping two shifts every later
  // index and fails the kFullName check.
  CheckBindings<GenesisPlatformData, Ip, Lldp, InterfaceInfo, Tag, ProcessInfo, GenesisProcessData,
                GenesisSyncRequest, GenesisSyncResponse, KubernetesAPISyncRequest, KubernetesAPISyncResponse,
                KubernetesClusterIDRequest, KubernetesClusterIDResponse, Pcap, PcapBatch, GPIDSyncEntry,
                GPIDSyncRequest, ShareGPIDSyncRequests, GPIDSyncResponse, GlobalGPIDEntry, GPIDGlobalData,
                RealClientToRealServer, RealGlobalData, RipToVip, RVData, GPIDVTapData, AgentCacheRequest,
                AgentCacheResponse, LabelRequest, LabelResponse, MetricLabelRequest, MetricLabelResponse,
                TargetRequest, TargetResponse, PrometheusLabelRequest, PrometheusLabelResponse, OrgLabelResponse,
                PrometheusTargetRequest, PrometheusTargetResponse, PodK8SLabelMap, DeviceMap, IdNameMap,
                UniversalTagNameMapsRequest, UniversalTagNameMapsResponse, AgentId, CommandParam, RemoteCommand,
                LinuxNamespace, CommandResult, Parameter, RemoteExecRequest, RemoteExecResponse, OrgIDsRequest,
                OrgIDsResponse>();
  // Declaration order; json only where it differs from the name; enum and
  // bool defaults as numbers, an explicit empty text as nothing.
  EXPECT_EQ(GenesisPlatformData::kFieldBindings[0], "bytes,7,rep,name=ips");
  EXPECT_EQ(GenesisPlatformData::kFieldBindings[1], "varint,10,opt,name=platform_enabled,json=platformEnabled");
  // Index 13 holds field 14: the table is indexed by declaration, not by field number.
  EXPECT_EQ(GPIDSyncEntry::kFieldBindings[13], "varint,14,opt,name=role_real,json=roleReal,enum=pelorin.RoleType,def=0");
  // def=0 appears only because the schema gives this field an explicit default; ips at index 0 has
  // none.
  EXPECT_EQ(GPIDSyncEntry::kFieldBindings[2], "varint,3,opt,name=ipv4_1,json=ipv41,def=0");
  EXPECT_EQ(GPIDSyncRequest::kFieldBindings[3],
            "varint,4,opt,name=entries_compress_algorithm,json=entriesCompressAlgorithm,"
            "enum=pelorin.GPIDSyncCompressAlgorithm,def=0");
  // An explicit empty default keeps def= with nothing after it.
  EXPECT_EQ(InterfaceInfo::kFieldBindings[6], "bytes,7,opt,name=netns,def=");
  EXPECT_EQ(InterfaceInfo::kFieldBindings[7], "varint,8,opt,name=netns_id,json=netnsId,def=0");
  // Index 4 holds field 6 and index 6 holds field 3, since this message declares its fields out of
  // number order.
  EXPECT_EQ(RemoteExecRequest::kFieldBindings[4], "varint,6,opt,name=batch_len,json=batchLen,def=1048576");
  EXPECT_EQ(RemoteExecRequest::kFieldBindings[6], "varint,3,opt,name=command_id,json=commandId");
  EXPECT_EQ(RemoteCommand::kFieldBindings[0], "bytes,2,opt,name=cmd");
  EXPECT_EQ(RemoteCommand::kFieldBindings[5], "varint,1,opt,name=id");
  EXPECT_EQ(CommandResult::kFieldBindings[0], "varint,1,opt,name=errno");
  // An enum type from another package keeps that package in its name.
  EXPECT_EQ(GenesisSyncRequest::kFieldBindings[1], "varint,2,opt,name=pelorin_type,json=pelorinType,enum=common.PelorinType");
  // The json name comes from the descriptor, podK8sLabelMap, not from MemberName, which gives
  // PodK8SLabelMap.
  EXPECT_EQ(UniversalTagNameMapsResponse::kFieldBindings[1], "bytes,2,rep,name=pod_k8s_label_map,json=podK8sLabelMap");
  EXPECT_EQ(TargetResponse::kFieldBindings[7], "varint,8,rep,name=metric_ids,json=metricIds");
  // A message with no fields has an empty table.
  EXPECT_TRUE(OrgIDsRequest::kFieldBindings.empty());
}

// ---------------------------------------------------------------------------
// Genesis platform report: GenesisPlatformData, Ip, Lldp, InterfaceInfo.

TEST(GenesisPlatformMessages, Wire) {
  // 82 01 is Key(16, 2), the first field number that needs a two-byte key. In the Ip cases, field
  // 2 takes 85 80 80 80 10, which is 2^32 + 5: it keeps only the low 32 bits, 5, and is written
  // back as 10 05, while mac keeps the full ten-byte value. Unknown field 5 moves behind fields 2
  // and 9.
  Check({
      {"GenesisPlatformData", "50 00", "platform_enabled:false "},
      // Every two-byte key, each list element with its own key.
      {"GenesisPlatformData", "82 01 01 61 8a 01 01 62 a2 01 00 f2 01 01 63 f2 01 00 fa 01 01 64 82 02 00",
       "raw_brctl_show:\"a\" raw_vlan_config:\"b\" lldp_info:<> raw_ip_netns:\"c\" raw_ip_netns:\"\" "
       "raw_ip_addrs:\"d\" interfaces:<> "},
      {"GenesisPlatformData", "82 02 00 82 02 00", "interfaces:<> interfaces:<> "},
      {"Ip", "22 00", "ip:\"\" "},
      {"Ip", "4a 01 75 28 07 10 01", "last_seen:1 port_uuid:\"u\" 5:7 ", "10 01 4a 01 75 28 07"},
      {"Ip", "18 ff ff ff ff ff ff ff ff ff 01 10 85 80 80 80 10", "last_seen:5 mac:18446744073709551615 ",
       "10 05 18 ff ff ff ff ff ff ff ff ff 01"},
      {"InterfaceInfo", "3a 00", "netns:\"\" "},
      {"InterfaceInfo", "40 00", "netns_id:0 "},
      {"InterfaceInfo", "4a 01 74 08 01", "mac:1 if_type:\"t\" ", "08 01 4a 01 74"},
      {"Lldp", "5a 01 64 2a 01 6d 12 01 73", "system_name:\"s\" management_address:\"m\" port_description:\"d\" ",
       "12 01 73 2a 01 6d 5a 01 64"},
      // Failures: what came before stays, a list element is appended
      // before its bytes are decoded, a length past the end appends nothing.
      {"GenesisPlatformData", "a0 01 00", "", nullptr, "proto: wrong wireType = 0 for field LldpInfo"},
      {"GenesisPlatformData", "f0 01 00", "", nullptr, "proto: wrong wireType = 0 for field RawIpNetns"},
      {"GenesisPlatformData", "3a 02 22 05", "ips:<> ", nullptr, "unexpected EOF"},
      {"GenesisPlatformData", "3a 05 18 01", "", nullptr, "unexpected EOF"},
      {"GenesisPlatformData", "a2 01 02 0a 00 82 02 01 0c", "lldp_info:<interface:\"\" > interfaces:<> ", nullptr,
       "proto: InterfaceInfo: wiretype end group for non-group"},
      {"InterfaceInfo", "22 00 2a 00", "device_id:\"\" ", nullptr, "proto: wrong wireType = 2 for field TapIndex"},
  });
}

TEST(GenesisPlatformMessages, GettersAndJSON) {
  // The shared default instance answers every getter with the default for an absent field: empty
  // text, zero, false, or no list elements.
  const InterfaceInfo& none = InterfaceInfo::default_instance();
  EXPECT_EQ(none.GetNetns(), "");
  EXPECT_EQ(none.GetNetnsId(), 0u);
  EXPECT_EQ(none.GetIfType(), "");
  EXPECT_TRUE(none.GetIp().empty());
  EXPECT_TRUE(GenesisPlatformData::default_instance().GetInterfaces().empty());
  EXPECT_FALSE(GenesisPlatformData::default_instance().GetPlatformEnabled());
  static_assert(Default_InterfaceInfo_NetnsId == 0);
  static_assert(Default_InterfaceInfo_Netns.empty() && Default_InterfaceInfo_IfType.empty());

  // The address bytes: absent and present-empty read alike as no bytes, but
  // only the present one is written; JSON leaves both out.
  Ip absent, empty;
  // An empty view still marks the field present.
  empty.SetIp(std::string_view());
  EXPECT_FALSE(absent.GetIp().has_value());
  // value_or shows the present-empty value is an empty string, not the fallback.
  EXPECT_EQ(empty.GetIp().value_or("x"), "");
  Encodes(absent, "");
  // Only the present record is written: key 22, which is Key(4, 2), then length 0.
  Encodes(empty, "22 00");
  EXPECT_EQ(JSON(empty), "{}");
  Ip full;
  full.SetIp(std::string("\x0a\x00\x00\x01", 4));
  full.SetMac(1);
  // Bytes go to JSON as base64 text; mac comes first because it is declared first.
  EXPECT_EQ(JSON(full), R"({"mac":1,"ip":"CgAAAQ=="})");
  // Text escapes bytes with \n for 0x0a and three-digit octal for other non-printing bytes.
  EXPECT_EQ(full.String(), "mac:1 ip:\"\\n\\000\\000\\001\" ");

  GenesisPlatformData p;
  // The fields are set out of number order, but the encoding follows the numbers: ips (7, key 3a),
  // platform_enabled (10, key 50), raw_brctl_show (16, key 82 01), interfaces (32, key 82 02).
  p.Ips.emplace_back().SetMac(1);
  p.Ips[0].SetIp(std::string_view());
  p.SetPlatformEnabled(true);
  p.SetRawBrctlShow("b");
  p.Interfaces.emplace_back().SetName("x");
  // In 3a 04, the nested Ip holds mac (18 01) and the present-empty ip (22 00), four bytes in all;
  // the interface holds name as 1a 01 78, three bytes.
  Encodes(p, "3a 04 18 01 22 00 50 01 82 01 01 62 82 02 03 1a 01 78");
  // JSON drops the present-empty ip inside the list element, just as it does for bytes at the top
  // level.
  EXPECT_EQ(JSON(p), R"({"ips":[{"mac":1}],"platform_enabled":true,"raw_brctl_show":"b","interfaces":[{"name":"x"}]})");
}

// ---------------------------------------------------------------------------
// Genesis process report and sync: Tag, ProcessInfo, GenesisProcessData,
// GenesisSyncRequest, GenesisSyncResponse.

TEST(GenesisProcessMessages, Wire) {
  // The ProcessInfo case 42 00 38 00 is field 8 then field 7 and comes back as 38 00 42 00. As in
  // Ip, 85 80 80 80 10 keeps only its low 32 bits, 5. A ten-byte all-ones varint gives
  // pelorin_type -1, printed as a number. The failing cases show that nested elements are appended
  // before their bytes decode.
  Check({
      {"Tag", "0a 00", "key:\"\" "},
      {"ProcessInfo", "42 00 38 00", "netns_id:0 container_id:\"\" ", "38 00 42 00"},
      {"ProcessInfo", "30 85 80 80 80 10", "start_time:5 ", "30 05"},
      {"ProcessInfo", "5a 03 0a 01 6b 5a 02 12 00", "os_app_tags:<key:\"k\" > os_app_tags:<value:\"\" > "},
      {"GenesisProcessData", "2a 00 2a 02 10 01", "process_entries:<> process_entries:<pid:1 > "},
      {"GenesisSyncRequest", "08 01 10 01 1a 01 73 20 02 2a 01 6b 32 01 6e 3a 01 74 4a 00 52 00",
       "version:1 pelorin_type:PLN_PROCESS source_ip:\"s\" vtap_id:2 kubernetes_cluster_id:\"k\" nat_ip:\"n\" "
       "team_id:\"t\" platform_data:<> process_data:<> "},
      {"GenesisSyncRequest", "10 ff ff ff ff ff ff ff ff ff 01", "pelorin_type:-1 "},
      {"GenesisSyncRequest", "40 05 52 00", "process_data:<> 8:5 ", "52 00 40 05"},
      // Field 9 twice: one record, merged.
      {"GenesisSyncRequest", "4a 02 50 01 4a 02 5a 00", "platform_data:<platform_enabled:true raw_hostname:\"\" > ",
       "4a 04 50 01 5a 00"},
      {"GenesisSyncResponse", "08 00", "version:0 "},
      {"GenesisSyncRequest", "4a 03 50 01 0c", "platform_data:<platform_enabled:true > ", nullptr,
       "proto: GenesisPlatformData: wiretype end group for non-group"},
      {"GenesisProcessData", "2a 03 5a 01 0c", "process_entries:<os_app_tags:<> > ", nullptr,
       "proto: Tag: wiretype end group for non-group"},
      {"ProcessInfo", "0a 01 61 5a 05 0a 01", "name:\"a\" ", nullptr, "unexpected EOF"},
      {"GenesisSyncRequest", "50 00", "", nullptr, "proto: wrong wireType = 0 for field ProcessData"},
  });

  GenesisSyncRequest r;
  r.SetVersion(0);
  r.SetPelorinType(::ombrix::common::PelorinType::PLN_VM);
  // ensure creates the nested record empty, so it is written as 4a 00 though it holds nothing.
  r.PlatformData_.ensure();
  Encodes(r, "08 00 10 02 4a 00");
  r.SetPelorinType(static_cast<::ombrix::common::PelorinType>(-1));
  // The size is 2 for version, plus 11 for key 10 and the ten-byte sign-extended -1, plus 2 for
  // the empty platform data.
  EXPECT_EQ(r.Size(), 2u + 11u + 2u);
  // JSON writes the enum by number, here -1.
  EXPECT_EQ(JSON(r), R"({"version":0,"pelorin_type":-1,"platform_data":{}})");

  const GenesisSyncRequest& none = GenesisSyncRequest::default_instance();
  EXPECT_EQ(none.GetPelorinType(), ::ombrix::common::PelorinType::PLN_UNKNOWN);
  // An absent nested record reads as nullptr, not as an empty record.
  EXPECT_EQ(none.GetPlatformData(), nullptr);
  EXPECT_EQ(none.GetProcessData(), nullptr);
  EXPECT_EQ(ProcessInfo::default_instance().GetContainerId(), "");
  // The Default_ constants are compile-time values, so these checks run at build time.
  static_assert(Default_ProcessInfo_NetnsId == 0 && Default_ProcessInfo_ContainerId.empty());
  static_assert(Default_GenesisSyncRequest_Version == 0 && Default_GenesisSyncResponse_Version == 0);
}

// ---------------------------------------------------------------------------
// Kubernetes API sync and cluster ID.

TEST(KubernetesMessages, Wire) {
  // f2 02 is Key(46, 2): 46 << 3 | 2 = 370 = 0x172, written as the low seven bits 0x72 plus the
  // high bit, then 2. The unknown field 3 of KubernetesClusterIDRequest moves behind field 46. In
  // the failing cases, the second entries element is kept, empty, after its first field has the
  // wrong type.
  Check({
      {"KubernetesClusterIDRequest", "f2 02 01 61", "kubernetes_cluster_name:\"a\" "},
      {"KubernetesClusterIDRequest", "1a 01 61 f2 02 01 62", "kubernetes_cluster_name:\"b\" 3:\"a\" ",
       "f2 02 01 62 1a 01 61"},
      {"KubernetesClusterIDResponse", "0a 00 12 01 63", "error_msg:\"\" cluster_id:\"c\" "},
      {"KubernetesAPISyncRequest", "0a 01 63 10 05 1a 00 20 07 2a 01 73 32 01 74 52 00",
       "cluster_id:\"c\" version:5 error_msg:\"\" vtap_id:7 source_ip:\"s\" team_id:\"t\" entries:<> "},
      {"KubernetesAPISyncRequest", "52 00 52 02 1a 00 52 02 20 01", "entries:<> entries:<compressed_info:\"\" > entries:<4:1 > "},
      {"KubernetesAPISyncRequest", "20 85 80 80 80 10", "vtap_id:5 ", "20 05"},
      {"KubernetesAPISyncResponse", "08 00", "version:0 "},
      {"KubernetesAPISyncRequest", "52 00 52 02 08 00", "entries:<> entries:<> ", nullptr,
       "proto: wrong wireType = 0 for field Type"},
      {"KubernetesAPISyncRequest", "52 01 0c", "entries:<> ", nullptr,
       "proto: KubernetesAPIInfo: wiretype end group for non-group"},
  });
  KubernetesClusterIDRequest k;
  k.SetKubernetesClusterName("a");
  // A record built in code gives the same bytes as the decoded one above.
  Encodes(k, "f2 02 01 61");
  EXPECT_EQ(KubernetesAPISyncRequest::default_instance().GetVersion(), 0u);
  EXPECT_TRUE(KubernetesAPISyncRequest::default_instance().GetEntries().empty());
}

// ---------------------------------------------------------------------------
// GPID sync: GPIDSyncEntry, GPIDSyncRequest, ShareGPIDSyncRequests,
// GPIDSyncResponse. Side 1 comes before side 0 on the wire.

TEST(GPIDSyncMessages, Wire) {
  // 18 81 80 80 50 is 1 + 0x50 · 2^21 = 167772161, a five-byte value in a uint32 field. The padded
  // 85 80 80 80 10 shrinks to 05 for both epc_id_1 and the role_real enum, which prints 5 as a
  // number. Inside ShareGPIDSyncRequests, elements are kept one by one up to the failing end
  // group.
  Check({
      {"GPIDSyncRequest", "0a 00 12 00 2a 00", "ctrl_ip:\"\" ctrl_mac:\"\" team_id:\"\" "},
      {"GPIDSyncEntry", "08 01 18 81 80 80 50 20 50 70 02",
       "protocol:TCP_SERVICE ipv4_1:167772161 port_1:80 role_real:ROLE_SERVER "},
      {"GPIDSyncResponse", "08 00 12 0b 08 01 18 81 80 80 50 20 50 70 02",
       "entries_compress_algorithm:COMPRESS_ALRO_NONE entries:<protocol:TCP_SERVICE ipv4_1:167772161 port_1:80 "
       "role_real:ROLE_SERVER > "},
      {"GPIDSyncEntry", "08 ff ff ff ff ff ff ff ff ff 01", "protocol:-1 "},
      {"GPIDSyncEntry", "10 01 18 02 20 03 28 04 30 05 38 06 40 07 48 08 50 09 58 0a 60 0b 68 0c 70 01 78 0d",
       "epc_id_1:1 ipv4_1:2 port_1:3 pid_1:4 epc_id_0:5 ipv4_0:6 port_0:7 pid_0:8 epc_id_real:9 ipv4_real:10 "
       "port_real:11 pid_real:12 role_real:ROLE_CLIENT netns_idx:13 "},
      {"GPIDSyncEntry", "10 85 80 80 80 10 70 85 80 80 80 10", "epc_id_1:5 role_real:5 ", "10 05 70 05"},
      {"GPIDSyncRequest", "52 00", "entries:<> "},
      {"GPIDSyncRequest", "3a 01 61 52 02 08 01", "entries:<protocol:TCP_SERVICE > 7:\"a\" ", "52 02 08 01 3a 01 61"},
      {"ShareGPIDSyncRequests", "0a 01 61 12 00 18 01", "server_ip:\"a\" sync_requests:<> org_id:1 "},
      {"ShareGPIDSyncRequests", "12 04 52 02 08 01", "sync_requests:<entries:<protocol:TCP_SERVICE > > "},
      {"ShareGPIDSyncRequests", "12 04 52 02 08 02 12 03 52 01 0c",
       "sync_requests:<entries:<protocol:UDP_SERVICE > > sync_requests:<entries:<> > ", nullptr,
       "proto: GPIDSyncEntry: wiretype end group for non-group"},
      {"GPIDSyncResponse", "10 00", "", nullptr, "proto: wrong wireType = 0 for field Entries"},
  });

  GPIDSyncEntry e;
  // Field 2 is epc_id_1 and field 6 is epc_id_0, so the getters show which side each number went
  // to.
  ASSERT_TRUE(e.Unmarshal(Unhex("10 01 18 02 30 05 38 06 58 0a 78 0d")).has_value());
  EXPECT_EQ(e.GetEpcId_1(), 1u);
  EXPECT_EQ(e.GetIpv4_1(), 2u);
  EXPECT_EQ(e.GetEpcId_0(), 5u);
  EXPECT_EQ(e.GetIpv4_0(), 6u);
  EXPECT_EQ(e.GetIpv4Real(), 10u);
  EXPECT_EQ(e.GetNetnsIdx(), 13u);

  // Every field at its longest: 100 bytes, so a request's entry always has
  // a one-byte length.
  GPIDSyncEntry big;
  big.SetProtocol(static_cast<ServiceProtocol>(-1));
  big.SetRoleReal(static_cast<RoleType>(INT32_MIN));
  for (auto set : {&GPIDSyncEntry::SetEpcId_1, &GPIDSyncEntry::SetIpv4_1, &GPIDSyncEntry::SetPort_1,
                   &GPIDSyncEntry::SetPid_1, &GPIDSyncEntry::SetEpcId_0, &GPIDSyncEntry::SetIpv4_0,
                   &GPIDSyncEntry::SetPort_0, &GPIDSyncEntry::SetPid_0, &GPIDSyncEntry::SetEpcIdReal,
                   &GPIDSyncEntry::SetIpv4Real, &GPIDSyncEntry::SetPortReal, &GPIDSyncEntry::SetPidReal,
                   &GPIDSyncEntry::SetNetnsIdx})
    (big.*set)(UINT32_MAX);
  // 100 bytes: thirteen uint32 fields at UINT32_MAX each take a one-byte key plus five bytes (78
  // in all), and the two enums at -1 and INT32_MIN each sign-extend to ten bytes plus a key (22).
  EXPECT_EQ(big.Size(), 100u);
  GPIDSyncRequest req;
  req.Entries.emplace_back() = big;
  // 102 bytes: key 52, the one-byte length 64 (100), and the 100 bytes of the entry.
  EXPECT_EQ(req.Size(), 102u);
  EXPECT_EQ(Hex(req.Marshal()->substr(0, 2)), "52 64");

  GPIDSyncRequest asked;  // what the client sends when no option is given
  asked.SetCtrlIp("");
  asked.SetCtrlMac("");
  asked.SetTeamId("");
  Encodes(asked, "0a 00 12 00 2a 00");
  // Present-empty strings do appear in JSON, unlike present-empty bytes.
  EXPECT_EQ(JSON(asked), R"({"ctrl_ip":"","ctrl_mac":"","team_id":""})");

  EXPECT_EQ(GPIDSyncEntry::default_instance().GetRoleReal(), RoleType::ROLE_NONE);
  EXPECT_TRUE(GPIDSyncResponse::default_instance().GetEntries().empty());
  EXPECT_EQ(GPIDSyncResponse::default_instance().GetEntriesCompressAlgorithm(),
            GPIDSyncCompressAlgorithm::COMPRESS_ALRO_NONE);
  static_assert(Default_GPIDSyncEntry_RoleReal == RoleType::ROLE_NONE);
  static_assert(Default_GPIDSyncEntry_Ipv4Real == 0 && Default_GPIDSyncEntry_EpcId_1 == 0);
  static_assert(Default_GPIDSyncRequest_EntriesCompressAlgorithm == GPIDSyncCompressAlgorithm::COMPRESS_ALRO_NONE);
  static_assert(Default_GPIDSyncResponse_EntriesCompressAlgorithm == GPIDSyncCompressAlgorithm::COMPRESS_ALRO_NONE);
}

// ---------------------------------------------------------------------------
// Packet-capture batches: Pcap, PcapBatch.

TEST(PcapMessages, Wire) {
  // 32 03 01 ac 02 is field 6 packed, three bytes holding 1 and 300, written back unpacked as 30
  // 01 30 ac 02. An empty packed run adds nothing and encodes to nothing. A ten-byte length with
  // the top bit set reads as negative, and a varint running past ten bytes is an overflow.
  Check({
      {"Pcap", "30 01 30 ac 02", "acl_gids:1 acl_gids:300 "},
      {"Pcap", "32 03 01 ac 02", "acl_gids:1 acl_gids:300 ", "30 01 30 ac 02"},
      {"Pcap", "30 05 32 02 01 02", "acl_gids:5 acl_gids:1 acl_gids:2 ", "30 05 30 01 30 02"},
      {"Pcap", "32 00", "", ""},
      {"Pcap", "2a 00", "packet_records:\"\" "},
      {"Pcap", "08 ff ff ff ff ff ff ff ff ff 01", "flow_id:18446744073709551615 "},
      {"Pcap", "08 01 10 02 18 03 20 04 2a 02 00 ff 30 05",
       "flow_id:1 start_time:2 end_time:3 packet_count:4 packet_records:\"\\000\\377\" acl_gids:5 "},
      {"PcapBatch", "08 00", "magic:0 "},
      {"PcapBatch", "12 00", "batches:<> "},
      {"PcapBatch", "08 00 12 00", "magic:0 batches:<> "},
      {"PcapBatch", "08 ff ff ff ff 0f", "magic:4294967295 "},
      {"PcapBatch", "12 01 00", "batches:<> ", nullptr, "proto: Pcap: illegal tag 0 (wire type 0)"},
      {"Pcap", "2a ff ff ff ff ff ff ff ff ff 01", "", nullptr, "proto: negative length found during unmarshaling"},
      {"Pcap", "32 ff ff ff ff ff ff ff ff ff 01", "", nullptr, "proto: negative length found during unmarshaling"},
      {"Pcap", "2a 05 41", "", nullptr, "unexpected EOF"},
      {"Pcap", "30 07 32 02 01", "acl_gids:7 ", nullptr, "unexpected EOF"},
      {"Pcap", "32 0b ff ff ff ff ff ff ff ff ff ff 01", "", nullptr, "proto: integer overflow"},
  });
  Pcap p;
  p.SetPacketRecords(std::string("\x00\xff", 2));
  p.AclGids = {5, 0};
  // A zero element stays in the JSON list.
  EXPECT_EQ(JSON(p), R"({"packet_records":"AP8=","acl_gids":[5,0]})");
  // An unset bytes field reads as no value, not as an empty one.
  EXPECT_FALSE(Pcap::default_instance().GetPacketRecords().has_value());
  EXPECT_TRUE(Pcap::default_instance().GetAclGids().empty());
  EXPECT_TRUE(PcapBatch::default_instance().GetBatches().empty());
}

// ---------------------------------------------------------------------------
// Debug service: GlobalGPIDEntry, GPIDGlobalData, RealClientToRealServer,
// RealGlobalData, RipToVip, RVData, GPIDVTapData, AgentCacheRequest,
// AgentCacheResponse.

TEST(DebugMessages, Wire) {
  // 28 81 80 a0 85 0c gives 1 + 0x20 · 2^14 + 5 · 2^21 + 12 · 2^28 = 3232235521, and 30 bb 03
  // gives 0x3b + 3 · 128 = 443. In the failing GPIDGlobalData case, the second entries element
  // stays behind, holding the one field that decoded before the wrong wire type.
  Check({
      {"RipToVip", "08 01 10 03 18 81 80 80 50 20 50 28 81 80 a0 85 0c 30 bb 03",
       "protocol:TCP_SERVICE epc_id:3 r_ipv4:167772161 r_port:80 v_ipv4:3232235521 v_port:443 "},
      {"RipToVip", "08 ff ff ff ff ff ff ff ff ff 01", "protocol:-1 "},
      // Side 1 takes the lower numbers here, side 0 in RealClientToRealServer.
      {"GlobalGPIDEntry", "08 01 10 01 18 02 20 03 28 04 30 05 38 06 40 07 48 08 50 09 58 0a 60 0b 68 0c 70 0d",
       "protocol:TCP_SERVICE agent_id_1:1 epc_id_1:2 ipv4_1:3 port_1:4 pid_1:5 gpid_1:6 agent_id_0:7 epc_id_0:8 "
       "ipv4_0:9 port_0:10 pid_0:11 gpid_0:12 netns_idx:13 "},
      {"RealClientToRealServer", "08 01 10 02 18 03 20 04 28 05 30 06 38 07 40 08 48 09 50 0a 58 0b",
       "epc_id_0:1 ipv4_0:2 port_0:3 epc_id_1:4 ipv4_1:5 port_1:6 epc_id_real:7 ipv4_real:8 port_real:9 "
       "pid_real:10 agent_id_real:11 "},
      {"RealGlobalData", "0a 00 0a 02 58 01", "entries:<> entries:<agent_id_real:1 > "},
      {"GPIDVTapData", "08 00", "update_time:0 "},
      // Field 2 twice: one request, merged.
      {"GPIDVTapData", "12 02 18 04 12 02 52 00", "sync_request:<vtap_id:4 entries:<> > ", "12 04 18 04 52 00"},
      {"AgentCacheResponse", "0a 00", "content:\"\" "},
      {"GPIDVTapData", "12 02 08 00", "sync_request:<> ", nullptr, "proto: wrong wireType = 0 for field CtrlIp"},
      {"GPIDGlobalData", "0a 02 08 01 0a 04 10 01 22 00", "entries:<protocol:TCP_SERVICE > entries:<agent_id_1:1 > ",
       nullptr, "proto: wrong wireType = 2 for field Ipv4_1"},
  });
  EXPECT_EQ(GPIDVTapData::default_instance().GetSyncRequest(), nullptr);
  EXPECT_FALSE(AgentCacheResponse::default_instance().GetContent().has_value());
  EXPECT_EQ(AgentCacheRequest::default_instance().GetTeamId(), "");
  static_assert(Default_GlobalGPIDEntry_Protocol == ServiceProtocol::ANY && Default_GlobalGPIDEntry_Gpid_0 == 0);
  static_assert(Default_RealClientToRealServer_AgentIdReal == 0 && Default_RipToVip_VPort == 0);
  static_assert(Default_GPIDVTapData_UpdateTime == 0);

  AgentCacheResponse a;
  // Present-empty content is written as 0a 00 but left out of JSON.
  a.SetContent(std::string_view());
  Encodes(a, "0a 00");
  EXPECT_EQ(JSON(a), "{}");
  a.SetContent("<a&b>\n");
  // Non-empty bytes appear in JSON as base64.
  EXPECT_EQ(JSON(a), R"({"content":"PGEmYj4K"})");
  GPIDVTapData v;
  v.SyncRequest_.ensure();
  // The empty sync_request made by ensure is written as 12 00 and shows in JSON as {}.
  Encodes(v, "12 00");
  EXPECT_EQ(JSON(v), R"({"sync_request":{}})");
}

// ---------------------------------------------------------------------------
// Prometheus labels and targets: encoding.

TEST(PrometheusMessages, Encoding) {
  // 0a 13 wraps 19 bytes: metric_name (4), the labels key and length 22 0b (2), eleven bytes of
  // label, and org_id 58 02 (2). TargetResponse fields given out of order come back as 40, 48, 58,
  // and two equal zero metric_ids are both kept.
  Check({
      {"LabelRequest", "0a 03 6a 6f 62 12 04 6e 6f 64 65", "name:\"job\" value:\"node\" "},
      {"MetricLabelRequest", "0a 02 75 70 22 0b 0a 03 6a 6f 62 12 04 6e 6f 64 65 58 02",
       "metric_name:\"up\" labels:<name:\"job\" value:\"node\" > org_id:2 "},
      {"PrometheusLabelRequest", "0a 13 0a 02 75 70 22 0b 0a 03 6a 6f 62 12 04 6e 6f 64 65 58 02 18 09",
       "request_labels:<metric_name:\"up\" labels:<name:\"job\" value:\"node\" > org_id:2 > version:9 "},
      {"TargetResponse", "18 01 40 05 40 ac 02 58 03", "job_id:1 metric_ids:5 metric_ids:300 org_id:3 "},
      {"TargetResponse", "40 00 40 00", "metric_ids:0 metric_ids:0 "},
      {"TargetResponse", "58 03 48 01 40 02", "metric_ids:2 target_label_name_ids:1 org_id:3 ", "40 02 48 01 58 03"},
      {"PrometheusTargetResponse", "12 00", "response_target_ids:<> "},
      {"LabelRequest", "0a 00", "name:\"\" "},
      {"PrometheusLabelRequest", "18 00", "version:0 "},
      {"PrometheusTargetRequest", "08 00", "version:0 "},
      {"TargetRequest", "58 ff ff ff ff 0f", "org_id:4294967295 "},
      {"MetricLabelRequest", "58 02 22 00", "labels:<> org_id:2 ", "22 00 58 02"},
      // A nested element's unknown bytes stay inside it, before what follows.
      {"MetricLabelResponse", "2a 02 38 01 58 03", "label_ids:<7:1 > org_id:3 "},
      {"PrometheusLabelResponse", "0a 00 12 00 1a 00 20 00",
       "response_label_ids:<> response_target_ids:<> org_response_labels:<> version:0 "},
      {"OrgLabelResponse", "08 01 12 00", "org_id:1 response_labels:<> "},
  });
  MetricLabelRequest m;  // filled out of order
  m.SetOrgId(2);
  m.Labels.emplace_back();
  m.SetMetricName("up");
  // Filled out of order but written as 0a, 22, 58: metric_name, labels, org_id by number.
  Encodes(m, "0a 02 75 70 22 00 58 02");
  TargetRequest t;
  t.SetOrgId(UINT32_MAX);
  // Key 58 plus five bytes for UINT32_MAX.
  EXPECT_EQ(t.Size(), 6u);
  EXPECT_EQ(TargetResponse::default_instance().GetMetricIds().size(), 0u);
  EXPECT_EQ(LabelResponse::default_instance().GetAppLabelColumnIndex(), 0u);
}

TEST(PrometheusMessages, Decoding) {
  // Packed and unpacked runs append to the same list in arrival order: 40 05 then 42 02 06 07
  // gives 5, 6 and 7, all written back unpacked. 45 is Key(8, 5), a fixed-width wire type that
  // metric_ids does not take. A repeated singular string keeps its last value: 0a 01 61 0a 01 62
  // leaves b.
  Check({
      {"TargetResponse", "40 01 40 02", "metric_ids:1 metric_ids:2 "},
      {"TargetResponse", "42 02 01 02", "metric_ids:1 metric_ids:2 ", "40 01 40 02"},
      {"TargetResponse", "4a 02 01 02", "target_label_name_ids:1 target_label_name_ids:2 ", "48 01 48 02"},
      {"TargetResponse", "42 00", "", ""},
      {"TargetResponse", "40 05 42 02 06 07", "metric_ids:5 metric_ids:6 metric_ids:7 ", "40 05 40 06 40 07"},
      {"TargetResponse", "42 03 ac 02 07", "metric_ids:300 metric_ids:7 ", "40 ac 02 40 07"},
      {"TargetResponse", "42 02 01 02 4a 01 03 40 04", "metric_ids:1 metric_ids:2 metric_ids:4 target_label_name_ids:3 ",
       "40 01 40 02 40 04 48 03"},
      {"TargetResponse", "42 05 85 80 80 80 10", "metric_ids:5 ", "40 05"},
      {"TargetResponse", "50 01", "10:1 "},
      {"MetricLabelRequest", "58 03", "org_id:3 "},
      {"MetricLabelRequest", "28 03", "5:3 "},
      {"MetricLabelResponse", "30 01 10 02", "metric_id:2 6:1 ", "10 02 30 01"},
      {"LabelResponse", "18 85 80 80 80 10", "name_id:5 ", "18 05"},
      {"LabelRequest", "0a 01 61 0a 01 62", "name:\"b\" ", "0a 01 62"},
      {"TargetResponse", "42 02 01", "", nullptr, "unexpected EOF"},
      {"TargetResponse", "42 0b ff ff ff ff ff ff ff ff ff ff 01", "", nullptr, "proto: integer overflow"},
      {"TargetResponse", "4a ff ff ff ff ff ff ff ff ff 01", "", nullptr, "proto: negative length found during unmarshaling"},
      {"TargetResponse", "45", "", nullptr, "proto: wrong wireType = 5 for field MetricIds"},
      {"PrometheusLabelResponse", "0a 00 1a 03 12 01 00", "response_label_ids:<> org_response_labels:<response_labels:<> > ",
       nullptr, "proto: LabelResponse: illegal tag 0 (wire type 0)"},
      {"PrometheusLabelRequest", "12 02 58 01 0a 02 22 05", "request_labels:<> request_targets:<org_id:1 > ", nullptr,
       "unexpected EOF"},
  });
}

// ---------------------------------------------------------------------------
// Universal tag name maps: PodK8sLabelMap, DeviceMap, IdNameMap and the
// request and response.

TEST(UniversalTagMessages, Wire) {
  // 88 00 05 pads the key to two bytes (0x08 + 0 · 128 = 8), which is still field 1 as a varint,
  // and it comes back as the one-byte key 08. A singular number given twice keeps the last,
  // version 2. Region entries split by an az_map entry are written together, field 3 before field
  // 4.
  Check({
      {"UniversalTagNameMapsRequest", "08 00", "org_id:0 "},
      {"UniversalTagNameMapsRequest", "08 85 80 80 80 10", "org_id:5 ", "08 05"},
      {"UniversalTagNameMapsRequest", "88 00 05", "org_id:5 ", "08 05"},
      {"IdNameMap", "08 05 12 01 72", "id:5 name:\"r\" "},
      {"DeviceMap", "08 01 10 02 1a 01 64", "id:1 type:2 name:\"d\" "},
      {"PodK8sLabelMap", "12 01 61 12 01 62 1a 01 78", "label_name:\"a\" label_name:\"b\" label_value:\"x\" "},
      {"PodK8sLabelMap", "12 01 61 12 00 12 01 62 1a 01 78",
       "label_name:\"a\" label_name:\"\" label_name:\"b\" label_value:\"x\" "},
      {"UniversalTagNameMapsResponse", "08 03 1a 05 08 01 12 01 72", "version:3 region_map:<id:1 name:\"r\" > "},
      {"UniversalTagNameMapsResponse", "72 00", "vtap_map:<> "},
      {"UniversalTagNameMapsResponse", "12 00", "pod_k8s_label_map:<> "},
      {"UniversalTagNameMapsResponse", "1a 04 08 01 12 00", "region_map:<id:1 name:\"\" > "},
      {"UniversalTagNameMapsResponse", "1a 02 08 01 22 02 08 02 1a 02 08 03",
       "region_map:<id:1 > region_map:<id:3 > az_map:<id:2 > ", "1a 02 08 01 1a 02 08 03 22 02 08 02"},
      {"UniversalTagNameMapsResponse", "08 01 08 02", "version:2 ", "08 02"},
      {"UniversalTagNameMapsResponse", "78 01 08 07", "version:7 15:1 ", "08 07 78 01"},
      {"UniversalTagNameMapsResponse", "82 01 01 61 08 07", "version:7 16:\"a\" ", "08 07 82 01 01 61"},
      {"UniversalTagNameMapsResponse", "18 00", "", nullptr, "proto: wrong wireType = 0 for field RegionMap"},
      {"UniversalTagNameMapsResponse", "2a 02 0a 00", "device_map:<> ", nullptr, "proto: wrong wireType = 2 for field Id"},
      {"UniversalTagNameMapsResponse", "1a 05 08 01", "", nullptr, "unexpected EOF"},
      {"UniversalTagNameMapsResponse", "1a 02 08 01 12 03 08 01 0c", "pod_k8s_label_map:<pod_id:1 > region_map:<id:1 > ",
       nullptr, "proto: PodK8sLabelMap: wiretype end group for non-group"},
  });
  UniversalTagNameMapsResponse r;
  r.SetVersion(3);
  auto& pod = r.PodK8SLabelMap_.emplace_back();
  pod.SetPodId(1);
  pod.LabelName = {"app"};
  pod.LabelValue = {"a\"b\\c\x01<"};
  r.RegionMap.emplace_back().SetId(1);
  r.RegionMap[0].SetName("r");
  r.DeviceMap_.emplace_back().SetType(2);
  EXPECT_EQ(JSON(r), "{\"version\":3,\"pod_k8s_label_map\":[{\"pod_id\":1,\"label_name\":[\"app\"],"
                     "\"label_value\":[\"a\\\"b\\\\c\\u0001\\u003c\"]}],\"region_map\":[{\"id\":1,\"name\":\"r\"}],"
                     "\"device_map\":[{\"type\":2}]}");
  EXPECT_EQ(r.String(), "version:3 pod_k8s_label_map:<pod_id:1 label_name:\"app\" label_value:\"a\\\"b\\\\c\\001<\" > "
                        "region_map:<id:1 name:\"r\" > device_map:<type:2 > ");
  UniversalTagNameMapsRequest q;
  q.SetOrgId(0);
  // A zero that was set is written: 08 00.
  Encodes(q, "08 00");
  EXPECT_TRUE(UniversalTagNameMapsResponse::default_instance().GetPodK8SLabelMap().empty());
  EXPECT_TRUE(UniversalTagNameMapsResponse::default_instance().GetVtapMap().empty());
}

// ---------------------------------------------------------------------------
// Organisation IDs.

TEST(OrgIDMessages, Wire) {
  // OrgIDsRequest declares no fields, so field 1 as a varint and as bytes are both kept as
  // unknown, in arrival order. 1e is Key(3, 6), and wire type 6 does not exist. In 08 01 0a 02 02
  // ff, the packed 2 is appended before the run breaks, so the partial record holds 1 and 2.
  Check({
      {"OrgIDsRequest", "08 05", "1:5 "},
      {"OrgIDsRequest", "0a 01 61 08 01", "1:\"a\" 1:1 "},
      {"OrgIDsResponse", "08 01 08 ac 02", "org_ids:1 org_ids:300 "},
      {"OrgIDsResponse", "08 00 08 00", "org_ids:0 org_ids:0 "},
      {"OrgIDsResponse", "08 ff ff ff ff 0f", "org_ids:4294967295 "},
      {"OrgIDsResponse", "0a 03 01 ac 02", "org_ids:1 org_ids:300 ", "08 01 08 ac 02"},
      {"OrgIDsResponse", "08 07 0a 01 09", "org_ids:7 org_ids:9 ", "08 07 08 09"},
      {"OrgIDsResponse", "0a 04 01 02 ac 02", "org_ids:1 org_ids:2 org_ids:300 ", "08 01 08 02 08 ac 02"},
      {"OrgIDsResponse", "08 05 0a 01 06", "org_ids:5 org_ids:6 ", "08 05 08 06"},
      {"OrgIDsResponse", "0a 00", "", ""},
      {"OrgIDsResponse", "08 85 80 80 80 10", "org_ids:5 ", "08 05"},
      {"OrgIDsResponse", "10 01 08 01", "org_ids:1 2:1 ", "08 01 10 01"},
      {"OrgIDsResponse", "09", "", nullptr, "proto: wrong wireType = 1 for field OrgIds"},
      {"OrgIDsResponse", "0a 02 01", "", nullptr, "unexpected EOF"},
      {"OrgIDsResponse", "08 01 0a 02 02 ff", "org_ids:1 org_ids:2 ", nullptr, "unexpected EOF"},
      {"OrgIDsResponse", "0a 0b ff ff ff ff ff ff ff ff ff ff 01", "", nullptr, "proto: integer overflow"},
      {"OrgIDsResponse", "0a ff ff ff ff ff ff ff ff ff 01", "", nullptr, "proto: negative length found during unmarshaling"},
      {"OrgIDsRequest", "1e", "", nullptr, "proto: illegal wireType 6"},
  });
  OrgIDsResponse r;
  r.OrgIds = {1, 300};
  Encodes(r, "08 01 08 ac 02");
  EXPECT_EQ(JSON(r), R"({"org_ids":[1,300]})");
  EXPECT_TRUE(OrgIDsResponse::default_instance().GetOrgIds().empty());
  // A record with no fields encodes to nothing.
  Encodes(OrgIDsRequest(), "");
}

// ---------------------------------------------------------------------------
// Remote execution: AgentId, CommandParam, RemoteCommand, LinuxNamespace,
// CommandResult, Parameter, RemoteExecRequest, RemoteExecResponse.
// RemoteCommand and RemoteExecRequest declare their fields out of number
// order: members, text and JSON follow the declaration, the wire the
// numbers.

TEST(RemoteExecMessages, Wire) {
  // errno is a signed 32-bit field: ff ff ff ff 0f reads as -1 and is written back sign-extended
  // to ten bytes. Any non-zero bool reads as true and is written as 01. 30 80 80 40 is 0x40 · 2^14
  // = 1048576, batch_len's default, kept because it was present. An output_format or exec_type
  // value without a name prints as a number.
  Check({
      {"CommandResult", "08 ff ff ff ff ff ff ff ff ff 01", "errno:-1 "},
      {"CommandResult", "08 ff ff ff ff 0f", "errno:-1 ", "08 ff ff ff ff ff ff ff ff ff 01"},
      {"CommandResult", "12 00", "content:\"\" "},
      {"CommandResult", "12 02 61 62 12 01 63", "content:\"c\" ", "12 01 63"},
      {"CommandResult", "08 01 12 02 00 ff 1a 01 6d 20 ff ff ff ff ff ff ff ff ff 01 28 03",
       "errno:1 content:\"\\000\\377\" md5:\"m\" total_len:18446744073709551615 pkt_count:3 "},
      {"CommandParam", "18 00", "required:false "},
      {"CommandParam", "18 02", "required:true ", "18 01"},
      {"CommandParam", "20 05", "param_type:5 "},
      {"RemoteCommand", "08 02 42 01 74", "type_name:\"t\" id:2 "},
      {"RemoteCommand", "20 05", "output_format:5 "},
      {"RemoteCommand", "08 01 12 01 63 1a 01 70 1a 00 20 01 28 01 32 01 69 3a 00 42 01 74",
       "cmd:\"c\" output_format:BINARY ident:\"i\" params:<> type_name:\"t\" id:1 param_names:\"p\" param_names:\"\" "
       "cmd_type:KUBERNETES "},
      // Any order in, number order out; the last cmd wins.
      {"RemoteCommand", "42 01 74 28 01 12 01 61 08 02 12 01 62", "cmd:\"b\" type_name:\"t\" id:2 cmd_type:KUBERNETES ",
       "08 02 12 01 62 28 01 42 01 74"},
      {"RemoteExecRequest", "30 80 80 40", "batch_len:1048576 "},
      {"RemoteExecRequest", "30 00", "batch_len:0 "},
      {"RemoteExecRequest", "10 07", "exec_type:7 "},
      {"RemoteExecRequest", "18 03 22 03 0a 01 6b 3a 01 63", "params:<key:\"k\" > command_ident:\"c\" command_id:3 "},
      {"RemoteExecRequest", "08 01 10 02 18 03 22 00 28 04 30 05 3a 01 63",
       "request_id:1 exec_type:RUN_COMMAND params:<> linux_ns_pid:4 batch_len:5 command_ident:\"c\" command_id:3 "},
      {"LinuxNamespace", "08 01 12 01 6e 1a 01 75 20 02 2a 01 63", "id:1 ns_type:\"n\" user:\"u\" pid:2 cmd:\"c\" "},
      {"LinuxNamespace", "08 ff ff ff ff ff ff ff ff ff 01", "id:18446744073709551615 "},
      {"LinuxNamespace", "20 85 80 80 80 10", "pid:5 ", "20 05"},
      {"RemoteExecResponse", "0a 03 0a 01 69 32 02 08 00", "agent_id:<ip:\"i\" > command_result:<errno:0 > "},
      {"RemoteExecResponse", "0a 03 0a 01 61 0a 03 12 01 62", "agent_id:<ip:\"a\" mac:\"b\" > ",
       "0a 06 0a 01 61 12 01 62"},
      {"RemoteExecResponse", "0a 00 10 ff ff ff ff ff ff ff ff ff 01 1a 00 22 00 2a 00 32 00",
       "agent_id:<> request_id:18446744073709551615 errmsg:\"\" commands:<> linux_namespaces:<> command_result:<> "},
      {"AgentId", "20 01", "4:1 "},
      // A field cut short leaves the member as the occurrence before it set it.
      {"CommandResult", "12 01 63 12 05 61", "content:\"c\" ", nullptr, "unexpected EOF"},
      {"CommandResult", "08 01 08 ff", "errno:1 ", nullptr, "unexpected EOF"},
      {"AgentId", "0a 01 61 0a 03 62", "ip:\"a\" ", nullptr, "unexpected EOF"},
      {"RemoteExecResponse", "22 04 3a 02 08 00", "commands:<params:<> > ", nullptr,
       "proto: wrong wireType = 0 for field Name"},
      {"RemoteExecResponse", "22 05 08 01", "", nullptr, "unexpected EOF"},
      {"RemoteExecResponse", "0a 02 08 00", "agent_id:<> ", nullptr, "proto: wrong wireType = 0 for field Ip"},
      {"RemoteExecResponse", "10 01 32 03 08 01 0c", "request_id:1 command_result:<errno:1 > ", nullptr,
       "proto: CommandResult: wiretype end group for non-group"},
      {"RemoteExecResponse", "08 00", "", nullptr, "proto: wrong wireType = 0 for field AgentId"},
      {"RemoteExecResponse", "30 00", "", nullptr, "proto: wrong wireType = 0 for field CommandResult"},
  });
}

TEST(RemoteExecMessages, BuiltRecordsDefaultsAndForms) {
  RemoteExecRequest q;  // filled in declaration order
  q.Params.emplace_back().SetKey("k");
  q.SetCommandIdent("c");
  q.SetCommandId(3);
  Encodes(q, "18 03 22 03 0a 01 6b 3a 01 63");
  EXPECT_EQ(JSON(q), R"({"params":[{"key":"k"}],"command_ident":"c","command_id":3})");
  // BatchLen was never set, so Has is false and the getter falls back to the schema default
  // 1048576.
  EXPECT_FALSE(q.HasBatchLen());
  EXPECT_EQ(q.GetBatchLen(), 1048576u);
  q.SetBatchLen(Default_RemoteExecRequest_BatchLen);
  // Once set, even to the default, it is written: 30 80 80 40 between params (22) and
  // command_ident (3a).
  EXPECT_EQ(Hex(*q.Marshal()), "18 03 22 03 0a 01 6b 30 80 80 40 3a 01 63");
  static_assert(Default_RemoteExecRequest_BatchLen == 1048576);
  // Decoding never stores the default.
  RemoteExecRequest d;
  // 08 01 sets only request_id.
  ASSERT_TRUE(d.Unmarshal(Unhex("08 01")).has_value());
  EXPECT_FALSE(d.HasBatchLen());
  EXPECT_EQ(d.GetBatchLen(), 1048576u);
  EXPECT_EQ(RemoteExecRequest::default_instance().GetBatchLen(), 1048576u);

  RemoteCommand c;
  c.SetTypeName("t");
  c.SetId(2);
  c.SetCmdType(CommandType::KUBERNETES);
  c.ParamNames = {"p"};
  // The wire follows number order: id (08), param_names (1a), cmd_type (28), type_name (42).
  Encodes(c, "08 02 1a 01 70 28 01 42 01 74");
  // JSON keeps declaration order and writes cmd_type by number.
  EXPECT_EQ(JSON(c), R"({"type_name":"t","id":2,"param_names":["p"],"cmd_type":1})");

  CommandResult r;
  r.SetErrno(-1);  // the schema's errno, spelt as a member that compiles
  EXPECT_EQ(r.GetErrno(), -1);
  // 11 bytes: the key plus the ten-byte sign-extended -1.
  EXPECT_EQ(r.Size(), 11u);
  r.SetContent(std::string("\x00\x01", 2));
  EXPECT_EQ(JSON(r), R"({"errno":-1,"content":"AAE="})");

  RemoteExecResponse e;
  // A new response writes nothing.
  Encodes(e, "");
  e.AgentId_.ensure().SetIp("i");
  e.CommandResult_.ensure().SetErrno(0);
  // Nested records made by ensure are written even when their one field is zero: 32 02 08 00.
  Encodes(e, "0a 03 0a 01 69 32 02 08 00");
  EXPECT_EQ(JSON(e), R"({"agent_id":{"ip":"i"},"command_result":{"errno":0}})");

  // 64-bit numbers stay numbers in JSON; text that is not UTF-8 goes
  // through the writer's replacement.
  RemoteExecResponse big;
  big.SetRequestId(UINT64_MAX);
  big.SetErrmsg("a\xff" "b");
  // The JSON writer replaces the byte 0xff with U+FFFD, while text prints it as octal \377; the
  // 64-bit request_id is a bare number in both.
  EXPECT_EQ(JSON(big), "{\"request_id\":18446744073709551615,\"errmsg\":\"a\\ufffdb\"}");
  EXPECT_EQ(big.String(), "request_id:18446744073709551615 errmsg:\"a\\377b\" ");

  const RemoteExecResponse& none = RemoteExecResponse::default_instance();
  EXPECT_EQ(none.GetAgentId(), nullptr);
  EXPECT_EQ(none.GetCommandResult(), nullptr);
  EXPECT_TRUE(none.GetCommands().empty());
  EXPECT_FALSE(CommandResult::default_instance().GetContent().has_value());
  EXPECT_FALSE(CommandParam::default_instance().GetRequired());
  EXPECT_EQ(CommandParam::default_instance().GetParamType(), ParamType::PF_TEXT);
  EXPECT_EQ(RemoteCommand::default_instance().GetOutputFormat(), OutputFormat::TEXT);
  EXPECT_EQ(RemoteExecRequest::default_instance().GetExecType(), ExecutionType::LIST_COMMAND);
}

// ---------------------------------------------------------------------------
// The operations every record has.

TEST(RecordOperations, SizeCachesNothingAndResetClearsAll) {
  RemoteExecResponse r;
  ASSERT_TRUE(r.Unmarshal(Unhex("10 05 78 01")).has_value());
  // A stale value; Size must ignore it and count the fields, 4 bytes for 10 05 and 78 01.
  r.XXX_sizecache = 77;
  EXPECT_EQ(r.Size(), 4u);
  EXPECT_EQ(r.SizeHook(), 4u);
  // Only Reset touches the size cache.
  (void)r.Marshal();
  std::string hooked;
  ASSERT_TRUE(r.MarshalHook(hooked, false).has_value());
  (void)r.String();
  (void)JSON(r);
  ASSERT_TRUE(r.Unmarshal(Unhex("1a 00")).has_value());
  r.Merge(RemoteExecResponse(r));
  r.DiscardUnknown();
  EXPECT_EQ(r.XXX_sizecache, 77);
  r.XXX_unrecognized = Unhex("78 01");
  r.ClearErrmsg();
  // Size follows every change; nothing is remembered.
  r.SetErrmsg("abc");
  EXPECT_EQ(r.Size(), 9u);
  r.Reset();
  // Reset zeroes the cache and drops the unknown bytes, leaving a record equal to a new one.
  EXPECT_EQ(r.XXX_sizecache, 0);
  EXPECT_TRUE(r.XXX_unrecognized.empty());
  EXPECT_EQ(r, RemoteExecResponse());
  EXPECT_EQ(*r.Marshal(), "");
  // The free String function prints <nil> for a null record.
  EXPECT_EQ(proto::String(nullptr), "<nil>");
}

TEST(RecordOperations, BuffersMarshalToAndBackToFront) {
  RipToVip v;
  v.SetEpcId(3);
  v.SetVPort(443);
  const std::string want = Unhex("10 03 30 bb 03");
  // MarshalTo: the first Size bytes; the rest untouched.
  std::vector<uint8_t> buf(12, 0xee);
  // MarshalTo writes from the front and returns the count, 5: 10 03 and 30 bb 03.
  auto n = v.MarshalTo(buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, want.size());
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 5), want);
  for (size_t i = 5; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xee) << i;
  // MarshalToSizedBuffer: back to front, ending at the buffer's end.
  std::vector<uint8_t> back(12, 0xee);
  // From the end of a 12-byte buffer, the record fills indexes 7 to 11, leaving 0 to 6 as 0xee.
  n = v.MarshalToSizedBuffer(back);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(std::string(back.end() - 5, back.end()), want);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(back[i], 0xee) << i;
  // A buffer too small is refused and left untouched.
  std::vector<uint8_t> small(4, 0xee);
  // A 4-byte buffer is one short of the 5 bytes needed; both calls give ErrShortBuffer and write
  // nothing.
  EXPECT_EQ(v.MarshalTo(small).error(), proto::ErrShortBuffer());
  EXPECT_EQ(v.MarshalToSizedBuffer(small).error(), proto::ErrShortBuffer());
  EXPECT_EQ(small, std::vector<uint8_t>(4, 0xee));
  // The runtime's hook appends, deterministic or not.
  for (bool deterministic : {true, false}) {
    std::string out = "ab";
    ASSERT_TRUE(v.MarshalHook(out, deterministic).has_value());
    EXPECT_EQ(out, "ab" + want);
    std::string sized;
    // Reserved capacity alone does not change the output: the hook still appends to an empty
    // string.
    sized.reserve(v.Size());
    ASSERT_TRUE(v.MarshalHook(sized, deterministic).has_value());
    EXPECT_EQ(sized, *v.Marshal());
  }
}

TEST(RecordOperations, MergeDecodeHookAndDiscardUnknown) {
  RemoteExecResponse dst, src;
  // dst has ip a, request_id 1, one command and unknown field 15. src has mac b, request_id 2,
  // another command and unknown field 16, since 80 01 02 is Key(16, 0) followed by 2.
  ASSERT_TRUE(dst.Unmarshal(Unhex("0a 03 0a 01 61 10 01 22 02 08 01 78 01")).has_value());
  ASSERT_TRUE(src.Unmarshal(Unhex("0a 03 12 01 62 10 02 22 02 08 02 80 01 02")).has_value());
  // Present values replace, nested records merge, lists and unknown bytes append.
  dst.Merge(src);
  EXPECT_EQ(dst.String(), "agent_id:<ip:\"a\" mac:\"b\" > request_id:2 commands:<id:1 > commands:<id:2 > 15:1 16:2 ");
  // Merging a record into itself doubles its lists.
  RemoteExecRequest self;
  self.Params.emplace_back().SetKey("k");
  self.Merge(self);
  EXPECT_EQ(self.String(), "params:<key:\"k\" > params:<key:\"k\" > ");
  // The decode hook does not clear first.
  OrgIDsResponse o;
  ASSERT_TRUE(o.UnmarshalHook(Unhex("08 01")).has_value());
  ASSERT_TRUE(o.UnmarshalHook(Unhex("08 02")).has_value());
  EXPECT_EQ(o.String(), "org_ids:1 org_ids:2 ");

  // Unknown bytes go at every depth; absent nested records stay absent.
  RemoteExecResponse u;
  // Unknown fields sit at every level: 4 inside agent_id, 6 inside a command's params element, 9
  // in the command, 6 in a linux_namespaces element, and 15 at the top.
  ASSERT_TRUE(u.Unmarshal(Unhex("0a 02 20 01 22 06 3a 02 30 01 48 01 2a 02 30 01 78 01")).has_value());
  EXPECT_EQ(u.String(), "agent_id:<4:1 > commands:<params:<6:1 > 9:1 > linux_namespaces:<6:1 > 15:1 ");
  u.DiscardUnknown();
  EXPECT_EQ(u.String(), "agent_id:<> commands:<params:<> > linux_namespaces:<> ");
  // The emptied nested records are still present and encode as zero-length occurrences: 0a 00, 22
  // 02 3a 00 and 2a 00.
  EXPECT_EQ(Hex(*u.Marshal()), "0a 00 22 02 3a 00 2a 00");
  EXPECT_EQ(u.GetCommandResult(), nullptr);
}

// ---------------------------------------------------------------------------
// Truncation: every prefix of a large record either ends between two of its
// fields and decodes to exactly that shorter record, or ends inside a field
// and fails with "unexpected EOF".

std::vector<std::unique_ptr<proto::Message>> LargeRecords() {
  // Five records built to put many field shapes at the top level and inside nesting: long strings
  // with two-byte lengths, negative enums, present-empty values, zeros, lists and unknown bytes.
  std::vector<std::unique_ptr<proto::Message>> out;
  {
    auto g = std::make_unique<GenesisSyncRequest>();
    g->SetVersion(300);
    g->SetPelorinType(static_cast<::ombrix::common::PelorinType>(-1));
    g->SetSourceIp("10.0.0.1");
    // Present-empty, so it is written and a prefix can end just after it.
    g->SetTeamId("");
    auto& p = g->PlatformData_.ensure();
    p.Ips.emplace_back().SetIp(std::string("\x0a\x00\x00\x01", 4));
    p.Ips[0].SetMac(0x0123456789ab);
    p.SetPlatformEnabled(true);
    // 200 bytes need a two-byte length, so some prefixes end inside the length itself.
    p.SetRawAllVmXml(std::string(200, 'x'));
    p.SetRawBrctlShow("bridge");
    p.LldpInfo.emplace_back().SetPortId("p1");
    // An empty list element, written as a zero-length occurrence.
    p.RawIpNetns = {"ns1", ""};
    p.Interfaces.emplace_back().Ip_ = {"10.0.0.2/24"};
    p.Interfaces[0].SetNetnsId(0);
    auto& proc = g->ProcessData.ensure().ProcessEntries.emplace_back();
    proc.SetName("init");
    proc.SetPid(1);
    proc.OsAppTags.emplace_back().SetKey("k");
    // Unknown field 8, written after the known fields.
    g->XXX_unrecognized = Unhex("40 05");
    out.push_back(std::move(g));
  }
  {
    auto r = std::make_unique<RemoteExecResponse>();
    r->AgentId_.ensure().SetIp("10.0.0.1");
    r->SetRequestId(UINT64_MAX);
    auto& c = r->Commands.emplace_back();
    c.SetCmd("ls");
    c.SetId(1);
    c.ParamNames = {"dir"};
    c.Params.emplace_back().SetRequired(false);
    // 4026531836 lies between 2^28 and 2^32, so it takes five varint bytes.
    r->LinuxNamespaces.emplace_back().SetId(4026531836);
    auto& res = r->CommandResult_.ensure();
    // -2 sign-extends to ten bytes.
    res.SetErrno(-2);
    // 150 bytes also need a two-byte length.
    res.SetContent(std::string(150, '\0'));
    out.push_back(std::move(r));
  }
  {
    auto u = std::make_unique<UniversalTagNameMapsResponse>();
    u->SetVersion(9);
    u->PodK8SLabelMap_.emplace_back().LabelName = {"a", "b"};
    u->VtapMap.emplace_back().SetName("agent");
    // 70000 takes three varint bytes.
    u->RegionMap.emplace_back().SetId(70000);
    out.push_back(std::move(u));
  }
  {
    auto p = std::make_unique<PrometheusLabelResponse>();
    auto& m = p->ResponseLabelIds.emplace_back();
    m.SetMetricName("up");
    m.LabelIds.emplace_back().SetNameId(5);
    auto& t = p->ResponseTargetIds.emplace_back();
    // Elements of one, two and three bytes inside a nested list.
    t.MetricIds = {1, 300, 70000};
    t.SetOrgId(2);
    p->OrgResponseLabels.emplace_back().ResponseLabels.emplace_back().SetValue("v");
    p->SetVersion(4);
    out.push_back(std::move(p));
  }
  {
    auto s = std::make_unique<ShareGPIDSyncRequests>();
    s->SetServerIp("10.0.0.9");
    auto& q = s->SyncRequests.emplace_back();
    q.SetCtrlIp("10.0.0.1");
    auto& e = q.Entries.emplace_back();
    e.SetProtocol(ServiceProtocol::TCP_SERVICE);
    e.SetIpv4_1(0x0a000001);
    e.SetRoleReal(RoleType::ROLE_SERVER);
    s->SetOrgId(1);
    out.push_back(std::move(s));
  }
  return out;
}

TEST(Truncation, EveryPrefixOfLargeRecords) {
  for (const auto& whole : LargeRecords()) {
    SCOPED_TRACE(whole->FullName());
    const std::string bytes = *whole->Marshal();
    ASSERT_GT(bytes.size(), 20u);
    // Offsets where a top-level field ends; 0 stands for the empty prefix, which decodes to an
    // empty record.
    std::set<size_t> boundaries = {0};
    for (size_t at = 0; at < bytes.size();) {
      // skipPelorin gives the byte length of the field starting at `at`, key and value together,
      // so this walks the top-level fields without decoding them.
      auto n = skipPelorin(std::string_view(bytes).substr(at));
      ASSERT_TRUE(n.has_value());
      at += *n;
      boundaries.insert(at);
    }
    // The walk must land exactly on the end, so the last boundary is the whole record.
    ASSERT_EQ(*boundaries.rbegin(), bytes.size());
    for (size_t n = 0; n <= bytes.size(); ++n) {
      auto m = whole->New();
      const std::string_view prefix = std::string_view(bytes).substr(0, n);
      auto r = m->Unmarshal(prefix);
      // A cut between top-level fields is a valid shorter record. Because the full encoding is in
      // number order with the unknown field last, it re-encodes to the same prefix. Any other cut,
      // even deep inside a nested record, must fail with ErrUnexpectedEOF and no other error.
      if (boundaries.contains(n)) {
        ASSERT_TRUE(r.has_value()) << n << ": " << r.error().text();
        EXPECT_EQ(*m->Marshal(), prefix) << n;
      } else {
        ASSERT_FALSE(r.has_value()) << n;
        EXPECT_EQ(r.error(), proto::ErrUnexpectedEOF()) << n << ": " << r.error().text();
      }
    }
  }
}

}  // namespace
}  // namespace ombrix::pelorin
