// The statements this server version can take, run against a real
// clickhouse-server. The local create statement and every statement for a
// prefixed organisation database ("0002_...", unquoted) need a newer server
// (tests/README.md); ckdb_test checks those as text.
#include <gtest/gtest.h>

#include "server/libs/ckdb/table.h"
#include "tests/fixtures/clickhouse/clickhouse_server.h"

namespace ombrix::ckdb {
namespace {

using fixture::ClickHouseServer;

class CkdbServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = ClickHouseServer::Start();
    if (!s) {
      startError = new std::string(s.error());
      return;
    }
    server = s->release();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    delete startError;
    startError = nullptr;
  }
  void SetUp() override { ASSERT_NE(server, nullptr) << *startError; }

  static void Run(const std::string& sql) {
    auto r = server->Query(sql);
    ASSERT_TRUE(r) << sql << "\n" << r.error();
  }
  static std::string Select(const std::string& sql) {
    auto r = server->Query(sql);
    EXPECT_TRUE(r) << sql << "\n" << r.error();
    return r.value_or("");
  }

  static ClickHouseServer* server;
  static std::string* startError;
};
ClickHouseServer* CkdbServer::server = nullptr;
std::string* CkdbServer::startError = nullptr;

TEST_F(CkdbServer, ViewsJoinAgentAndServerTables) {
  struct Case {
    std::string database, global, agent, view;
  } cases[] = {
      {"ombrix_system", "ombrix_system_server", "ombrix_system_agent", "ombrix_system"},
      {"flow_tag", "ombrix_system_server_custom_field", "ombrix_system_agent_custom_field",
       "ombrix_system_custom_field"},
      {"flow_tag", "ombrix_system_server_custom_field_value", "ombrix_system_agent_custom_field_value",
       "ombrix_system_custom_field_value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    const std::string& db = c.database;
    const std::string columns = "(time DateTime, name String) ENGINE = MergeTree() ORDER BY time";
    Run("CREATE DATABASE IF NOT EXISTS " + db);
    Run("CREATE TABLE " + db + ".`" + c.global + "` " + columns);
    Run("CREATE TABLE " + db + ".`" + c.agent + "` " + columns);
    Run("INSERT INTO " + db + ".`" + c.global + "` VALUES (1, 'server')");
    Run("INSERT INTO " + db + ".`" + c.agent + "` VALUES (2, 'agent')");

    Table t{.Database = c.database, .GlobalName = c.global};
    std::vector<std::string> sqls = t.MakeViewsCreateSQLForOmbrixSystem(DEFAULT_ORG_ID);
    ASSERT_EQ(sqls.size(), 2u);
    // Twice: the drop clears the earlier view and the create makes it anew.
    for (int round = 0; round < 2; ++round) {
      for (const std::string& sql : sqls) Run(sql);
    }
    EXPECT_EQ(Select("SELECT name FROM " + db + ".`" + c.view + "` ORDER BY time"), "server\nagent\n");
    EXPECT_EQ(Select("SELECT engine FROM system.tables WHERE database = '" + db + "' AND name = '" +
                     c.view + "'"),
              "View\n");
  }
}

TEST_F(CkdbServer, DistributedTableReadsTheLocalTable) {
  Table t{
      .Database = "flow_log",
      .LocalName = "l4_flow_log_local",
      .GlobalName = "l4_flow_log",
      .Columns = {NewColumn("time", ColumnType::DateTime), NewColumn("bytes", ColumnType::UInt64)},
      .TimeKey = "time",
      .Cluster = std::string(ClickHouseServer::kCluster),
      .Engine = EngineType::MergeTree,
      .OrderKeys = {"time"},
      .PrimaryKeyCount = 1,
  };
  Run("CREATE DATABASE flow_log");
  // This server cannot take our local statement; a plain table stands in for it.
  Run("CREATE TABLE flow_log.`l4_flow_log_local` (time DateTime, bytes UInt64) "
      "ENGINE = MergeTree() ORDER BY time");
  Run("INSERT INTO flow_log.`l4_flow_log_local` VALUES (1, 100), (2, 23)");
  Run(t.MakeGlobalTableCreateSQL());
  Run(t.MakeOrgGlobalTableCreateSQL(DEFAULT_ORG_ID));  // IF NOT EXISTS: harmless again
  EXPECT_EQ(Select("SELECT engine FROM system.tables WHERE database = 'flow_log' AND "
                   "name = 'l4_flow_log'"),
            "Distributed\n");
  EXPECT_EQ(Select("SELECT sum(bytes), count() FROM flow_log.`l4_flow_log`"), "123\t2\n");
}

TEST_F(CkdbServer, ModifyTimeZoneChangesTheColumnType) {
  Run("CREATE DATABASE IF NOT EXISTS tz");
  Run("CREATE TABLE IF NOT EXISTS tz.`t` (time DateTime('Asia/Shanghai'), n UInt8) "
      "ENGINE = MergeTree() ORDER BY n");
  ColumnPtr time = NewColumn("time", ColumnType::DateTime);
  Run(time->MakeModifyTimeZoneSQL("tz", "t", "UTC"));
  EXPECT_EQ(Select("SELECT type FROM system.columns WHERE database = 'tz' AND table = 't' AND "
                   "name = 'time' FORMAT TabSeparatedRaw"),
            "DateTime('UTC')\n");
}

}  // namespace
}  // namespace ombrix::ckdb
