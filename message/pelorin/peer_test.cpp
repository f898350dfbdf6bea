// Debian's python3-protobuf as a peer of "pelorin.proto" on well-formed
// input, for all 86 messages: its encodings of random records decode with
// ours and encode again to the same bytes, and what we write parses in it
// with every field known and comes back byte for byte. protoc's own
// descriptor set of the schema is the reference for our compressed one.
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.pb.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "message/pelorin/pelorin.pb.h"
#include "message/runtime/gzip.h"
#include "message/runtime/registry.h"
#include "message/runtime/testing.h"
#include "tests/fixtures/controller/run_binary.h"


namespace ombrix::pelorin {
namespace {

using proto::testing::Unhex;

constexpr const char* kPython = "/usr/bin/python3";

// Runs the peer script and returns its standard output.
std::string runPeer(std::vector<std::string> args, int& status) {
  args.insert(args.begin(), {OMBRIX_PELORIN_PEER_SCRIPT, OMBRIX_PELORIN_PY_DIR, "pelorin_pb2"});
  fixture::RunOptions options;
  options.limit = std::chrono::minutes(2);
  fixture::RunResult r = fixture::RunBinary(kPython, args, options);
  status = r.status;
  return r.out;
}

std::vector<std::pair<std::string, std::string>> lines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto sp = line.find(' ');
    out.emplace_back(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
  }
  return out;
}

TEST(PythonPeer, RandomRecordsOfEveryMessageBothWays) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
  InitPelorin();
  int status = 0;
  const auto theirs = lines(runPeer({"gen", "20261215", "25"}, status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(theirs.size(), 86u * 25u);

  // Ours: decode theirs, encode again.
  std::string ours_file = ::testing::TempDir() + "pelorin_peer_ours.txt";
  std::ofstream ours(ours_file);
  std::map<std::string, int> nonempty;
  for (const auto& [type, hex] : theirs) {
    auto m = proto::GlobalRegistry().NewMessage("pelorin." + type);
    ASSERT_NE(m, nullptr) << type;
    const std::string bytes = Unhex(hex);
    auto r = m->Unmarshal(bytes);
    ASSERT_TRUE(r.has_value()) << type << " " << hex << ": " << r.error().text();
    const std::string again = *m->Marshal();
    EXPECT_EQ(proto::testing::HexCompact(again), hex) << type;
    if (!bytes.empty()) ++nonempty[type];
    ours << type << ' ' << proto::testing::HexCompact(again) << '\n';
  }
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
  for (const proto::Message* m : std::initializer_list<const proto::Message*>{&big, &acl, &rex}) {
    ours << m->FullName().substr(8) << ' ' << proto::testing::HexCompact(*m->Marshal()) << '\n';
  }
  ours.close();
  // Every message came with content from the peer at least once.
  EXPECT_EQ(nonempty.size(), 85u);  // OrgIDsRequest has no fields

  const auto back = lines(runPeer({"parse", ours_file}, status));
  ASSERT_EQ(status, 0);
  std::ifstream in(ours_file);
  std::stringstream want;
  want << in.rdbuf();
  const auto sent = lines(want.str());
  ASSERT_EQ(back.size(), sent.size());
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], sent[i]) << i;
}

TEST(Descriptor, MatchesProtocsDescriptorSet) {
  InitPelorin();
  std::ifstream in(OMBRIX_PELORIN_DESCRIPTOR_SET, std::ios::binary);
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
