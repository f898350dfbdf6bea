// The 38 messages of "controller.proto": worked wire examples, decode
// errors, required fields, registration, the text form, the enumeration and
// the compressed descriptor against protoc's descriptor set.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>

#include <fstream>
#include <set>
#include <sstream>

#include "message/controller/controller.pb.h"
#include "message/runtime/gzip.h"
#include "message/runtime/registry.h"
#include "message/runtime/testing.h"

namespace ombrix::controller {
namespace {

using proto::testing::Hex;
using proto::testing::Unhex;

// Registers the controller messages first, then builds one by its short name under the
// "controller." prefix; an unknown name is recorded as a failure and returns null.
std::unique_ptr<proto::Message> make(std::string_view type) {
  InitController();
  auto m = proto::GlobalRegistry().NewMessage("controller." + std::string(type));
  EXPECT_NE(m, nullptr) << type;
  return m;
}

// Inputs that decode and encode again to the given bytes (the input itself
// when `out` is empty), with the text form of the record.
TEST(Controller, WorkedExamples) {
  struct Case {
    const char* type;
    const char* in;
    const char* out;
    const char* text;
  } cases[] = {
      {"GenesisSharingK8SRequest", "08 01 12 02 63 31", "", "org_id:1 cluster_id:\"c1\" "},
      {"GenesisSharingSyncRequest", "08 ac 02", "", "org_id:300 "},
      {"GenesisSharingSyncRequest", "08 80 80 80 80 10", "08 00", "org_id:0 "},
      {"GenesisSharingK8SResponse", "0a 01 65 1a 03 0a 01 74", "", "epoch:\"e\" entries:<type:\"t\" > "},
      {"GenesisSharingSyncResponse", "0a 07 3a 05 0a 01 76 20 03", "", "data:<vpc:<lcuuid:\"v\" vtap_id:3 > > "},
      {"GenesisSharingSyncResponse", "0a 00", "", "data:<> "},
      {"GenesisSharingSyncResponse", "0a 02 3a 00 0a 02 3a 00", "0a 04 3a 00 3a 00", "data:<vpc:<> vpc:<> > "},
      {"GenesisSyncData", "22 00", "", "network:<> "},
      {"GenesisSharingSyncRequest", "08 05 a0 06 01", "", "org_id:5 100:1 "},
      {"GenesisSharingK8SRequest", "18 05 08 01", "08 01 18 05", "org_id:1 3:5 "},
      {"GenesisSharingK8SRequest", "1b 08 01 1c", "", ""},
      {"GenesisSharingK8SRequest", "1b 08 01 24", "", ""},
      {"GenesisSharingK8SRequest", "1a 00", "", ""},
      {"GenesisSyncVinterface", "88 01 05", "", "team_id:5 "},
      {"GenesisSyncVinterface", "82 01 01 78", "", "if_type:\"x\" "},
      {"GenesisSyncNetwork", "18 02", "18 01", "external:true "},
      {"GetResourceIDResponse", "08 01 0a 02 02 03 08 04", "08 01 08 02 08 03 08 04", "ids:1 ids:2 ids:3 ids:4 "},
      {"ReleaseResourceIDResponse", "08 01 12 00", "", ""},
      {"PrometheusCacheRequest", "08 00", "", "type:ALL "},
      {"PrometheusCacheRequest", "08 04", "", "type:METRIC_AND_APP_LABEL_LAYOUT "},
      {"PrometheusCacheRequest", "08 0c", "", "type:12 "},
      {"PrometheusCacheRequest", "08 ff ff ff ff ff ff ff ff ff 01", "", "type:-1 "},
      {"PrometheusCacheRequest", "08 85 80 80 80 10", "08 05", "type:TARGET "},
      {"PrometheusCacheRequest", "08 03 08 07", "08 07", "type:METRIC_LABEL "},
      {"PrometheusCacheResponse", "0a 03 61 62 63", "", "content:\"abc\" "},
      {"PrometheusCacheResponse", "0a 00", "", "content:\"\" "},
      {"PrometheusCacheResponse", "0a 01 61 0a 01 62", "0a 01 62", "content:\"b\" "},
      {"PrometheusCacheResponse", "0a 01 61 12 01 62", "", "content:\"a\" 2:\"b\" "},
      {"PrometheusLabel", "08 00 12 00 1a 00", "", "id:0 name:\"\" value:\"\" "},
  };
  // Each row must decode. Re-encoding must match out, or the input itself when out is empty, and
  // Size must equal that byte count. An empty text skips the text check rather than demanding an
  // empty string.
  for (const auto& c : cases) {
    auto m = make(c.type);
    auto r = m->Unmarshal(Unhex(c.in));
    ASSERT_TRUE(r.has_value()) << c.type << " " << c.in << ": " << r.error().text();
    // The rows with an out show normalisation: a value too wide for its field is cut to that
    // width, a repeated scalar keeps its last value, split copies of a sub-message merge, packed
    // integers are written unpacked, a bool is written as 1 and unknown fields move after the
    // known ones.
    EXPECT_EQ(Hex(*m->Marshal()), *c.out ? c.out : Hex(Unhex(c.in))) << c.type << " " << c.in;
    EXPECT_EQ(m->Size(), Unhex(*c.out ? c.out : c.in).size()) << c.type;
    if (*c.text) {
      EXPECT_EQ(m->String(), c.text) << c.type << " " << c.in;
    }
  }
}

TEST(Controller, EncodingOfBuiltRecords) {
  PrometheusCacheRequest req;
  EXPECT_EQ(Hex(*req.Marshal()), "");
  // An enum set to its zero value is still written, because it is marked as set; a default-built
  // request reads ALL without writing anything.
  req.SetType(PrometheusCacheType::ALL);
  EXPECT_EQ(Hex(*req.Marshal()), "08 00");
  req.SetType(static_cast<PrometheusCacheType>(-1));
  // A negative enum takes 11 bytes: the tag plus a ten-byte varint.
  EXPECT_EQ(req.Size(), 11u);
  EXPECT_EQ(PrometheusCacheRequest().GetType(), PrometheusCacheType::ALL);
  EXPECT_EQ(PrometheusCacheRequest::default_instance().GetType(), PrometheusCacheType::ALL);

  GenesisSharingK8SRequest k8s;
  k8s.SetOrgId(1);
  k8s.SetClusterId("c1");
  EXPECT_EQ(Hex(*k8s.Marshal()), "08 01 12 02 63 31");
  EncryptKeyResponse key;
  // An empty string that has been set is also written, as its tag and a zero length.
  key.SetErrorMsg("");
  EXPECT_EQ(Hex(*key.Marshal()), "0a 00");

  GenesisSyncData data;
  data.Ip.emplace_back();
  // When a sub-message's length runs past the end of the input, nothing is appended, and only the
  // element built before remains.
  ASSERT_TRUE(data.Unmarshal(Unhex("0a 05 0a 01 76")).error() == proto::ErrUnexpectedEOF());
  EXPECT_EQ(data.Ip.size(), 1u);  // only the element built before
  GenesisSyncData cut;
  // When the length fits but a field inside is cut short, the element is appended anyway and the
  // cut field stays unset.
  EXPECT_EQ(cut.Unmarshal(Unhex("0a 02 08 ff")).error(), proto::ErrUnexpectedEOF());
  ASSERT_EQ(cut.Ip.size(), 1u);
  EXPECT_FALSE(cut.Ip[0].HasMasklen());

  // Reset: as new, nothing written.
  PrometheusCacheResponse resp;
  resp.SetContent("x");
  resp.XXX_unrecognized = Unhex("12 00");
  // Reset clears both the known fields and the unknown bytes, so the message equals a fresh one
  // and has size 0.
  resp.Reset();
  EXPECT_EQ(resp, PrometheusCacheResponse());
  EXPECT_EQ(resp.Size(), 0u);
  // A null message prints as "<nil>"; an empty message prints as an empty string.
  EXPECT_EQ(proto::String(nullptr), "<nil>");
  EXPECT_EQ(resp.String(), "");
}

// The rows show that the same wire type 7 reads as a wrong wire type on a known field number and
// as an illegal wire type on an unknown one. An error inside a nested message comes out unchanged
// and names the inner field.
TEST(Controller, DecodeErrors) {
  struct Case {
    const char* type;
    const char* in;
    const char* text;
    const proto::Error* value;
  } cases[] = {
      {"GetResourceIDRequest", "04", "proto: GetResourceIDRequest: wiretype end group for non-group", nullptr},
      {"GetResourceIDRequest", "00", "proto: GetResourceIDRequest: illegal tag 0 (wire type 0)", nullptr},
      {"GetResourceIDRequest", "08 01", "proto: wrong wireType = 0 for field Type", nullptr},
      {"GenesisSharingK8SRequest", "3f", "proto: illegal wireType 7", nullptr},
      {"GenesisSyncIP", "3f", "proto: wrong wireType = 7 for field VtapId", nullptr},
      {"GenesisSharingSyncResponse", "08 00", "proto: wrong wireType = 0 for field Data", nullptr},
      {"GenesisSyncData", "04", "proto: GenesisSyncData: wiretype end group for non-group", nullptr},
      {"GenesisSyncData", "00", "proto: GenesisSyncData: illegal tag 0 (wire type 0)", nullptr},
      {"PrometheusCacheRequest", "0a 00", "proto: wrong wireType = 2 for field Type", nullptr},
      {"PrometheusCacheResponse", "08 01", "proto: wrong wireType = 0 for field Content", nullptr},
      {"GenesisSharingK8SRequest", "1b 08 01", "unexpected EOF", &proto::ErrUnexpectedEOF()},
      {"GenesisSharingK8SRequest", "80 80 80 80 80 80 80 80 80 80", "proto: integer overflow",
       &ErrIntOverflowController()},
      {"EncryptKeyRequest", "0a ff ff ff ff ff ff ff ff ff 01", "proto: negative length found during unmarshaling",
       &ErrInvalidLengthController()},
      {"EncryptKeyRequest", "0a 05 61", "unexpected EOF", &proto::ErrUnexpectedEOF()},
      {"GenesisSharingK8SResponse", "1a 02 18 01", "proto: wrong wireType = 0 for field CompressedInfo",
       nullptr},
  };
  for (const auto& c : cases) {
    auto m = make(c.type);
    auto r = m->Unmarshal(Unhex(c.in));
    ASSERT_FALSE(r.has_value()) << c.type << " " << c.in;
    EXPECT_EQ(r.error().text(), c.text) << c.type << " " << c.in;
    if (c.value) {
      EXPECT_EQ(r.error(), *c.value) << c.type << " " << c.in;
    }
  }
}

// Encoding fails while Count is unset, even though Type is set. A Count of 0 counts as set and is
// written.
TEST(Controller, RequiredFields) {
  GetResourceIDRequest req;
  req.SetType("vm");
  EXPECT_EQ(req.Marshal().error(), proto::ErrRequiredNotSet());
  EXPECT_EQ(req.Marshal().error().text(), "proto: required field not set");
  req.SetCount(0);
  EXPECT_EQ(Hex(*req.Marshal()), "0a 02 76 6d 10 00");

  GetResourceIDRequest d;
  EXPECT_EQ(d.Unmarshal(Unhex("0a 01 61")).error(), proto::ErrRequiredNotSet());
  GetResourceIDRequest pre;
  pre.SetType("x");  // held before, not in this input: does not count
  // Required fields are checked against what this input carried: a Type set before decoding does
  // not satisfy the check.
  EXPECT_EQ(pre.Unmarshal(Unhex("10 02")).error(), proto::ErrRequiredNotSet());

  // Empty input: fails for every message with required fields only.
  const std::set<std::string> with_required = {
      "GetResourceIDRequest", "ReleaseResourceIDRequest", "PrometheusMetricName", "PrometheusLabelName",
      "PrometheusLabelValue", "PrometheusMetricLabelNameRequest", "PrometheusMetricAPPLabelLayout",
      "PrometheusMetricAPPLabelLayoutRequest", "PrometheusLabelRequest", "PrometheusMetricTarget",
      "PrometheusLabel"};
  google::protobuf::FileDescriptorProto fd;
  // Every message in the descriptor is tried: empty input decodes only for names outside
  // with_required, so a new message with required fields must be added to that set. Size stays 0
  // either way.
  ASSERT_TRUE(fd.ParseFromString(*proto::Gunzip(fileDescriptor_ed7f10298fa1d90f())));
  for (const auto& mt : fd.message_type()) {
    auto m = make(mt.name());
    EXPECT_EQ(m->Unmarshal("").has_value(), !with_required.count(mt.name())) << mt.name();
    EXPECT_EQ(m->Size(), 0u);
  }

  // A list element without its required field fails the whole encoding.
  SyncPrometheusRequest sync;
  sync.Labels.emplace_back().SetName("n");
  // The element lacks its required Value, so the whole encoding fails. Setting Value, even to an
  // empty string, lets it encode.
  EXPECT_EQ(sync.Marshal().error(), proto::ErrRequiredNotSet());
  sync.Labels[0].SetValue("");
  EXPECT_EQ(Hex(*sync.Marshal()), "2a 05 0a 01 6e 12 00");
  // Merging a source that lacks one still merges its fields.
  PrometheusLabel dst, src;
  src.SetName("n");
  // Merge does not check required fields; it copies only what the source has set.
  dst.Merge(src);
  EXPECT_EQ(dst.GetName(), "n");
  EXPECT_FALSE(dst.HasId());
}

// String falls back to the decimal number for any value without a name, negative ones too.
TEST(Controller, EnumerationTextAndJSON) {
  EXPECT_EQ(String(PrometheusCacheType::METRIC_AND_APP_LABEL_LAYOUT), "METRIC_AND_APP_LABEL_LAYOUT");
  EXPECT_EQ(String(static_cast<PrometheusCacheType>(9)), "9");
  EXPECT_EQ(String(static_cast<PrometheusCacheType>(-3)), "-3");
  struct Case {
    const char* json;
    int want;  // -100: an error
    const char* error;
  } cases[] = {
      {"\"LABEL\"", 6, ""},
      {"7", 7, ""},
      {"12", 12, ""},
      {"null", 0, ""},
      {"\"label\"", -100, "unrecognized enum PrometheusCacheType value \"label\""},
      {"1.5", -100, "cannot unmarshal `1.5` into enum PrometheusCacheType"},
      {"true", -100, "cannot unmarshal `true` into enum PrometheusCacheType"},
  };
  // JSON accepts an exact name, any integer even without a name, and null as 0. Lower-case names,
  // fractions and booleans fail and leave the target at TARGET; -100 marks these error rows.
  for (const auto& c : cases) {
    PrometheusCacheType v = PrometheusCacheType::TARGET;
    auto r = UnmarshalJSON(v, c.json);
    if (c.want == -100) {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_EQ(v, PrometheusCacheType::TARGET);
    } else {
      ASSERT_TRUE(r.has_value()) << c.json;
      EXPECT_EQ(static_cast<int>(v), c.want);
    }
  }
}

// InitController also registers the common messages that controller.proto depends on. The registry
// holds the same descriptor buffer the generated code exposes.
TEST(Registration, NamesOrderAndTheDescriptor) {
  InitController();
  auto& reg = proto::GlobalRegistry();
  EXPECT_NE(reg.EnumValueTable("controller.PrometheusCacheType"), nullptr);
  EXPECT_TRUE(reg.HasMessage("common.KubernetesAPIInfo"));
  ASSERT_TRUE(reg.FileDescriptor("controller.proto").has_value());
  EXPECT_EQ(reg.FileDescriptor("controller.proto")->data(), fileDescriptor_ed7f10298fa1d90f().data());

  const auto plain = proto::Gunzip(fileDescriptor_ed7f10298fa1d90f());
  ASSERT_TRUE(plain.has_value());
  // The unzipped size is pinned, so any change to the schema must update this number.
  EXPECT_EQ(plain->size(), 7451u);
  google::protobuf::FileDescriptorProto ours;
  ASSERT_TRUE(ours.ParseFromString(*plain));
  EXPECT_EQ(ours.name(), "controller.proto");
  EXPECT_FALSE(ours.has_syntax());
  EXPECT_FALSE(ours.has_source_code_info());
  ASSERT_EQ(ours.dependency_size(), 1);
  EXPECT_EQ(ours.dependency(0), "common.proto");
  ASSERT_EQ(ours.message_type_size(), 38);
  ASSERT_EQ(ours.enum_type_size(), 1);
  ASSERT_EQ(ours.service_size(), 2);
  int fields = 0;
  // Each message's descriptor path is its index in the file, and all of them point to the one
  // gzipped buffer; the field counts are summed to check the 170 total.
  for (int i = 0; i < 38; ++i) {
    const std::string name = ours.message_type(i).name();
    auto m = make(name);
    EXPECT_EQ(m->FullName(), "controller." + name);
    EXPECT_EQ(m->Descriptor().path, std::vector<int>{i}) << name;
    EXPECT_EQ(m->Descriptor().gzipped.data(), fileDescriptor_ed7f10298fa1d90f().data());
    fields += ours.message_type(i).field_size();
  }
  EXPECT_EQ(fields, 170);
  EXPECT_EQ(EnumDescriptor(PrometheusCacheType::ALL).path, std::vector<int>{0});
  EXPECT_EQ(ours.message_type(24).field(1).json_name(), "labelNames");
  EXPECT_EQ(ours.message_type(35).field(4).json_name(), "metricAppLabelLayouts");

  // The file options close the descriptor, as they stand serialised:
  // 63017, 63018, 63020 true, 63027 false, then option 11.
  const std::string options =
      Unhex("42 1c c8 e2 1e 01 d0 e2 1e 01 e0 e2 1e 01 98 e3 1e 00 5a 0a") + "controller";
  // The bytes must form the very end of the descriptor, so the options are the last thing
  // serialised.
  ASSERT_GE(plain->size(), options.size());
  EXPECT_EQ(Hex(plain->substr(plain->size() - options.size())), Hex(options));

  // protoc's reading of the same schema, message by message.
  std::ifstream in(OMBRIX_CONTROLLER_DESCRIPTOR_SET, std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  google::protobuf::FileDescriptorSet set;
  ASSERT_TRUE(set.ParseFromString(raw.str()));
  const google::protobuf::FileDescriptorProto* ref = nullptr;
  for (const auto& f : set.file())
    if (f.name() == "controller.proto") ref = &f;
  ASSERT_NE(ref, nullptr);
  // The messages are compared by their serialised bytes, so ours must match protoc's in order and
  // in content.
  for (int i = 0; i < 38; ++i) {
    const auto& want = ref->message_type(i);
    EXPECT_EQ(ours.message_type(i).SerializeAsString(), want.SerializeAsString()) << want.name();
  }
  EXPECT_EQ(ours.enum_type(0).SerializeAsString(), ref->enum_type(0).SerializeAsString());
  for (int i = 0; i < 2; ++i) {
    auto want = ref->service(i);
    // Each reference method is given an empty options message before the comparison, so ours must
    // carry an empty options field on every method.
    for (auto& m : *want.mutable_method()) m.mutable_options();
    EXPECT_EQ(ours.service(i).SerializeAsString(), want.SerializeAsString()) << i;
  }
}

}  // namespace
}  // namespace ombrix::controller
