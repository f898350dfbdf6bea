// Custom-field rows: texts, columns, tables, rows and the pool; the rows
// inserted into a clickhouse-server through our native client.
#include <gtest/gtest.h>

#include "server/ingester/flow_tag/flow_tag.h"
#include "server/libs/ckdb/recording_batch_test.h"
#include "server/libs/ckclient/client.h"
#include "tests/fixtures/clickhouse/clickhouse_server.h"

namespace ombrix::flow_tag {
namespace {

using ckdb::testing::RecordingBatch;

// Writes one row through a Block into a RecordingBatch, checks that both WriteBlock and WriteAll
// report success and returns the first recorded row, so each call sees exactly the values
// WriteBlock produced for `t`.
std::vector<ckdb::Value> row(const FlowTag& t) {
  RecordingBatch b;
  ckdb::Block block(b);
  EXPECT_TRUE(t.WriteBlock(block));
  EXPECT_TRUE(block.WriteAll());
  return b.rows.at(0);
}

// Out-of-range values of each enumeration fall back to their invalid text; FieldValueTypeAuto and
// an out-of-range FieldValueType both read "invalid".
TEST(FlowTag, EnumerationTexts) {
  EXPECT_EQ(String(TagType::TagField), "custom_field");
  EXPECT_EQ(String(TagType::TagFieldValue), "custom_field_value");
  EXPECT_EQ(String(static_cast<TagType>(2)), "invalid tag type");
  EXPECT_EQ(String(FieldType::FieldMetrics), "metrics");
  EXPECT_EQ(String(static_cast<FieldType>(9)), "invalid field type");
  EXPECT_EQ(String(FieldValueType::FieldValueTypeAuto), "invalid");
  EXPECT_EQ(String(FieldValueType::FieldValueTypeInt), "int");
  EXPECT_EQ(String(static_cast<FieldValueType>(4)), "invalid");
}

// Expected rows hold time, table, vpc_id, pod_ns_id, field_type, field_name, field_value_type and
// team_id, and value rows append field_value and a count of 1; VtapId 5, TableId 6 and OrgId 7 are
// set but appear in no row.
TEST(FlowTag, RowsAndValueKinds) {
  using V = std::vector<ckdb::Value>;
  struct Case {
    TagType type;
    FieldType field;
    FieldValueType kind;
    std::string value;
    V want;
  } cases[] = {
      {TagType::TagField, FieldType::FieldMetrics, FieldValueType::FieldValueTypeAuto, "",
       V{uint32_t{9}, std::string("t"), int32_t{-2}, uint16_t{3}, std::string("metrics"), std::string("f"),
         std::string("float"), uint16_t{4}}},
      {TagType::TagField, FieldType::FieldTag, FieldValueType::FieldValueTypeAuto, "",
       V{uint32_t{9}, std::string("t"), int32_t{-2}, uint16_t{3}, std::string("tag"), std::string("f"),
         std::string("string"), uint16_t{4}}},
      {TagType::TagFieldValue, FieldType::FieldMetrics, FieldValueType::FieldValueTypeAuto, "1.5",
       V{uint32_t{9}, std::string("t"), int32_t{-2}, uint16_t{3}, std::string("metrics"), std::string("f"),
         std::string("string"), uint16_t{4}, std::string("1.5"), uint64_t{1}}},
      {TagType::TagFieldValue, FieldType::FieldTag, FieldValueType::FieldValueTypeInt, "x",
       V{uint32_t{9}, std::string("t"), int32_t{-2}, uint16_t{3}, std::string("tag"), std::string("f"),
         std::string("int"), uint16_t{4}, std::string("x"), uint64_t{1}}},
      {static_cast<TagType>(2), FieldType::FieldTag, FieldValueType::FieldValueTypeAuto, "x",
       V{uint32_t{9}, std::string("t"), int32_t{-2}, uint16_t{3}, std::string("tag"), std::string("f"),
         std::string("string"), uint16_t{4}}},
  };
  // An Auto kind becomes "float" in a metrics field row but "string" in a tag field row and in
  // every value row, even for "1.5"; an explicit Int stays "int" although the value is "x"; an
  // out-of-range tag type writes the eight-column field row.
  for (const Case& c : cases) {
    FlowTag t;
    t.TagType = c.type;
    t.Timestamp = 9;
    t.Info = FlowTagInfo{.Table = "t", .FieldName = "f", .FieldValue = c.value, .FieldValueType = c.kind,
                         .VtapId = 5, .TableId = 6, .VpcId = -2, .PodNsId = 3, .FieldType = c.field, .OrgId = 7,
                         .TeamID = 4};
    EXPECT_EQ(row(t), c.want) << String(c.type) << " " << c.value;
    // The column count must equal the number of written values, or rows and table columns would
    // not line up.
    EXPECT_EQ(t.Columns().size(), c.want.size());
  }
}

TEST(FlowTag, TablesOfFieldAndValueRows) {
  FlowTag field;
  // A ttl of 24 appears as toIntervalHour(24) and TimeFuncDay as toStartOfDay(time); the local
  // table name gets a "_local" suffix.
  auto ft = field.GenCKTable("c", "p", "prometheus_custom_field", "", 24, ckdb::TimeFuncType::TimeFuncDay);
  EXPECT_EQ(ft->MakeLocalTableCreateSQL(),
            "\nCREATE TABLE IF NOT EXISTS flow_tag.`prometheus_custom_field_local`\n"
            "(`time` DateTime('Asia/Shanghai') COMMENT 'v6.6.3.0' CODEC(DoubleDelta),\n"
            "INDEX time_idx (time) TYPE minmax GRANULARITY 2,\n"
            "`table` LowCardinality(String)  ,\n"
            "`vpc_id` Int32  ,\n"
            "INDEX vpc_id_idx (vpc_id) TYPE minmax GRANULARITY 2,\n"
            "`pod_ns_id` UInt16  ,\n"
            "INDEX pod_ns_id_idx (pod_ns_id) TYPE minmax GRANULARITY 2,\n"
            "`field_type` LowCardinality(String) COMMENT 'value: tag, metrics' ,\n"
            "`field_name` LowCardinality(String)  ,\n"
            "`field_value_type` LowCardinality(String) COMMENT 'value: string, float, int' ,\n"
            "`team_id` UInt16  ,\n"
            "INDEX team_id_idx (team_id) TYPE minmax GRANULARITY 2)\n"
            "ENGINE = ReplacingMergeTree(time)\n"
            "PRIMARY KEY (table,vpc_id,pod_ns_id,field_type,field_name,field_value_type)\n"
            "ORDER BY (table,vpc_id,pod_ns_id,field_type,field_name,field_value_type)\n"
            "PARTITION BY toStartOfDay(time)\n"
            "TTL time +  toIntervalHour(24)\n"
            "SETTINGS storage_policy = 'p', ttl_only_drop_parts = 1");
  // The field table's SummingKey is "count" although its engine is ReplacingMergeTree.
  EXPECT_EQ(ft->SummingKey, "count");

  FlowTag value;
  value.TagType = TagType::TagFieldValue;
  // A value row's table uses SummingMergeTree(count), so the count of equal rows adds up, and
  // field_value becomes the seventh key column.
  auto vt = value.GenCKTable("c", "p", "prometheus_custom_field_value", "", 24, ckdb::TimeFuncType::TimeFuncDay);
  const std::string sql = vt->MakeLocalTableCreateSQL();
  EXPECT_NE(sql.find("`team_id` UInt16  ,\nINDEX team_id_idx (team_id) TYPE minmax GRANULARITY 2,\n"
                     "`field_value` String  ,\n`count` UInt64  CODEC(T64),\n"
                     "INDEX count_idx (count) TYPE minmax GRANULARITY 2)\n"
                     "ENGINE = SummingMergeTree(count)\n"
                     "PRIMARY KEY (table,vpc_id,pod_ns_id,field_type,field_name,field_value_type,field_value)\n"
                     "ORDER BY (table,vpc_id,pod_ns_id,field_type,field_name,field_value_type,field_value)\n"),
            std::string::npos)
      << sql;
  EXPECT_EQ(vt->LocalName, "prometheus_custom_field_value_local");
  EXPECT_EQ(vt->PrimaryKeyCount, 7);

  // Tag type 3 is out of range and gets the same engine and eight columns as a field row.
  FlowTag invalid;
  invalid.TagType = static_cast<TagType>(3);
  auto it = invalid.GenCKTable("c", "p", "x", "", 24, ckdb::TimeFuncType::TimeFuncDay);
  EXPECT_EQ(it->Engine, ckdb::EngineType::ReplacingMergeTree);
  EXPECT_EQ(it->Columns.size(), 8u);
}

TEST(FlowTag, ReleasedOnceEveryHolderReleased) {
  // A fresh record has count 1 and every member zero; AddReferenceCount then makes two holders, so
  // the first release must leave the contents alone.
  FlowTag* t = AcquireFlowTag(TagType::TagFieldValue);
  EXPECT_EQ(t->GetReferenceCount(), 1);
  EXPECT_EQ(t->Timestamp, 0u);
  EXPECT_EQ(t->Info, FlowTagInfo{});
  t->Timestamp = 5;
  t->Info.FieldName = "job";
  t->AddReferenceCount();
  ReleaseFlowTag(t);
  EXPECT_EQ(t->Info.FieldName, "job") << "a second holder still has it";
  // The second release reaches 0, which zeros the record, including TagType, which returns to
  // TagField.
  ReleaseFlowTag(t);
  EXPECT_EQ(t->TagType, TagType::TagField);
  EXPECT_EQ(t->Timestamp, 0u);
  EXPECT_EQ(t->Info, FlowTagInfo{});
  // A null pointer must be accepted without effect.
  ReleaseFlowTag(nullptr);

  AppServiceTag* a = AcquireAppServiceTag();
  a->Time = 3;
  a->Table = "t";
  a->AppService = "s";
  a->AppInstance = "i";
  a->TeamID = 2;
  a->OrgId = 9;
  RecordingBatch b;
  ckdb::Block block(b);
  // OrgId is set to 9 but is not among the five written values.
  ASSERT_TRUE(a->WriteBlock(block));
  ASSERT_TRUE(block.WriteAll());
  EXPECT_EQ(b.rows[0], (std::vector<ckdb::Value>{uint32_t{3}, std::string("t"), std::string("s"), std::string("i"),
                                                 uint16_t{2}}));
  // Release clears the strings and numbers, as the checks below show.
  a->Release();
  EXPECT_TRUE(a->Table.empty());
  EXPECT_EQ(a->OrgId, 0);
}

TEST(FlowTag, InfoIsAHashKey) {
  FlowTagInfoHash h;
  // The keys differ only in VtapId, so a change to that member must change both equality and the
  // hash here.
  FlowTagInfo a{.Table = "t", .FieldName = "f", .VtapId = 1};
  FlowTagInfo b = a;
  EXPECT_EQ(h(a), h(b));
  b.VtapId = 2;
  EXPECT_NE(a, b);
  EXPECT_NE(h(a), h(b));
}

// The rows go into a server through the client's insert path; the tables
// stand in for ours without what 18.16 rejects (codecs, indexes, TTL,
// LowCardinality), same columns, engines and keys.
TEST(FlowTagServer, RowsInsertedAndSummed) {
  // Starts a ClickHouse server fixture; the test stops if it cannot start.
  auto s = fixture::ClickHouseServer::Start();
  ASSERT_TRUE(s) << s.error();
  auto& server = **s;
  ASSERT_TRUE(server.Query("CREATE DATABASE flow_tag"));
  const char* common = "(time DateTime('Asia/Shanghai'), table String, vpc_id Int32, pod_ns_id UInt16, "
                       "field_type String, field_name String, field_value_type String, team_id UInt16";
  ASSERT_TRUE(server.Query(std::string("CREATE TABLE flow_tag.`pf_local` ") + common +
                           ") ENGINE = ReplacingMergeTree(time) ORDER BY (table,vpc_id,pod_ns_id,field_type,"
                           "field_name,field_value_type)"));
  ASSERT_TRUE(server.Query(std::string("CREATE TABLE flow_tag.`pfv_local` ") + common +
                           ", field_value String, count UInt64) ENGINE = SummingMergeTree(count) ORDER BY "
                           "(table,vpc_id,pod_ns_id,field_type,field_name,field_value_type,field_value)"));
  ckclient::Options o;
  o.host = "127.0.0.1";
  o.port = server.TcpPort();
  o.password = server.Password();
  auto conn = ckclient::Connection::Open(o);

  for (TagType type : {TagType::TagField, TagType::TagFieldValue}) {
    FlowTag proto;
    proto.TagType = type;
    // Names "pf" and "pfv" give the local tables pf_local and pfv_local created above; an empty
    // cluster and storage policy, ttl 0 and no partition are enough, since only the insert
    // statement is used.
    auto table = proto.GenCKTable("", "", type == TagType::TagField ? "pf" : "pfv", "", 0,
                                  ckdb::TimeFuncType::TimeFuncNone);
    auto batch = conn->PrepareBatch(table->MakePrepareTableInsertSQL());
    ASSERT_TRUE(batch) << batch.error().text;
    // One Block per table collects the three rows, each completed with WriteAll, and a single Send
    // inserts them.
    ckdb::Block block(**batch);
    for (uint32_t ts : {100u, 200u, 300u}) {
      FlowTag t;
      t.TagType = type;
      t.Timestamp = ts;
      // All three rows share every key column and differ only in time.
      t.Info = FlowTagInfo{.Table = "up", .FieldName = "job", .FieldValue = "node"};
      ASSERT_TRUE(t.WriteBlock(block));
      ASSERT_TRUE(block.WriteAll());
    }
    ASSERT_TRUE(block.Send());
  }
  // OPTIMIZE FINAL forces the merges, so the replacing table keeps only the row with the greatest
  // time and the summing table adds the counts.
  ASSERT_TRUE(server.Query("OPTIMIZE TABLE flow_tag.`pf_local` FINAL"));
  ASSERT_TRUE(server.Query("OPTIMIZE TABLE flow_tag.`pfv_local` FINAL"));
  // Only time 300 survives out of 100, 200 and 300; the Auto kind of a tag field row reads
  // "string".
  EXPECT_EQ(server.Query("SELECT toUnixTimestamp(time), table, field_type, field_name, field_value_type "
                         "FROM flow_tag.`pf_local`"),
            "300\tup\ttag\tjob\tstring\n");
  // Three rows with count 1 and equal keys merge into one with count 3.
  EXPECT_EQ(server.Query("SELECT field_value, count FROM flow_tag.`pfv_local`"), "node\t3\n");
}

}  // namespace
}  // namespace ombrix::flow_tag
