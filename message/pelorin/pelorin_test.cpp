// The 29 enumerations of "pelorin.proto": tables, text, JSON, descriptor
// positions and registration.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>

#include "message/pelorin/exception_name.h"
#include "message/pelorin/pelorin.pb.h"
#include "message/runtime/gzip.h"
#include "message/runtime/registry.h"

namespace ombrix::pelorin {
namespace {

// One row of enumeration checks: the name used in failure messages, the accessors for the
// value-to-name and name-to-value maps, and the expected member count.
struct Tables {
  const char* name;
  const std::unordered_map<int32_t, std::string_view>& (*names)();
  const std::unordered_map<std::string_view, int32_t>& (*values)();
  size_t count;
};

// Rows for all 29 enumerations; the descriptor test checks that State, Exception, Status,
// GroupType and ExecutionType sit at positions 0, 1, 2, 14 and 28, matching their rows here.
const Tables kAll[] = {
    {"State", State_name, State_value, 6},
    {"Exception", Exception_name, Exception_value, 21},
    {"Status", Status_name, Status_value, 4},
    {"TapMode", TapMode_name, TapMode_value, 4},
    {"AgentIdentifier", AgentIdentifier_name, AgentIdentifier_value, 2},
    {"IfMacSource", IfMacSource_name, IfMacSource_value, 3},
    {"SocketType", SocketType_name, SocketType_value, 4},
    {"PacketType", PacketType_name, PacketType_value, 6},
    {"CaptureSocketType", CaptureSocketType_name, CaptureSocketType_value, 4},
    {"VlanMode", VlanMode_name, VlanMode_value, 3},
    {"DecapType", DecapType_name, DecapType_value, 5},
    {"SystemLoadMetric", SystemLoadMetric_name, SystemLoadMetric_value, 3},
    {"DeviceType", DeviceType_name, DeviceType_value, 16},
    {"AutoServiceType", AutoServiceType_name, AutoServiceType_value, 23},
    {"GroupType", GroupType_name, GroupType_value, 2},
    {"ServiceType", ServiceType_name, ServiceType_value, 4},
    {"ServiceProtocol", ServiceProtocol_name, ServiceProtocol_value, 3},
    {"CidrType", CidrType_name, CidrType_value, 2},
    {"Action", Action_name, Action_value, 1},
    {"TapSide", TapSide_name, TapSide_value, 3},
    {"TunnelType", TunnelType_name, TunnelType_value, 4},
    {"Direction", Direction_name, Direction_value, 3},
    {"PluginType", PluginType_name, PluginType_value, 2},
    {"RoleType", RoleType_name, RoleType_value, 3},
    {"GPIDSyncCompressAlgorithm", GPIDSyncCompressAlgorithm_name, GPIDSyncCompressAlgorithm_value, 2},
    {"OutputFormat", OutputFormat_name, OutputFormat_value, 2},
    {"CommandType", CommandType_name, CommandType_value, 2},
    {"ParamType", ParamType_name, ParamType_value, 2},
    {"ExecutionType", ExecutionType_name, ExecutionType_value, 3},
};

// Both maps must hold exactly count entries and every name must map back to its value, so a name
// repeated within an enumeration shrinks the name-to-value map and fails the size check.
TEST(Enumerations, TablesAreExactInverses) {
  // Shared across all rows, so a name used by two enumerations fails the insert on its second
  // appearance.
  std::set<std::string_view> all_names;
  for (const auto& t : kAll) {
    EXPECT_EQ(t.names().size(), t.count) << t.name;
    EXPECT_EQ(t.values().size(), t.count) << t.name;
    for (const auto& [v, n] : t.names()) {
      EXPECT_EQ(t.values().at(n), v) << t.name;
      EXPECT_TRUE(all_names.insert(n).second) << n << " occurs in two enumerations";
    }
  }
}

// Spot checks of gaps in value sets, such as Exception lacking 3, 2048 and 2097152, and of
// spelling: name lookups are case-sensitive, and COMPRESS_ALRO_NONE is kept exactly as the table
// holds it.
TEST(Enumerations, NamesLetterForLetter) {
  EXPECT_FALSE(Exception_name().contains(3));
  EXPECT_FALSE(Exception_name().contains(2048));
  EXPECT_FALSE(Exception_name().contains(2097152));
  EXPECT_EQ(Exception_name().at(1048576), "SYSTEM_LOAD_CIRCUIT_BREAKER");
  EXPECT_EQ(Exception_name().at(0), "NORMAL");
  EXPECT_FALSE(DeviceType_name().contains(8));
  for (int v : {2, 100, 254}) EXPECT_FALSE(AutoServiceType_name().contains(v)) << v;
  EXPECT_EQ(AutoServiceType_name().at(255), "AUTO_SERVICE_TYPE_IP");
  EXPECT_FALSE(SystemLoadMetric_value().contains("load1"));
  EXPECT_EQ(SystemLoadMetric_value().at("Load1"), 0);
  EXPECT_EQ(GPIDSyncCompressAlgorithm_value().at("COMPRESS_ALRO_NONE"), 0);
  EXPECT_FALSE(GPIDSyncCompressAlgorithm_value().contains("COMPRESS_ALGO_NONE"));
}

TEST(Enumerations, StringJSONAndDescriptor) {
  // String gives the name of a known value and the decimal text of any other, negatives included;
  // for example, Status 10 has a name but 3 does not.
  EXPECT_EQ(String(static_cast<Status>(10)), "CLUSTER_ID_NOT_FOUND");
  EXPECT_EQ(String(static_cast<Status>(3)), "3");
  EXPECT_EQ(String(static_cast<PluginType>(0)), "0");
  EXPECT_EQ(String(static_cast<State>(-1)), "-1");
  EXPECT_EQ(String(static_cast<State>(6)), "6");

  // Expected outcome of one UnmarshalJSON call: whether it succeeds, the value left in the target,
  // and the error text on failure.
  struct Case {
    const char* json;
    bool ok;
    int32_t value;
    const char* error;
  } cases[] = {
      {"\"HEARTBEAT\"", true, 2, ""},
      {"2", true, 2, ""},
      {"7", true, 7, ""},
      {"null", true, 0, ""},
      {"-2147483648", true, INT32_MIN, ""},
      {"\"heartbeat\"", false, 1, "unrecognized enum Status value \"heartbeat\""},
      {"2.5", false, 1, "cannot unmarshal `2.5` into enum Status"},
      {"2147483648", false, 1, "cannot unmarshal `2147483648` into enum Status"},
      {"true", false, 1, "cannot unmarshal `true` into enum Status"},
  };
  for (const auto& c : cases) {
    // Each case starts from FAILED. Failing rows expect 1 afterwards, so a failed parse leaves the
    // target as it was, while success overwrites it, with null giving 0 and unnamed integers such
    // as 7 kept as is.
    Status s = Status::FAILED;
    auto r = UnmarshalJSON(s, c.json);
    EXPECT_EQ(r.has_value(), c.ok) << c.json;
    EXPECT_EQ(static_cast<int32_t>(s), c.value) << c.json;
    if (!c.ok) {
      EXPECT_EQ(r.error().text(), c.error) << c.json;
    }
  }

  // The path is the enumeration's index among the file's top-level enumerations.
  EXPECT_EQ(EnumDescriptor(State{}).path, std::vector<int>{0});
  EXPECT_EQ(EnumDescriptor(Exception{}).path, std::vector<int>{1});
  EXPECT_EQ(EnumDescriptor(Status{}).path, std::vector<int>{2});
  EXPECT_EQ(EnumDescriptor(GroupType{}).path, std::vector<int>{14});
  EXPECT_EQ(EnumDescriptor(ExecutionType{}).path, std::vector<int>{28});
  // Pointer equality shows that the descriptor bytes are shared with fileDescriptorPelorin rather
  // than held separately.
  EXPECT_EQ(EnumDescriptor(State{}).gzipped.data(), fileDescriptorPelorin().data());
}

// InitPelorin registers the imported common.proto before pelorin.proto; registry tables are looked
// up by package-qualified names such as pelorin.Status and come back null when absent.
TEST(Registration, CommonFirstThenPelorin) {
  InitPelorin();
  auto& reg = proto::GlobalRegistry();
  ASSERT_TRUE(reg.FileDescriptor("common.proto").has_value());  // the import registered first
  ASSERT_NE(reg.EnumValueTable("pelorin.Status"), nullptr);
  const auto& status = *reg.EnumValueTable("pelorin.Status");
  EXPECT_EQ(status.size(), 4u);
  EXPECT_EQ(status.at("CLUSTER_ID_NOT_FOUND"), 10);
  ASSERT_NE(reg.EnumNameTable("pelorin.DeviceType"), nullptr);
  EXPECT_EQ(reg.EnumNameTable("pelorin.DeviceType")->size(), 16u);
  EXPECT_NE(reg.EnumValueTable("pelorin.ExecutionType"), nullptr);

  auto gz = reg.FileDescriptor("pelorin.proto");
  ASSERT_TRUE(gz.has_value());
  auto plain = proto::Gunzip(*gz);
  ASSERT_TRUE(plain.has_value());
  google::protobuf::FileDescriptorProto fd;
  ASSERT_TRUE(fd.ParseFromString(*plain));
  EXPECT_EQ(fd.name(), "pelorin.proto");
  EXPECT_EQ(fd.package(), "pelorin");
  ASSERT_EQ(fd.dependency_size(), 1);
  EXPECT_EQ(fd.dependency(0), "common.proto");
  // With no syntax field, the file reads as proto2.
  EXPECT_FALSE(fd.has_syntax());
  ASSERT_EQ(fd.enum_type_size(), 29);
  EXPECT_EQ(fd.enum_type(2).name(), "Status");
  EXPECT_EQ(fd.enum_type(28).name(), "ExecutionType");
  // Four option fields that the linked descriptor.proto does not know are kept as unknown fields,
  // alongside the known go_package.
  EXPECT_EQ(fd.options().GetReflection()->GetUnknownFields(fd.options()).field_count(), 4);
  EXPECT_EQ(fd.options().go_package(), "pelorin");
}

}  // namespace
}  // namespace ombrix::pelorin
