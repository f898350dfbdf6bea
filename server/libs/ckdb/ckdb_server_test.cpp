// The statements this server version can take, run against a real
// clickhouse-server, for the default organisation and for organisation 2
// (whose database name is written in backquotes). The local create
// statement needs a newer server (tests/README.md); ckdb_test checks it as
// text.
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
  // startError is set exactly when server is null, so it is non-null here; the streamed message is
  // only evaluated when the assertion fails, and a failed start ends every test at this point
  // instead of dereferencing a null server.
  void SetUp() override { ASSERT_NE(server, nullptr) << *startError; }

  // A failing ASSERT_TRUE inside this helper ends only Run, so the calling test records the
  // failure and carries on with its next statement.
  static void Run(const std::string& sql) {
    auto r = server->Query(sql);
    ASSERT_TRUE(r) << sql << "\n" << r.error();
  }
  // On failure this records the error without stopping and returns the empty string, so the
  // caller's comparison also fails and shows the query's error next to the expected rows.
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

// Each of the three view pairs gets a server table and an agent table in both organisations, with
// one row each. The server row has time 1 and the agent row time 2. The view statements run, and
// the test then reads the rows through the view and checks the view's engine.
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
  // Both tables share these columns so that the view's UNION ALL of SELECT * lines up column for
  // column.
  const std::string columns = "(time DateTime, name String) ENGINE = MergeTree() ORDER BY time";
  for (const Case& c : cases) {
    // The default organisation's tables first: every organisation's view reads its server table.
    for (uint16_t org : {DEFAULT_ORG_ID, uint16_t{2}}) {
      SCOPED_TRACE(c.view + " org " + std::to_string(org));
      // raw is the unquoted name used inside string literals; db is backquoted because "0002_..."
      // starts with a digit and is not a plain identifier.
      const std::string raw = OrgDatabasePrefix(org) + c.database;
      const std::string db = "`" + raw + "`";
      Run("CREATE DATABASE IF NOT EXISTS " + db);
      Run("CREATE TABLE " + db + ".`" + c.global + "` " + columns);
      Run("CREATE TABLE " + db + ".`" + c.agent + "` " + columns);
      Run("INSERT INTO " + db + ".`" + c.global + "` VALUES (1, 'server" + std::to_string(org) + "')");
      Run("INSERT INTO " + db + ".`" + c.agent + "` VALUES (2, 'agent" + std::to_string(org) + "')");

      // Only the plain database is given; the view builder adds the organisation prefix itself.
      Table t{.Database = c.database, .GlobalName = c.global};
      std::vector<std::string> sqls = t.MakeViewsCreateSQLForOmbrixSystem(org);
      // The two statements are the drop of the old view and then its create.
      ASSERT_EQ(sqls.size(), 2u);
      // Twice: the drop clears the earlier view and the create makes it anew.
      for (int round = 0; round < 2; ++round) {
        for (const std::string& sql : sqls) Run(sql);
      }
      // Rows come ordered by time and then name. For organisation 2 the rows at time 1 are the
      // default server row "server1" and the organisation's own "server2", and "agent2" follows at
      // time 2. The default organisation sees "server1" and then "agent1".
      EXPECT_EQ(Select("SELECT name FROM " + db + ".`" + c.view + "` ORDER BY time, name"),
                org == DEFAULT_ORG_ID ? "server1\nagent1\n" : "server1\nserver2\nagent2\n");
      // raw without backquotes, because the database name sits inside a string literal here.
      EXPECT_EQ(Select("SELECT engine FROM system.tables WHERE database = '" + raw + "' AND name = '" +
                       c.view + "'"),
                "View\n");
    }
  }
}

// The distributed table is built from the table model for the fixture's cluster and must return
// the rows of a hand-made local table.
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
  for (uint16_t org : {DEFAULT_ORG_ID, uint16_t{2}}) {
    SCOPED_TRACE(org);
    // OrgDatabase gives the unquoted name: "flow_log" for organisation 1, "0002_flow_log" for
    // organisation 2.
    const std::string raw = t.OrgDatabase(org);
    const std::string db = "`" + raw + "`";
    Run("CREATE DATABASE " + db);
    // This server cannot take our local statement; a plain table stands in for it.
    Run("CREATE TABLE " + db + ".`l4_flow_log_local` (time DateTime, bytes UInt64) "
        "ENGINE = MergeTree() ORDER BY time");
    // The second row's bytes depend on the organisation, so each distributed table is seen to read
    // its own database's local table.
    Run("INSERT INTO " + db + ".`l4_flow_log_local` VALUES (1, 100), (2, " + std::to_string(20 + org) + ")");
    Run(t.MakeOrgGlobalTableCreateSQL(org));
    Run(t.MakeOrgGlobalTableCreateSQL(org));  // IF NOT EXISTS: harmless again
    EXPECT_EQ(Select("SELECT engine FROM system.tables WHERE database = '" + raw + "' AND "
                     "name = 'l4_flow_log'"),
              "Distributed\n");
    // The sum is 100 + (20 + org) = 120 + org over 2 rows; for organisation 2 that is "122\t2\n".
    EXPECT_EQ(Select("SELECT sum(bytes), count() FROM " + db + ".`l4_flow_log`"),
              std::to_string(120 + org) + "\t2\n");
  }
  // Building for the default organisation without an id gives the same statement as building for
  // DEFAULT_ORG_ID.
  EXPECT_EQ(t.MakeGlobalTableCreateSQL(), t.MakeOrgGlobalTableCreateSQL(DEFAULT_ORG_ID));
}

// Each of the two databases holds a table whose time column is in the default zone; the generated
// ALTER moves it to UTC and system.columns must report the new type.
TEST_F(CkdbServer, ModifyTimeZoneChangesTheColumnType) {
  for (const std::string raw : {"tz", "0002_tz"}) {
    SCOPED_TRACE(raw);
    Run("CREATE DATABASE IF NOT EXISTS `" + raw + "`");
    Run("CREATE TABLE IF NOT EXISTS `" + raw + "`.`t` (time DateTime('Asia/Shanghai'), n UInt8) "
        "ENGINE = MergeTree() ORDER BY n");
    // NewColumn with DateTime carries the default zone, so the statement is not empty; the raw
    // database name is passed, and the builder quotes it where needed.
    ColumnPtr time = NewColumn("time", ColumnType::DateTime);
    Run(time->MakeModifyTimeZoneSQL(raw, "t", "UTC"));
    // FORMAT TabSeparatedRaw returns the type text without escaping, so the single quotes of
    // DateTime('UTC') come back as written.
    EXPECT_EQ(Select("SELECT type FROM system.columns WHERE database = '" + raw +
                     "' AND table = 't' AND name = 'time' FORMAT TabSeparatedRaw"),
              "DateTime('UTC')\n");
  }
}

}  // namespace
}  // namespace ombrix::ckdb
