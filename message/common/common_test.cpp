// Package common: KubernetesAPIInfo's wire form and errors, PelorinType, the
// package's error values, registration and its descriptor.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>

#include "message/common/common.pb.h"
#include "message/runtime/gzip.h"
#include "message/runtime/registry.h"
#include "message/runtime/testing.h"

namespace ombrix::common {
namespace {

using proto::testing::Hex;
using proto::testing::Unhex;

// An empty message has size 0 and encodes to nothing. Setting CompressedInfo to an empty value
// still writes its field, and that presence survives a round trip, so HasCompressedInfo tells
// empty apart from unset.
TEST(KubernetesAPIInfo, Encoding) {
  KubernetesAPIInfo m;
  EXPECT_EQ(m.Size(), 0u);
  EXPECT_EQ(*m.Marshal(), "");
  m.SetType("a");
  m.SetInfo("b");
  m.SetCompressedInfo("");
  EXPECT_EQ(Hex(*m.Marshal()), "0a 01 61 12 01 62 1a 00");
  KubernetesAPIInfo back;
  ASSERT_TRUE(back.Unmarshal(*m.Marshal()).has_value());
  EXPECT_EQ(back, m);
  ASSERT_TRUE(back.HasCompressedInfo());

  // Unset fields are left out of the wire bytes and the text form, and an unset CompressedInfo
  // reads as an empty optional rather than an empty value.
  KubernetesAPIInfo pod;
  pod.SetType("Pod");
  EXPECT_EQ(Hex(*pod.Marshal()), "0a 03 50 6f 64");
  EXPECT_EQ(pod.GetInfo(), "");
  EXPECT_FALSE(pod.GetCompressedInfo().has_value());
  EXPECT_EQ(pod.String(), "type:\"Pod\" ");
}

// A repeated field keeps its last value. Unknown fields, a group among them, are kept in order in
// XXX_unrecognized and written after the known fields, and Size counts them: 5 known bytes plus 8
// unknown gives 13.
TEST(KubernetesAPIInfo, DecodingKeepsUnknownFieldsAndLastText) {
  KubernetesAPIInfo m;
  ASSERT_TRUE(m.Unmarshal(Unhex("0a 01 61 20 05 0a 01 62 2b 08 01 33 34 2c 1a 00")).has_value());
  EXPECT_EQ(m.GetType(), "b");
  EXPECT_EQ(Hex(m.XXX_unrecognized), "20 05 2b 08 01 33 34 2c");
  EXPECT_EQ(Hex(*m.Marshal()), "0a 01 62 1a 00 20 05 2b 08 01 33 34 2c");
  EXPECT_EQ(m.Size(), 13u);
}

// Each input must fail with this exact text; where a shared error value is given, the error must
// also compare equal to it. The rows cover a wrong wire type for each field, a stray end-group,
// tag 0, an illegal wire type, an overflowing length, a length past the end, an over-long varint
// and an unclosed group.
TEST(KubernetesAPIInfo, DecodeErrors) {
  struct Case {
    const char* hex;
    const char* text;
    const proto::Error* error;
  } cases[] = {
      {"0b", "proto: wrong wireType = 3 for field Type", nullptr},
      {"10 01", "proto: wrong wireType = 0 for field Info", nullptr},
      {"1d 00 00 00 00", "proto: wrong wireType = 5 for field CompressedInfo", nullptr},
      {"0c", "proto: KubernetesAPIInfo: wiretype end group for non-group", nullptr},
      {"00", "proto: KubernetesAPIInfo: illegal tag 0 (wire type 0)", nullptr},
      {"26", "proto: illegal wireType 6", nullptr},
      {"1a ff ff ff ff ff ff ff ff ff 01", "proto: negative length found during unmarshaling",
       &ErrInvalidLengthCommon()},
      {"1a 05 61", "unexpected EOF", &proto::ErrUnexpectedEOF()},
      {"80 80 80 80 80 80 80 80 80 80", "proto: integer overflow", &ErrIntOverflowCommon()},
      {"80 80 80 80 80 80 80 80 80 80 01", "proto: integer overflow", &ErrIntOverflowCommon()},
      {"2b 08 01", "unexpected EOF", &proto::ErrUnexpectedEOF()},
  };
  for (const auto& c : cases) {
    KubernetesAPIInfo m;
    auto r = m.Unmarshal(Unhex(c.hex));
    ASSERT_FALSE(r.has_value()) << c.hex;
    EXPECT_EQ(r.error().text(), c.text) << c.hex;
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error) << c.hex;
    }
  }
  EXPECT_EQ(ErrUnexpectedEndOfGroupCommon().text(), "proto: unexpected end of group");
  // skipCommon handed a lone end-group tag returns the shared end-of-group error.
  EXPECT_EQ(skipCommon(Unhex("2c")).error(), ErrUnexpectedEndOfGroupCommon());
}

TEST(PelorinType, TablesTextAndJSON) {
  // The name and value tables hold 12 entries each, and none of them is 4, so String falls back to
  // the decimal number for 4.
  EXPECT_EQ(PelorinType_name().size(), 12u);
  EXPECT_EQ(PelorinType_value().size(), 12u);
  EXPECT_FALSE(PelorinType_name().contains(4));
  EXPECT_EQ(String(PelorinType::PLN_K8S_SIDECAR), "PLN_K8S_SIDECAR");
  EXPECT_EQ(String(static_cast<PelorinType>(4)), "4");
  PelorinType v = PelorinType::PLN_UNKNOWN;
  ASSERT_TRUE(UnmarshalJSON(v, "\"PLN_VM\"").has_value());
  EXPECT_EQ(v, PelorinType::PLN_VM);
  // JSON matches names only in exact case, and a failed decode leaves the target holding its
  // previous value.
  auto r = UnmarshalJSON(v, "\"pln_vm\"");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "unrecognized enum PelorinType value \"pln_vm\"");
  EXPECT_EQ(v, PelorinType::PLN_VM);
  EXPECT_EQ(EnumDescriptor(v).path, std::vector<int>{0});
}

// After InitCommon, the registry knows the message, the enum table and the gzipped file
// descriptor. The registry hands out the same buffer the message's Descriptor points at, as the
// data() pointer comparison shows.
TEST(Registration, CommonProto) {
  InitCommon();
  auto& reg = proto::GlobalRegistry();
  EXPECT_TRUE(reg.HasMessage("common.KubernetesAPIInfo"));
  ASSERT_NE(reg.EnumValueTable("common.PelorinType"), nullptr);
  EXPECT_EQ(reg.EnumValueTable("common.PelorinType")->at("PLN_HOST_POD"), 7);
  auto gz = reg.FileDescriptor("common.proto");
  ASSERT_TRUE(gz.has_value());
  EXPECT_EQ(gz->data(), KubernetesAPIInfo().Descriptor().gzipped.data());
  EXPECT_EQ(KubernetesAPIInfo().Descriptor().path, std::vector<int>{0});

  // The unzipped descriptor carries no syntax, so it reads as proto2. It has no dependencies and
  // one message with three fields, whose JSON names are lower camel case.
  auto plain = proto::Gunzip(*gz);
  ASSERT_TRUE(plain.has_value());
  google::protobuf::FileDescriptorProto fd;
  ASSERT_TRUE(fd.ParseFromString(*plain));
  EXPECT_EQ(fd.name(), "common.proto");
  EXPECT_EQ(fd.package(), "common");
  EXPECT_FALSE(fd.has_syntax());
  EXPECT_EQ(fd.dependency_size(), 0);
  ASSERT_EQ(fd.message_type_size(), 1);
  const auto& msg = fd.message_type(0);
  ASSERT_EQ(msg.field_size(), 3);
  EXPECT_EQ(msg.field(0).json_name(), "type");
  EXPECT_EQ(msg.field(1).json_name(), "info");
  EXPECT_EQ(msg.field(2).json_name(), "compressedInfo");
  EXPECT_EQ(msg.field(2).type(), google::protobuf::FieldDescriptorProto::TYPE_BYTES);
  ASSERT_EQ(fd.enum_type_size(), 1);
  EXPECT_EQ(fd.enum_type(0).value_size(), 12);
}

}  // namespace
}  // namespace ombrix::common
