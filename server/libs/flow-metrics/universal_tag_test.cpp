/*
 * Checks that the universal columns come out in their fixed order with the group-by flag, indexes
 * and comments, that they land behind a caller's own columns, and that a written row has one value
 * of the right type for each column.
 */
#include "server/libs/flow-metrics/universal_tag.h"

#include <gtest/gtest.h>

#include "server/libs/flow-metrics/test_util_test.h"

namespace ombrix::flow_metrics {
namespace {

TEST(UniversalTag, ColumnsAppendAfterTheCallersOwn) {
  auto cols = GenUniversalTagColumns({});
  ASSERT_EQ(cols.size(), 22u);
  EXPECT_EQ(cols.front()->Name, "az_id");
  EXPECT_EQ(cols.back()->Name, "agent_id");
  for (const auto& c : cols) EXPECT_TRUE(c->GroupBy) << c->Name;
  EXPECT_EQ(cols[5]->Name, "is_ipv4");
  EXPECT_EQ(cols[5]->Index, ckdb::IndexType::IndexMinmax);
  EXPECT_EQ(cols[7]->Index, ckdb::IndexType::IndexSet);  // l3_device_type keeps set(300)
  EXPECT_EQ(cols[17]->Comment,
            "ip对应的服务优先的资源ID, 取值优先级为service_id  -> pod_node_id -> l3_device_id");
  EXPECT_EQ(cols[16]->Comment, cols[18]->Comment);
  EXPECT_EQ(cols[16]->Comment,
            "资源类型, 0:IP地址(无法对应资源), 0-100:deviceType(其中10:pod, 14:podNode), 101-200:ombrix抽象出的资源(其中101:podGroup, 102:service), 201-255:其他");

  // The caller's column pointers must come back first and unchanged, with az_id directly after
  // them.
  std::vector<ckdb::ColumnPtr> mine = {ckdb::NewColumn("a", ckdb::ColumnType::UInt8),
                                       ckdb::NewColumn("b", ckdb::ColumnType::UInt8),
                                       ckdb::NewColumn("c", ckdb::ColumnType::UInt8)};
  auto all = GenUniversalTagColumns(mine);
  ASSERT_EQ(all.size(), 25u);
  EXPECT_EQ(all[0], mine[0]);
  EXPECT_EQ(all[2], mine[2]);
  EXPECT_EQ(all[3]->Name, "az_id");
}

TEST(UniversalTag, RowsMatchTheColumns) {
  testing::RecordingBatch batch;
  ckdb::Block block(batch);
  UniversalTag zero;
  zero.WriteBlock(block);
  // Even a default tag fills all 22 slots; is_ipv4 is 1 because IsIPv6 is 0.
  ASSERT_EQ(block.Items().size(), 22u);
  EXPECT_EQ(std::get<ckdb::IPv4Addr>(block.Items()[3]), ckdb::IPv4Addr());
  EXPECT_EQ(std::get<ckdb::IPv6Addr>(block.Items()[4]), ckdb::IPv6Addr());
  EXPECT_EQ(std::get<uint8_t>(block.Items()[5]), 1);
  ASSERT_TRUE(block.WriteAll());

  UniversalTag v6;
  v6.IsIPv6 = 1;
  // IP is written to ip4 even when IsIPv6 is set, highest byte first, so 0x01020304 becomes bytes
  // 1, 2, 3, 4.
  v6.IP = 0x01020304;
  v6.VTAPID = 77;
  v6.L3EpcID = -2;
  v6.WriteBlock(block);
  ASSERT_TRUE(block.WriteAll());
  // The last row the recording batch received is the one for this tag.
  const auto& row = batch.rows.back();
  testing::ExpectRowMatches(row, GenUniversalTagColumns({}));
  EXPECT_EQ(std::get<uint8_t>(row[5]), 0);
  EXPECT_EQ(std::get<ckdb::IPv4Addr>(row[3]).bytes, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(std::get<int32_t>(row[8]), -2);
  EXPECT_EQ(std::get<uint16_t>(row[21]), 77);
}

}  // namespace
}  // namespace ombrix::flow_metrics
