// Debian's python3-protobuf as a peer of "pelorin.proto" on well-formed
// input, for all 86 messages: its encodings of random records decode with
// ours and encode again to the same bytes, and what we write parses in it
// with every field known and comes back byte for byte. protoc's own
// descriptor set of the schema is the reference for our compressed one.
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.pb.h>

#include <fstream>
#include <map>
#include <sstream>

#include "message/pelorin/pelorin.pb.h"
#include "message/runtime/gzip.h"
#include "tests/fixtures/protobuf_peer/protobuf_peer.h"

namespace ombrix::pelorin {
namespace {

TEST(PythonPeer, RandomRecordsOfEveryMessageBothWays) {
  if (!fixture::PythonAvailable()) GTEST_SKIP() << "no python3";
  InitPelorin();
  // Records built here, with what the peer may not produce at random.
  SyncResponse big;
  big.SetStatus(Status::CLUSTER_ID_NOT_FOUND);
  big.Config_.ensure().SetSystemLoadCircuitBreakerRecover(0.9f);
  big.Config_->DecapType_ = {DecapType::DECAP_TYPE_GENEVE, DecapType::DECAP_TYPE_NONE};
  big.Config_->Plugins.ensure().SoPlugins = {"", "x.so"};
  big.SetFlowAcls(std::string());
  big.VtapIps.emplace_back().SetIp("");
  FlowAcl acl;
  acl.SrcGroupIds = {-1, INT32_MIN, INT32_MAX};
  acl.NpbActions.emplace_back().SetTapSide(TapSide::BOTH);
  RemoteExecRequest rex;
  rex.SetCommandId(3);
  rex.SetBatchLen(1048576);
  rex.Params.emplace_back().SetKey("k");
  const auto r = fixture::CheckBothWays({OMBRIX_PEER_PY_DIR, "pelorin_pb2", "pelorin"},
                                        {.seed = 20261215, .count = 25, .depth = 3}, {&big, &acl, &rex});
  EXPECT_EQ(r.records, 86u * 25u);
  // Every message came with content from the peer at least once.
  EXPECT_EQ(r.nonempty.size(), 85u);  // OrgIDsRequest has no fields
}

TEST(Descriptor, MatchesProtocsDescriptorSet) {
  InitPelorin();
  std::ifstream in(OMBRIX_PEER_DESCRIPTOR_SET, std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream raw;
  raw << in.rdbuf();
  google::protobuf::FileDescriptorSet set;
  ASSERT_TRUE(set.ParseFromString(raw.str()));
  const google::protobuf::FileDescriptorProto* ref = nullptr;
  for (const auto& f : set.file())
    if (f.name() == "pelorin.proto") ref = &f;
  ASSERT_NE(ref, nullptr);

  google::protobuf::FileDescriptorProto ours;
  ASSERT_TRUE(ours.ParseFromString(*proto::Gunzip(fileDescriptorPelorin())));
  ASSERT_EQ(ours.message_type_size(), 86);
  ASSERT_EQ(ours.enum_type_size(), 29);
  // Messages, enumerations and services as protoc reads the schema, with the
  // json name of every field and each stated default.
  for (int i = 0; i < 86; ++i) {
    const auto& want = ref->message_type(i);
    EXPECT_EQ(ours.message_type(i).SerializeAsString(), want.SerializeAsString()) << i << " " << want.name();
    for (const auto& f : ours.message_type(i).field()) EXPECT_TRUE(f.has_json_name()) << want.name() << "." << f.name();
  }
  for (int i = 0; i < 29; ++i)
    EXPECT_EQ(ours.enum_type(i).SerializeAsString(), ref->enum_type(i).SerializeAsString()) << i;
  ASSERT_EQ(ours.service_size(), 2);
  for (int i = 0; i < 2; ++i) {
    auto want = ref->service(i);
    for (auto& m : *want.mutable_method()) m.mutable_options();
    EXPECT_EQ(ours.service(i).SerializeAsString(), want.SerializeAsString()) << i;
  }
  // The figures the runtime reads.
  const auto& cfg = ours.message_type(4);
  ASSERT_EQ(cfg.field_size(), 77);
  std::map<std::string, std::string> defaults;
  for (const auto& f : cfg.field())
    if (f.has_default_value()) defaults[f.name()] = f.default_value();
  EXPECT_EQ(defaults.size(), 65u);
  EXPECT_EQ(defaults["extra_netns_regex"], "");
  EXPECT_EQ(defaults["system_load_circuit_breaker_recover"], "0.9");
  EXPECT_EQ(defaults["system_load_circuit_breaker_metric"], "Load15");
  EXPECT_EQ(defaults["pelorin_type"], "PLN_UNKNOWN");
  EXPECT_EQ(defaults["http_log_span_id"], "traceparent, sw8");
  EXPECT_EQ(cfg.field(24).json_name(), "vtapFlow1sEnabled");
  EXPECT_EQ(ours.message_type(82).field(4).default_value(), "1048576");
  EXPECT_EQ(ours.message_type(75).field(1).json_name(), "podK8sLabelMap");
  EXPECT_EQ(ours.message_type(71).name(), "PodK8sLabelMap");
}

}  // namespace
}  // namespace ombrix::pelorin
