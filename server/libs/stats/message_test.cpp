// OBStats: key hash, binary layout, row and table description.
#include <gtest/gtest.h>

#include <bit>

#include "message/runtime/testing.h"
#include "server/libs/stats/message.h"
#include "server/libs/ckclient/client.h"
#include "tests/fixtures/clickhouse/clickhouse_server.h"
#include "server/libs/ckdb/recording_batch_test.h"

namespace ombrix::stats {
namespace {

using ckdb::testing::RecordingBatch;

// The time's bytes are all different, so their order shows in the layout. 1.5 is stored as its bit
// pattern to exercise the float path, and -1 gives the longest varint.
OBStats sample() {
  OBStats s;
  s.Time = 0x01020304;
  s.TableName = "cpu";
  s.Tags = {{"host", "h"}, {"module", "m"}};
  s.Fields = {{"cpu", ValueType::TypeFloat64, std::bit_cast<int64_t>(1.5)}, {"n", ValueType::TypeInt64, -1}};
  return s;
}

TEST(OBStats, KeyHashesNamesOnly) {
  // An empty record hashes nothing, which leaves the seed.
  EXPECT_EQ(OBStats{}.Key(), 31u);
  OBStats a;
  a.TableName = "a";
  // DJBHash multiplies by 33 and adds each byte, so the name "a" gives 31 * 33 + 97 = 1120.
  EXPECT_EQ(a.Key(), 1120u);
  OBStats s = sample(), t = sample();
  // Changing a tag value and a field value must leave the key alone; renaming field "n" to "m"
  // must change it.
  t.Tags[0].Value = "other";
  t.Fields[1].Value = 9;
  EXPECT_EQ(s.Key(), t.Key());
  t.Fields[1].Key = "m";
  EXPECT_NE(s.Key(), t.Key());
}

TEST(OBStats, BinaryLayout) {
  codec::SimpleEncoder e;
  sample().Encode(e);
  // Read as: time 04 03 02 01 in little-endian order; "cpu" with a length byte; tag count 2, then
  // each key and value with a length byte; field count 2; "cpu" with type 01 and the varint of
  // 1.5's bits; "n" with type 00 and the ten-byte varint of -1.
  EXPECT_EQ(proto::testing::Hex(e.RefOfString()),
            "04 03 02 01 03 63 70 75 02 04 68 6f 73 74 01 68 06 6d 6f 64 75 6c 65 01 6d 02 "
            "03 63 70 75 01 80 80 80 80 80 80 80 fc 3f 01 6e 00 ff ff ff ff ff ff ff ff ff 01");
}

TEST(OBStats, RowAndTable) {
  RecordingBatch batch;
  ckdb::Block block(batch);
  OBStats s = sample();
  ASSERT_TRUE(s.WriteBlock(block));
  ASSERT_TRUE(block.WriteAll());
  ASSERT_EQ(batch.rows.size(), 1u);
  // The row follows the columns: the time, the tag values host then module, the float as a double,
  // the integer as int64.
  EXPECT_EQ(batch.rows[0], (std::vector<ckdb::Value>{uint32_t{0x01020304}, std::string("h"), std::string("m"), 1.5,
                                                     int64_t{-1}}));

  auto t = s.GenCKTable(168);
  std::vector<std::string> names;
  for (auto& c : t->Columns) names.push_back(c->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"time", "host", "module", "cpu", "n"}));
  EXPECT_EQ(t->OrderKeys, (std::vector<std::string>{"host", "module", "time"}));
  EXPECT_EQ(t->PrimaryKeyCount, 3);
  // The statement shows the tags as LowCardinality strings, the float with Gorilla, the integer
  // with T64, daily partitions and the 168-hour TTL passed in.
  EXPECT_EQ(t->MakeLocalTableCreateSQL(),
            "\nCREATE TABLE IF NOT EXISTS telegraf.`cpu_local`\n"
            "(`time` DateTime('Asia/Shanghai') COMMENT '20211122' CODEC(DoubleDelta),\n"
            "INDEX time_idx (time) TYPE minmax GRANULARITY 2,\n"
            "`host` LowCardinality(String)  ,\n"
            "`module` LowCardinality(String)  ,\n"
            "`cpu` Float64  CODEC(Gorilla),\n"
            "INDEX cpu_idx (cpu) TYPE minmax GRANULARITY 2,\n"
            "`n` Int64  CODEC(T64),\n"
            "INDEX n_idx (n) TYPE minmax GRANULARITY 2)\n"
            "ENGINE = MergeTree()\n"
            "PRIMARY KEY (host,module,time)\n"
            "ORDER BY (host,module,time)\n"
            "PARTITION BY toStartOfDay(time)\n"
            "TTL time +  toIntervalHour(168)\n"
            "SETTINGS storage_policy = '', ttl_only_drop_parts = 1");
  EXPECT_EQ(t->MakeGlobalTableCreateSQL(),
            "CREATE TABLE IF NOT EXISTS telegraf.`cpu` AS telegraf.`cpu_local` "
            "ENGINE=Distributed('ob_cluster', 'telegraf', 'cpu_local', rand())");
  EXPECT_EQ(t->MakePrepareTableInsertSQL(), "INSERT INTO telegraf.`cpu_local` (time,host,module,cpu,n) VALUES (?,?,?,?,?)");
  EXPECT_EQ(s.OrgID(), 1);
}

TEST(OBStats, PoolClearsOnRelease) {
  OBStats* s = AcquireOBStats();
  // The pool's factory reserves four tags, so a record from the pool already has that capacity.
  EXPECT_GE(s->Tags.capacity(), 4u);
  *s = sample();
  ReleaseOBStats(s);
  EXPECT_EQ(s->Time, 0u);
  EXPECT_TRUE(s->TableName.empty() && s->Tags.empty() && s->Fields.empty());
  // Releasing null must do nothing.
  ReleaseOBStats(nullptr);
}

}  // namespace
}  // namespace ombrix::stats

namespace ombrix::stats {
namespace {

// The rows go into a server through our native client and come back through
// the Distributed table the description makes. The local table stands in for
// ours without what 18.16 rejects (LowCardinality, codecs, indexes, TTL, the
// storage-policy tail); the cluster is the fixture's.
TEST(OBStatsServer, RowsThroughTheDistributedTable) {
  auto s = fixture::ClickHouseServer::Start();
  ASSERT_TRUE(s) << s.error();
  auto& server = **s;
  OBStats rec = sample();
  auto t = rec.GenCKTable(24);
  // The fixture's cluster name replaces "ob_cluster" so that the Distributed statement resolves on
  // this server.
  t->Cluster = std::string(fixture::ClickHouseServer::kCluster);
  ASSERT_TRUE(server.Query("CREATE DATABASE telegraf"));
  // A plain local table with the same columns in the same order, because the generated local
  // statement uses features this server refuses.
  ASSERT_TRUE(server.Query("CREATE TABLE telegraf.`cpu_local` (time DateTime('Asia/Shanghai'), host String, "
                           "module String, cpu Float64, n Int64) ENGINE = MergeTree() PARTITION BY "
                           "toStartOfDay(time) ORDER BY (host, module, time)"));
  ASSERT_TRUE(server.Query(t->MakeGlobalTableCreateSQL()));

  ckclient::Options o;
  o.host = "127.0.0.1";
  o.port = server.TcpPort();
  o.password = server.Password();
  auto conn = ckclient::Connection::Open(o);
  auto batch = conn->PrepareBatch(t->MakePrepareTableInsertSQL());
  ASSERT_TRUE(batch) << batch.error().text;
  ckdb::Block block(**batch);
  // A fixed Unix time, so the query can compare it exactly.
  rec.Time = 1734220800;
  ASSERT_TRUE(rec.WriteBlock(block));
  ASSERT_TRUE(block.WriteAll());
  // A second row from the same record after changing one tag and one field. Both rows share one
  // block and go out in one Send.
  rec.Tags[0].Value = "h2";
  rec.Fields[1].Value = 5;
  ASSERT_TRUE(rec.WriteBlock(block));
  ASSERT_TRUE(block.WriteAll());
  auto sent = block.Send();
  ASSERT_TRUE(sent) << sent.error();
  // ORDER BY host puts h before h2. Both rows keep module m and 1.5, and the integer field reads
  // -1 then the new value 5.
  EXPECT_EQ(server.Query("SELECT toUnixTimestamp(time), host, module, cpu, n FROM telegraf.`cpu` ORDER BY host"),
            "1734220800\th\tm\t1.5\t-1\n1734220800\th2\tm\t1.5\t5\n");
}

}  // namespace
}  // namespace ombrix::stats
