// Documents inserted into a real clickhouse-server through the native
// client, one table per table code.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "server/libs/app/document.h"
#include "server/libs/ckclient/client.h"
#include "server/libs/ckdb/ckdb.h"
#include "server/libs/flow-metrics/test_util_test.h"
#include "tests/fixtures/clickhouse/clickhouse_server.h"

namespace ombrix::app {
namespace {

using flow_metrics::testing::FilledTag;

// The type text of a column. This server has no IPv4 or IPv6 types: their
// values go into UInt32 and FixedString(16), which take the same values.
std::string typeText(const ckdb::Column& c) {
  switch (c.Type) {
    case ckdb::ColumnType::IPv4: return "UInt32";
    case ckdb::ColumnType::IPv6: return "FixedString(16)";
    // Every other column type keeps the name ckdb::String gives it, so the CREATE TABLE text has
    // the same types as the columns the documents write.
    default: return std::string(ckdb::String(c.Type));
  }
}

// One server serves the whole suite. Tables are made with a plain CREATE TABLE, so each table name
// can be used by only one insert call in the suite; a second call with the same name fails its
// creation assert.
class DocumentServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = fixture::ClickHouseServer::Start();
    ASSERT_TRUE(s) << s.error();
    // The server is taken out of its owner so it outlives this function; TearDownTestSuite deletes
    // it. If the start fails, the assert returns first and server_ stays null, which insert then
    // checks.
    server_ = s->release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Creates the table of these columns and inserts one row per document.
  void insert(const std::string& table, const std::vector<ckdb::ColumnPtr>& cols,
              const std::vector<const flow_metrics::Meter*>& docs) {
    ASSERT_NE(server_, nullptr);
    std::string defs, names, marks;
    for (const auto& c : cols) {
      // The three lists are built in step, comma-separated after the first item: columns a
      // (UInt32) and b (String) give "`a` UInt32, `b` String", "`a`, `b`" and "?,?".
      defs += fmt::format("{}`{}` {}", defs.empty() ? "" : ", ", c->Name, typeText(*c));
      names += fmt::format("{}`{}`", names.empty() ? "" : ", ", c->Name);
      marks += marks.empty() ? "?" : ",?";
    }
    // MergeTree needs a sort key, and the key here is time, so the column list must hold a column
    // named time or the creation fails.
    auto created = server_->Query(fmt::format("CREATE TABLE {} ({}) ENGINE = MergeTree() ORDER BY time", table, defs));
    ASSERT_TRUE(created) << created.error();
    // Rows go in over a separate native connection, while the table creation and the reads go
    // through the fixture's own Query.
    auto conn = ckclient::Connection::Open({.host = "127.0.0.1", .port = server_->TcpPort(),
                                            .password = server_->Password()});
    auto batch = conn->PrepareBatch(fmt::format("INSERT INTO {} ({}) VALUES ({})", table, names, marks));
    ASSERT_TRUE(batch) << batch.error().text;
    // The block collects one document's values at a time; WriteAll passes them to the batch as one
    // row, and a refused row stops the test.
    ckdb::Block block(**batch);
    for (const flow_metrics::Meter* d : docs) {
      d->WriteBlock(block);
      auto r = block.WriteAll();
      ASSERT_TRUE(r) << r.error();
    }
    // Nothing reaches the table before Send, which sends every appended row in one insert.
    auto sent = block.Send();
    ASSERT_TRUE(sent) << sent.error();
  }

  std::string query(const std::string& sql) {
    auto r = server_->Query(sql);
    // A failure comes back as text rather than an assert, so the EXPECT_EQ that compares the
    // result prints the server's error next to the expected rows.
    return r ? *r : "query failed: " + r.error();
  }

  static fixture::ClickHouseServer* server_;
};
fixture::ClickHouseServer* DocumentServer::server_ = nullptr;

// The columns of a table: the code's tag columns first, then the meter columns of document type D.
// Any D other than the flow and app documents gets the usage columns.
template <class D>
std::vector<ckdb::ColumnPtr> columnsOf(flow_metrics::Code code) {
  auto cols = flow_metrics::GenTagColumns(code);
  std::vector<ckdb::ColumnPtr> meter;
  if constexpr (std::is_same_v<D, DocumentFlow>) meter = flow_metrics::FlowMeterColumns();
  else if constexpr (std::is_same_v<D, DocumentApp>) meter = flow_metrics::AppMeterColumns();
  else meter = flow_metrics::UsageMeterColumns();
  cols.insert(cols.end(), meter.begin(), meter.end());
  return cols;
}

TEST_F(DocumentServer, EveryTableTakesItsRows) {
  DocumentFlow network, edge;
  // Assigning through the base Tag replaces only the base part, so members that the document's own
  // tag type adds keep their values.
  static_cast<flow_metrics::Tag&>(network.Tag) = FilledTag(flow_metrics::NETWORK);
  network.Timestamp = 1700000000;
  network.TypedMeter().PacketTx = 11;
  network.TypedMeter().RTTSum = 7;
  network.TypedMeter().L7ClientError = 4294967295u;
  network.TypedMeter().L7ServerError = 1;
  static_cast<flow_metrics::Tag&>(edge.Tag) = FilledTag(flow_metrics::NETWORK_MAP);
  edge.Timestamp = 1700000060;
  insert("network", columnsOf<DocumentFlow>(flow_metrics::NETWORK), {&network});
  insert("network_map", columnsOf<DocumentFlow>(flow_metrics::NETWORK_MAP), {&edge});
  // packet is expected to equal packet_tx, 11, since no received packets are set. The expected
  // l7_error of 0 is what 4294967295 + 1 gives in 32-bit unsigned arithmetic.
  EXPECT_EQ(query("SELECT toUnixTimestamp(time), ip4, packet_tx, packet, rtt_sum, l7_error, role FROM network"),
            "1700000000\t167772161\t11\t11\t7\t0\t1\n");
  EXPECT_EQ(query("SELECT ip4_0, ip4_1, l3_epc_id_0, l3_epc_id_1, capture_nic, capture_nic_type, tunnel_type, observation_point FROM network_map"),
            "167772161\t167772162\t-2\t7\t31\t3\t10\tc-p\n");

  DocumentApp app, appEdge;
  static_cast<flow_metrics::Tag&>(app.Tag) = FilledTag(flow_metrics::APPLICATION);
  app.Tag.AppService = "svc, with 'quotes'";
  app.TypedMeter().Request = 5;
  app.TypedMeter().RRTSum = 10;
  static_cast<flow_metrics::Tag&>(appEdge.Tag) = FilledTag(flow_metrics::APPLICATION_MAP);
  insert("application", columnsOf<DocumentApp>(flow_metrics::APPLICATION), {&app});
  insert("application_map", columnsOf<DocumentApp>(flow_metrics::APPLICATION_MAP), {&appEdge});
  // The output is TabSeparated, so the single quotes come back escaped with a backslash, while the
  // comma and the space are unchanged.
  EXPECT_EQ(query("SELECT app_service, endpoint, request, rrt_sum FROM application"),
            "svc, with \\'quotes\\'\t/api/v1/x\t5\t10\n");
  // The expected IDs are read from the document's own tag, so this check holds whatever values
  // FilledTag puts there.
  EXPECT_EQ(query("SELECT count(), any(auto_instance_id_0), any(auto_instance_id_1) FROM application_map"),
            "1\t" + std::to_string(appEdge.Tag.AutoInstanceID) + "\t" + std::to_string(appEdge.Tag.AutoInstanceID1) + "\n");

  DocumentUsage usage;
  static_cast<flow_metrics::Tag&>(usage.Tag) = FilledTag(flow_metrics::TRAFFIC_POLICY);
  usage.TypedMeter().ByteTx = 3;
  usage.TypedMeter().ByteRx = 4;
  insert("traffic_policy", columnsOf<DocumentUsage>(flow_metrics::TRAFFIC_POLICY), {&usage});
  // byte is expected to be 7, which is ByteTx 3 plus ByteRx 4.
  EXPECT_EQ(query("SELECT acl_gid, tunnel_ip_id, agent_id, byte FROM traffic_policy"),
            fmt::format("{}\t{}\t{}\t7\n", usage.Tag.ACLGID, usage.Tag.TunnelIPID, usage.Tag.VTAPID));
}

}  // namespace
}  // namespace ombrix::app
