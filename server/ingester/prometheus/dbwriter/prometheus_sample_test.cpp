// Sample rows and tables, and custom-field rows from a series' labels.
#include <gtest/gtest.h>

#include "server/ingester/prometheus/dbwriter/prometheus_sample.h"
#include "server/libs/ckdb/recording_batch_test.h"
#include "server/libs/ckclient/client.h"
#include "tests/fixtures/clickhouse/clickhouse_server.h"

namespace ombrix::prometheus::dbwriter {
namespace {

using flow_tag::FlowTag;
using flow_tag::FlowTagCache;
using flow_tag::TagType;

using ckdb::testing::RecordingBatch;

using NameValues = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Labels as their owner fills them.
std::vector<Label> LabelList(NameValues labels) {
  // Each label is filled through its setters, so the texts are set the way the label's owner sets
  // them.
  std::vector<Label> out;
  for (auto [n, v] : labels) {
    Label& l = out.emplace_back();
    l.SetName(n);
    l.SetValue(v);
  }
  return out;
}

TimeSeries Series(NameValues labels) {
  TimeSeries ts;
  // Labels are moved from the temporary list into the series, keeping the given order.
  for (Label& l : LabelList(labels)) ts.Labels_.push_back(std::move(l));
  return ts;
}

// Column names in table order, so a test can compare a whole schema with one vector.
std::vector<std::string> names(const std::vector<ckdb::ColumnPtr>& cols) {
  std::vector<std::string> out;
  for (auto& c : cols) out.push_back(c->Name);
  return out;
}

TEST(PrometheusSample, ColumnsAndTables) {
  using S = std::vector<std::string>;
  // The mini sample has four leading columns, one column per application label, then value; with
  // zero labels that is five names.
  EXPECT_EQ(names(PrometheusSampleMini::Columns(0)), (S{"time", "metric_id", "target_id", "team_id", "value"}));
  EXPECT_EQ(names(PrometheusSampleMini::Columns(3)),
            (S{"time", "metric_id", "target_id", "team_id", "app_label_value_id_1", "app_label_value_id_2",
               "app_label_value_id_3", "value"}));
  // The full sample with one label column has the mini's six columns plus 22 more.
  EXPECT_EQ(PrometheusSample::Columns(1).size(), 6u + 22u);

  PrometheusSampleMini m;
  ckdb::ColdStorage cold{.Enabled = true, .Type = ckdb::DiskType::Disk, .Name = "s3", .TTLToMove = 12};
  // Retention is 168 hours, parts move to the "s3" disk after TTLToMove 12 hours, and the last
  // argument 1 gives one app_label_value_id column, as the SQL below shows.
  auto t = m.GenCKTable("cl", "sp", "", 168, &cold, 1);
  EXPECT_EQ(t->MakeLocalTableCreateSQL(),
            "\nCREATE TABLE IF NOT EXISTS prometheus.`samples_local`\n"
            "(`time` DateTime('Asia/Shanghai') COMMENT 'v6.6.3.0' CODEC(DoubleDelta),\n"
            "INDEX time_idx (time) TYPE minmax GRANULARITY 2,\n"
            "`metric_id` UInt32 COMMENT 'encoded ID of the metric name' ,\n"
            "INDEX metric_id_idx (metric_id) TYPE minmax GRANULARITY 2,\n"
            "`target_id` UInt32 COMMENT 'the encoded ID of the target' ,\n"
            "INDEX target_id_idx (target_id) TYPE minmax GRANULARITY 2,\n"
            "`team_id` UInt16 COMMENT 'the team ID' ,\n"
            "INDEX team_id_idx (team_id) TYPE minmax GRANULARITY 2,\n"
            "`app_label_value_id_1` UInt32  ,\n"
            "INDEX app_label_value_id_1_idx (app_label_value_id_1) TYPE minmax GRANULARITY 2,\n"
            "`value` Float64  CODEC(Gorilla),\n"
            "INDEX value_idx (value) TYPE minmax GRANULARITY 2)\n"
            "ENGINE = MergeTree()\n"
            "PRIMARY KEY (metric_id,time,target_id)\n"
            "ORDER BY (metric_id,time,target_id)\n"
            "PARTITION BY toStartOfInterval(time, INTERVAL 2 hour)\n"
            "TTL time +  toIntervalHour(168), time + toIntervalHour(12) TO DISK 's3'\n"
            "SETTINGS storage_policy = 'sp', ttl_only_drop_parts = 1");
  // The global table is a Distributed table over the local one, spreading rows with rand().
  EXPECT_EQ(t->MakeGlobalTableCreateSQL(),
            "CREATE TABLE IF NOT EXISTS prometheus.`samples` AS prometheus.`samples_local` "
            "ENGINE=Distributed('cl', 'prometheus', 'samples_local', rand())");
  // With no cold-storage settings the table's cold storage stays disabled.
  EXPECT_FALSE(m.GenCKTable("cl", "sp", "", 168, nullptr, 0)->ColdStorage.Enabled);

  PrometheusSample s;
  // Two label columns give the mini's seven plus the 22 extra columns.
  EXPECT_EQ(s.GenCKTable("cl", "sp", "", 168, nullptr, 2)->Columns.size(), 7u + 22u);
  s.UniversalTag.L3EpcID = -3;
  s.UniversalTag.PodNSID = 8;
  // VpcId reads UniversalTag.L3EpcID and PodNsId reads PodNSID; the mini sample answers 0.
  EXPECT_EQ(s.VpcId(), -3);
  EXPECT_EQ(s.PodNsId(), 8);
  EXPECT_EQ(m.VpcId(), 0);
  EXPECT_EQ(s.DatabaseName(), "prometheus");
  EXPECT_EQ(s.TableName(), "samples");
}

TEST(PrometheusSample, RowsAlignWithTheirTable) {
  PrometheusSampleMini m;
  m.Timestamp = 10;
  m.MetricID = 1;
  m.TargetID = 2;
  m.TeamID = 3;
  m.Value = 0.5;
  // The first id, 99, is never written: the row below holds only 11, 12 and 13, one per label
  // column.
  m.AppLabelValueIDs = {99, 11, 12, 13};
  RecordingBatch b;
  ckdb::Block block(b);
  // Without a column count the table is sized by the ids, here three label columns.
  ASSERT_TRUE(m.WriteBlock(block));
  ASSERT_TRUE(block.WriteAll());
  // Time, metric, target and label ids go out as uint32, the team as uint16, and value as a
  // double, in column order.
  EXPECT_EQ(b.rows[0], (std::vector<ckdb::Value>{uint32_t{10}, uint32_t{1}, uint32_t{2}, uint16_t{3}, uint32_t{11},
                                                 uint32_t{12}, uint32_t{13}, 0.5}));
  // A table of five label columns: the missing two are 0.
  ASSERT_TRUE(m.WriteBlock(block, 5));
  ASSERT_TRUE(block.WriteAll());
  // Four leading values, five label values, one value: ten in all, with label columns 4 and 5
  // padded.
  EXPECT_EQ(b.rows[1].size(), 4u + 5u + 1u);
  // Index 7 is the fourth label column, one of the two padded with 0.
  EXPECT_EQ(b.rows[1][7], ckdb::Value(uint32_t{0}));
  // A table of two: the row is refused whole.
  auto r = m.WriteBlock(block, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "prometheus sample has 3 app label value ids, table has 2 columns");
  // A refused row leaves no partial values in the block.
  EXPECT_TRUE(block.Items().empty());

  m.AppLabelValueIDs = {99};
  ASSERT_TRUE(m.WriteBlock(block));
  // One id means zero label columns: the four leading values plus value, still pending before
  // WriteAll.
  EXPECT_EQ(block.Items().size(), 5u);
  ASSERT_TRUE(block.WriteAll());

  PrometheusSample s;
  s.AppLabelValueIDs = {0, 4};
  ASSERT_TRUE(s.WriteBlock(block));
  // Ids {0, 4} give one label column, so the full sample writes 6 + 22 values.
  EXPECT_EQ(block.Items().size(), 6u + 22u);
}

TEST(PrometheusSample, ReleaseClearsBeforeReuse) {
  PrometheusSample* s = AcquirePrometheusSample();
  s->Timestamp = 1;
  s->MetricID = 2;
  s->AppLabelValueIDs = {1, 2, 3};
  s->UniversalTag.PodID = 9;
  s->Value = 1;
  s->Release();
  EXPECT_EQ(s->Timestamp, 0u);
  EXPECT_EQ(s->MetricID, 0u);
  EXPECT_TRUE(s->AppLabelValueIDs.empty());
  // Release empties the id list but keeps its storage for the next use.
  EXPECT_GE(s->AppLabelValueIDs.capacity(), 3u);
  EXPECT_EQ(s->UniversalTag.PodID, 0u);
  EXPECT_EQ(s->Value, 0);
  PrometheusSampleMini* m = AcquirePrometheusSampleMini();
  m->TargetID = 4;
  m->Release();
  EXPECT_EQ(m->TargetID, 0u);
  // Releasing an absent sample is accepted by both release functions.
  ReleasePrometheusSample(nullptr);
  ReleasePrometheusSampleMini(nullptr);
}

// What one call produced, as "kind name=value ids" texts; the rows are released.
std::vector<std::string> take(FlowTagCache& c) {
  std::vector<std::string> out;
  // Value rows are listed before field rows, which fixes the order of the expected texts below.
  for (auto* list : {&c.FieldValues, &c.Fields}) {
    for (FlowTag* t : *list) {
      EXPECT_EQ(t->GetReferenceCount(), 1);
      out.push_back(std::string(t->String()) + " " + t->Info.Table + " " + t->Info.FieldName + "=" +
                    t->Info.FieldValue + " " + std::to_string(t->Info.TableId) + "/" +
                    std::to_string(t->Info.FieldNameId) + "/" + std::to_string(t->Info.FieldValueId) + " @" +
                    std::to_string(t->Timestamp));
      // Each row holds one reference, checked above, and is released here so the cache's lists can
      // be cleared.
      t->Release();
    }
    list->clear();
  }
  return out;
}

TEST(GenerateNewFlowTags, OncePerFlushInterval) {
  using S = std::vector<std::string>;
  // The runs below show the third argument, 60, acting as the time within which an announced row
  // is not sent again.
  FlowTagCache cache(0, 1024, 60);
  PrometheusSampleMini m;
  m.MetricID = 5;
  m.OrgId = 1;
  m.Timestamp = 1000;
  // "__name__" is skipped, so ids {7, 8} pair with job and instance and value ids {70, 80} with
  // their values.
  const TimeSeries labels = Series({{"__name__", "up"}, {"job", "node"}, {"instance", "h:9100"}});
  const uint32_t nameIDs[] = {7, 8}, valueIDs[] = {70, 80};
  auto run = [&](uint32_t ts) {
    m.Timestamp = ts;
    m.GenerateNewFlowTags(cache, "up", labels, {}, nameIDs, valueIDs);
    return take(cache);
  };
  // Table id is MetricID 5; field rows carry an empty value and value id 0.
  EXPECT_EQ(run(1000), (S{"custom_field_value up job=node 5/7/70 @1000",
                          "custom_field_value up instance=h:9100 5/8/80 @1000", "custom_field up job= 5/7/0 @1000",
                          "custom_field up instance= 5/8/0 @1000"}));
  EXPECT_EQ(run(1000), S{});
  EXPECT_EQ(run(1060), S{}) << "exactly the timeout later: still announced";
  EXPECT_EQ(run(1059), S{}) << "an older sample";
  // 1061 is 61 after 1000, past 60, so all four rows come again and 1061 becomes the stored time.
  EXPECT_EQ(run(1061).size(), 4u);
  // 1100 is only 39 after 1061, so nothing is sent.
  EXPECT_EQ(run(1100), S{}) << "the stored time moved to 1061";

  // A new value of a known name: a value row only.
  const uint32_t otherValues[] = {71, 80};
  m.Timestamp = 1110;
  m.GenerateNewFlowTags(cache, "up", labels, {}, nameIDs, otherValues);
  // Only job's value id changed (70 to 71), so only its value row is new; instance and both field
  // rows are still known.
  EXPECT_EQ(take(cache), (S{"custom_field_value up job=node 5/7/71 @1110"}));
}

TEST(GenerateNewFlowTags, KeysAgentsOrganisationsAndNameLabels) {
  using S = std::vector<std::string>;
  FlowTagCache cache(1, 1024, 60);
  PrometheusSampleMini m;
  m.MetricID = 5;
  m.Timestamp = 100;
  const TimeSeries one = Series({{"job", "a"}});
  const uint32_t n[] = {1}, v[] = {2};
  m.GenerateNewFlowTags(cache, "m", one, {}, n, v);
  // One label gives one value row and one field row.
  EXPECT_EQ(take(cache).size(), 2u);
  m.VtapId = 9;  // another agent: the same entry
  m.GenerateNewFlowTags(cache, "m", one, {}, n, v);
  EXPECT_EQ(take(cache), S{});
  m.OrgId = 2;  // another organisation: its own entries
  m.GenerateNewFlowTags(cache, "m", one, {}, n, v);
  EXPECT_EQ(take(cache).size(), 2u);
  // Changing TeamID also gives new rows, so the team is part of the entry.
  m.TeamID = 3;
  m.GenerateNewFlowTags(cache, "m", one, {}, n, v);
  EXPECT_EQ(take(cache).size(), 2u);

  // A second "__name__" takes an id; one among the extra labels is skipped
  // when the series has none.
  FlowTagCache c2(2, 1024, 60);
  const TimeSeries twice = Series({{"__name__", "x"}, {"__name__", "y"}});
  const uint32_t n2[] = {4}, v2[] = {40};
  m.GenerateNewFlowTags(c2, "m", twice, {}, n2, v2);
  // Only the first "__name__" is skipped; the second, "y", takes the one id pair, 4 and 40.
  EXPECT_EQ(take(c2), (S{"custom_field_value m __name__=y 5/4/40 @100", "custom_field m __name__= 5/4/0 @100"}));
  const std::vector<Label> extra = LabelList({{"__name__", "z"}, {"env", "prod"}});
  const uint32_t n3[] = {6}, v3[] = {60};
  m.GenerateNewFlowTags(c2, "m", one, extra, n3, std::span<const uint32_t>(v3));
  // The extra "__name__" is skipped since the series has none of its own; with one id pair, job
  // takes it and env gets nothing.
  EXPECT_EQ(take(c2), (S{"custom_field_value m job=a 5/6/60 @100", "custom_field m job= 5/6/0 @100"}));
}

TEST(GenerateNewFlowTags, ShortIdListsStopThere) {
  FlowTagCache cache(3, 1024, 60);
  PrometheusSampleMini m;
  m.Timestamp = 1;
  const TimeSeries labels = Series({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  const uint32_t names[] = {1, 2, 3}, values[] = {10};
  // Three names but one value id: only label a gets rows, and the table id is 0 because MetricID
  // is unset.
  m.GenerateNewFlowTags(cache, "m", labels, {}, names, values);
  auto rows = take(cache);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "custom_field_value m a=1 0/1/10 @1");
}

TEST(GenerateNewFlowTags, RowsOutliveTheDecodedRequest) {
  FlowTagCache cache(4, 1024, 60);
  PrometheusSampleMini m;
  m.Timestamp = 1;
  datatype::prompb::WriteRequest sent;
  sent.Timeseries.push_back(Series({{"__name__", "metric"}, {"job", "node"}}));
  // A marshal and unmarshal round trip gives a request whose label texts point into bytes.
  std::string bytes = *sent.Marshal();
  datatype::prompb::WriteRequest got;
  ASSERT_TRUE(got.Unmarshal(bytes));
  const uint32_t n[] = {1}, v[] = {2};
  m.GenerateNewFlowTags(cache, got.Timeseries[0].GetLabels()[0].GetValue(), got.Timeseries[0], {}, n, v);
  // The request's texts point into its bytes; the rows hold copies.
  bytes.assign(bytes.size(), 'x');
  // Overwriting the bytes and resetting the request before take shows the rows kept their own
  // copies.
  got.ResetWithBufferReserved();
  auto rows = take(cache);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "custom_field_value metric job=node 0/1/2 @1");
}

// Sample rows into a server through our native client: a table of two
// application-label columns takes a row of one id (padded) and one of two.
// The table stands in for ours without what 18.16 rejects (codecs, indexes,
// TTL, the two-hour partition function, the storage-policy tail).
TEST(PrometheusSampleServer, RowsInsertedIntoTheSamplesTable) {
  auto s = fixture::ClickHouseServer::Start();
  ASSERT_TRUE(s) << s.error();
  auto& server = **s;
  ASSERT_TRUE(server.Query("CREATE DATABASE prometheus"));
  ASSERT_TRUE(server.Query("CREATE TABLE prometheus.`samples_local` (time DateTime('Asia/Shanghai'), metric_id UInt32, "
                           "target_id UInt32, team_id UInt16, app_label_value_id_1 UInt32, app_label_value_id_2 "
                           "UInt32, value Float64) ENGINE = MergeTree() ORDER BY (metric_id, time, target_id)"));
  PrometheusSampleMini m;
  // Two label columns here give an insert statement that matches the table made above.
  auto t = m.GenCKTable("", "", "", 0, nullptr, 2);
  ckclient::Options o;
  o.host = "127.0.0.1";
  o.port = server.TcpPort();
  o.password = server.Password();
  auto conn = ckclient::Connection::Open(o);
  auto batch = conn->PrepareBatch(t->MakePrepareTableInsertSQL());
  ASSERT_TRUE(batch) << batch.error().text;
  ckdb::Block block(**batch);
  m.Timestamp = 1734220800;
  m.MetricID = 7;
  m.TargetID = 8;
  m.TeamID = 1;
  m.Value = 0.25;
  // The leading 0 is skipped: 41 fills label column 1 and column 2 is padded with 0.
  m.AppLabelValueIDs = {0, 41};
  ASSERT_TRUE(m.WriteBlock(block, 2));
  ASSERT_TRUE(block.WriteAll());
  // With 51 and 52 both label columns are filled.
  m.AppLabelValueIDs = {0, 51, 52};
  m.TargetID = 9;
  ASSERT_TRUE(m.WriteBlock(block, 2));
  ASSERT_TRUE(block.WriteAll());
  // Send delivers both pending rows to the server in one batch.
  auto sent = block.Send();
  ASSERT_TRUE(sent) << sent.error();
  // Ordering by target_id puts target 8's row (41, 0) before target 9's (51, 52).
  EXPECT_EQ(server.Query("SELECT toUnixTimestamp(time), metric_id, target_id, team_id, app_label_value_id_1, "
                         "app_label_value_id_2, value FROM prometheus.`samples_local` ORDER BY target_id"),
            "1734220800\t7\t8\t1\t41\t0\t0.25\n1734220800\t7\t9\t1\t51\t52\t0.25\n");
}

}  // namespace
}  // namespace ombrix::prometheus::dbwriter
