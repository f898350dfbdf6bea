// What the package's tests share: a batch that records the rows it gets,
// the table model's check of a row, and well-filled sample tags.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/libs/ckdb/block.h"
#include "server/libs/ckdb/ckdb.h"
#include "server/libs/flow-metrics/tag.h"

namespace ombrix::flow_metrics::testing {

class RecordingBatch final : public ckdb::InsertBatch {
 public:
  std::vector<std::vector<ckdb::Value>> rows;
  ckdb::BatchResult Append(std::span<const ckdb::Value> row) override {
    rows.emplace_back(row.begin(), row.end());
    return {};
  }
  ckdb::BatchResult Send() override { return {}; }
};

// Whether a value has the C++ type that a column of this type is fed with.
inline bool ValueFits(const ckdb::Value& v, ckdb::ColumnType t) {
  using ckdb::ColumnType;
  switch (t) {
    case ColumnType::UInt64: return std::holds_alternative<uint64_t>(v);
    case ColumnType::UInt32: return std::holds_alternative<uint32_t>(v);
    case ColumnType::DateTime: return std::holds_alternative<uint32_t>(v);
    case ColumnType::UInt16: return std::holds_alternative<uint16_t>(v);
    case ColumnType::UInt8: return std::holds_alternative<uint8_t>(v);
    case ColumnType::Int32: return std::holds_alternative<int32_t>(v);
    case ColumnType::Float64: return std::holds_alternative<double>(v);
    case ColumnType::String:
    case ColumnType::LowCardinalityString: return std::holds_alternative<std::string>(v);
    case ColumnType::IPv4: return std::holds_alternative<ckdb::IPv4Addr>(v);
    case ColumnType::IPv6: return std::holds_alternative<ckdb::IPv6Addr>(v);
    default: return false;
  }
}

// The row has one value per column, each of its column's type.
inline void ExpectRowMatches(const std::vector<ckdb::Value>& row, const std::vector<ckdb::ColumnPtr>& cols) {
  ASSERT_EQ(row.size(), cols.size());
  for (size_t i = 0; i < cols.size(); ++i) {
    EXPECT_TRUE(ValueFits(row[i], cols[i]->Type))
        << "column " << i << " " << cols[i]->Name << " " << ckdb::String(cols[i]->Type) << " got index "
        << row[i].index();
  }
}

// A tag with a distinct non-zero value in every field (IPv4 addresses).
inline Tag FilledTag(uint64_t code) {
  Tag t;
  t.Code = code;
  t.GlobalThreadID = 3;
  t.IP = 0x0a000001;
  t.IP1 = 0x0a000002;
  t.IsIPv4 = 1;
  t.MAC = 0xaabbccddeeff;
  t.MAC1 = 0x0f;
  t.L3EpcID = -2;
  t.L3EpcID1 = 7;
  uint32_t n = 10;
  for (auto* p : {&t.L3DeviceID, &t.PodNodeID, &t.PodGroupID, &t.PodID, &t.ServiceID, &t.AutoInstanceID,
                  &t.AutoServiceID, &t.GPID, &t.L3DeviceID1, &t.PodNodeID1, &t.PodGroupID1, &t.PodID1,
                  &t.ServiceID1, &t.AutoInstanceID1, &t.AutoServiceID1, &t.GPID1, &t.TapPort}) {
    *p = n++;
  }
  for (auto* p : {&t.RegionID, &t.SubnetID, &t.HostID, &t.AZID, &t.PodNSID, &t.PodClusterID, &t.RegionID1,
                  &t.SubnetID1, &t.HostID1, &t.AZID1, &t.PodNSID1, &t.PodClusterID1, &t.ACLGID, &t.ServerPort,
                  &t.VTAPID, &t.OrgId, &t.TeamID, &t.SignalSource, &t.TunnelIPID}) {
    *p = static_cast<uint16_t>(n++);
  }
  for (auto* p : {&t.L3DeviceType, &t.AutoInstanceType, &t.AutoServiceType, &t.L3DeviceType1,
                  &t.AutoInstanceType1, &t.AutoServiceType1, &t.Protocol, &t.TAPType, &t.L7Protocol, &t.BizType,
                  &t.TagSource, &t.TagSource1}) {
    *p = static_cast<uint8_t>(n++);
  }
  t.Role = ROLE_SERVER;
  t.IsKeyService = 1;
  t.TAPPort = 0x3000000a0000001f;
  t.TapPort = 0x1f;
  t.TapPortType = 3;
  t.TunnelType = 10;
  t.TAPSide = TAPSideEnum::ClientProcess;
  t.TAPSideStr = "c-p";
  t.AppService = "svc-a";
  t.AppInstance = "inst-1";
  t.Endpoint = "/api/v1/x";
  return t;
}

}  // namespace ombrix::flow_metrics::testing
