/*
 * Checks the ckdb table model's SQL as exact text, without a server: organisation prefixes,
 * enumeration texts, the codec and index NewColumn picks, chained setters, and the local,
 * distributed, insert and view statements with their quoting. Most statement tests start from
 * fullTable, which fills every clause, and change one field to isolate one clause. The builders
 * change the Table and its shared columns as they run. The tests therefore also check fields after
 * a build: the time column's comment, and LocalName and Engine for ByConity.
 */
#include <gtest/gtest.h>

#include "server/libs/ckdb/ckdb.h"
#include "server/libs/ckdb/table.h"

namespace ombrix::ckdb {
namespace {

using CT = ColumnType;

// The cases cover both default ids, the smallest padded id, an id of exactly four digits, and
// five-digit ids that are longer than the padding, up to the largest uint16_t.
TEST(OrgDatabasePrefix, DefaultOrgsHaveNoPrefixOthersAtLeastFourDigits) {
  struct Case {
    uint16_t org;
    const char* prefix;
    bool isDefault;
  } cases[] = {
      {0, "", true},          {1, "", true},          {2, "0002_", false},
      {1024, "1024_", false}, {12345, "12345_", false}, {65535, "65535_", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OrgDatabasePrefix(c.org), c.prefix) << c.org;
    EXPECT_EQ(IsDefaultOrgID(c.org), c.isDefault) << c.org;
    // OrgDatabase is the prefix followed by Database, for example "0002_" + "flow_log".
    Table t{.Database = "flow_log"};
    EXPECT_EQ(t.OrgDatabase(c.org), std::string(c.prefix) + "flow_log");
  }
}

// The edges are 35, one past ENUM8, which gives the empty text, and 9 and 11, the unnamed gaps of
// EngineType. DiskType 2 falls back to "Unknown" rather than the empty text. The "%s" in Enum8 and
// in the ByConity engine texts is a slot that the builders fill later.
TEST(EnumTexts, TablesAndEdges) {
  EXPECT_EQ(String(CT::UInt64), "UInt64");
  EXPECT_EQ(String(CT::Float64Nullable), "Nullable(Float64)");
  EXPECT_EQ(String(CT::ArrayUInt16), "Array(UInt16)");
  EXPECT_EQ(String(CT::DateTime64us), "DateTime64(6, 'Asia/Shanghai')");
  EXPECT_EQ(String(CT::ArrayLowCardinalityString), "Array(LowCardinality(String))");
  EXPECT_EQ(String(CT::ENUM8), "Enum8(%s)");
  EXPECT_EQ(String(static_cast<CT>(35)), "");
  EXPECT_EQ(String(CodecType::CodecDefault), "");
  EXPECT_EQ(String(CodecType::CodecZSTD), "ZSTD(1)");
  EXPECT_EQ(String(CodecType::CodecNone), "None");
  EXPECT_EQ(String(IndexType::IndexNone), "");
  EXPECT_EQ(String(IndexType::IndexTokenbf), "tokenbf_v1(32768, 3, 0)");
  EXPECT_EQ(String(EngineType::EngineByconityOffset), "");
  EXPECT_EQ(String(static_cast<EngineType>(9)), "");
  EXPECT_EQ(String(static_cast<EngineType>(11)), "");
  EXPECT_EQ(String(EngineType::CnchSummingMergeTree), "CnchSummingMergeTree(%s)");
  EXPECT_EQ(String(DiskType::Volume), "VOLUME");
  EXPECT_EQ(String(DiskType::Disk), "DISK");
  EXPECT_EQ(String(static_cast<DiskType>(2)), "Unknown");
  // With no time function the partition expression is the bare time key.
  EXPECT_EQ(String(TimeFuncType::TimeFuncNone, "time"), "time");
  EXPECT_EQ(String(TimeFuncType::TimeFuncTwelveHour, "t"), "toStartOfInterval(t, INTERVAL 12 hour)");
  EXPECT_EQ(String(TimeFuncType::TimeFuncYYYYMMDD, "t"), "toYYYYMMDD(t)");
  // Values 27 to 30 are DateTime, DateTime64, DateTime64ms and DateTime64us, the only types whose
  // text carries the default zone.
  for (int v = 0; v < 35; ++v) {
    EXPECT_EQ(HasOBTimeZone(static_cast<CT>(v)), v >= 27 && v <= 30) << v;
  }
}

// 64-bit integers get T64 and Float64 gets Gorilla. DateTime and the millisecond and microsecond
// DateTime64 get DoubleDelta. Plain DateTime64, small signed integers, Nullable, some arrays and
// the string types get no skip index, while UInt8 gets a set index.
TEST(NewColumn, CodecAndIndexFollowTheType) {
  struct Case {
    CT type;
    CodecType codec;
    IndexType index;
  } cases[] = {
      {CT::UInt64, CodecType::CodecT64, IndexType::IndexMinmax},
      {CT::Int64, CodecType::CodecT64, IndexType::IndexMinmax},
      {CT::UInt32, CodecType::CodecDefault, IndexType::IndexMinmax},
      {CT::UInt16, CodecType::CodecDefault, IndexType::IndexMinmax},
      {CT::Int32, CodecType::CodecDefault, IndexType::IndexMinmax},
      {CT::IPv6, CodecType::CodecDefault, IndexType::IndexMinmax},
      {CT::IPv4, CodecType::CodecDefault, IndexType::IndexMinmax},
      {CT::ArrayUInt16, CodecType::CodecDefault, IndexType::IndexMinmax},
      {CT::UInt8, CodecType::CodecDefault, IndexType::IndexSet},
      {CT::Float64, CodecType::CodecGorilla, IndexType::IndexMinmax},
      {CT::DateTime, CodecType::CodecDoubleDelta, IndexType::IndexMinmax},
      {CT::DateTime64ms, CodecType::CodecDoubleDelta, IndexType::IndexMinmax},
      {CT::DateTime64us, CodecType::CodecDoubleDelta, IndexType::IndexMinmax},
      {CT::DateTime64, CodecType::CodecDefault, IndexType::IndexNone},
      {CT::Int16, CodecType::CodecDefault, IndexType::IndexNone},
      {CT::Int8, CodecType::CodecDefault, IndexType::IndexNone},
      {CT::UInt64Nullable, CodecType::CodecDefault, IndexType::IndexNone},
      {CT::ArrayUInt32, CodecType::CodecDefault, IndexType::IndexNone},
      {CT::String, CodecType::CodecDefault, IndexType::IndexNone},
      {CT::LowCardinalityString, CodecType::CodecDefault, IndexType::IndexNone},
  };
  for (const auto& c : cases) {
    ColumnPtr col = NewColumn("c", c.type);
    EXPECT_EQ(col->Codec, c.codec) << String(c.type);
    EXPECT_EQ(col->Index, c.index) << String(c.type);
    EXPECT_FALSE(col->GroupBy);
    // A new column has neither type arguments nor a comment.
    EXPECT_TRUE(col->TypeArgs.empty() && col->Comment.empty());
  }
  EXPECT_TRUE(NewColumnWithGroupBy("g", CT::UInt8)->GroupBy);

  // Every setter returns the column's own shared pointer, so the whole chain acts on col; this
  // needs col to be owned by a shared_ptr, which NewColumn provides.
  ColumnPtr col = NewColumn("k", CT::ENUM8);
  ColumnPtr same = col->SetGroupBy()
                       ->SetCodec(CodecType::CodecZSTD)
                       ->SetIndex(IndexType::IndexBloomfilter)
                       ->SetComment("kind")
                       ->SetTypeArgs("'a' = 1");
  EXPECT_EQ(same.get(), col.get());
  EXPECT_TRUE(col->GroupBy);
  EXPECT_EQ(col->Codec, CodecType::CodecZSTD);
  EXPECT_EQ(col->Index, IndexType::IndexBloomfilter);
  EXPECT_EQ(col->Comment, "kind");
  EXPECT_EQ(col->TypeArgs, "'a' = 1");
}

// A table with every clause of the local statement.
Table fullTable() {
  // Each call builds new columns, so changes a test makes to them through the shared pointers
  // reach no other test.
  return Table{
      .Version = "20240101",
      .Database = "flow_log",
      .LocalName = "l7_flow_log_local",
      .GlobalName = "l7_flow_log",
      .Columns =
          {
              NewColumn("time", CT::DateTime)->SetComment("old comment"),
              NewColumn("ip", CT::IPv4),
              NewColumn("name", CT::String),
              NewColumn("kind", CT::ENUM8)->SetTypeArgs("'a' = 1, 'b' = 2")->SetComment("kind"),
          },
      .TimeKey = "time",
      .SummingKey = "bytes",
      .TTL = 168,
      .ColdStorage = {.Enabled = true, .Type = DiskType::Volume, .Name = "slow", .TTLToMove = 24},
      .PartitionFunc = TimeFuncType::TimeFuncTwoHour,
      .Cluster = "ombrix_cluster",
      .StoragePolicy = "default",
      .Engine = EngineType::ReplicatedMergeTree,
      .OrderKeys = {"time", "ip", "name"},
      .PrimaryKeyCount = 2,
  };
}

// Here Version becomes the comment of the TimeKey column, and indexed columns get GRANULARITY 2.
// Columns without a codec or comment leave two spaces, as in "IPv4  ,". PRIMARY KEY takes the
// first PrimaryKeyCount = 2 order keys. The TTL line drops data after 168 hours and moves it to
// volume 'slow' after 24.
TEST(LocalCreateSQL, EveryClauseForAnOrganisation) {
  Table t = fullTable();
  const std::string want =
      "\nCREATE TABLE IF NOT EXISTS `0002_flow_log`.`l7_flow_log_local`\n"
      "(`time` DateTime('Asia/Shanghai') COMMENT '20240101' CODEC(DoubleDelta),\n"
      "INDEX time_idx (time) TYPE minmax GRANULARITY 2,\n"
      "`ip` IPv4  ,\n"
      "INDEX ip_idx (ip) TYPE minmax GRANULARITY 2,\n"
      "`name` String  ,\n"
      "`kind` Enum8('a' = 1, 'b' = 2) COMMENT 'kind' )\n"
      "ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/flow_log/l7_flow_log_local', "
      "'{replica}')\n"
      "PRIMARY KEY (time,ip)\n"
      "ORDER BY (time,ip,name)\n"
      "PARTITION BY toStartOfInterval(time, INTERVAL 2 hour)\n"
      "TTL time +  toIntervalHour(168), time + toIntervalHour(24) TO VOLUME 'slow'\n"
      "SETTINGS storage_policy = 'default', ttl_only_drop_parts = 1";
  // The database is prefixed and backquoted for organisation 2, while the replication path inside
  // the engine keeps the plain "flow_log".
  EXPECT_EQ(t.MakeOrgLocalTableCreateSQL(2), want);
  // The version stays on the shared time column; the others keep theirs.
  EXPECT_EQ(t.Columns[0]->Comment, "20240101");
  EXPECT_EQ(t.Columns[3]->Comment, "kind");
  // Organisation 1 is a default organisation, so its statement equals the one built without an id.
  EXPECT_EQ(t.MakeOrgLocalTableCreateSQL(1), t.MakeLocalTableCreateSQL());
  // Without an organisation the plain database name stays unquoted.
  EXPECT_NE(t.MakeLocalTableCreateSQL().find("EXISTS flow_log.`l7_flow_log_local`"), std::string::npos);
}

// With TTL 0 there is no TTL line, even with cold storage enabled. TimeFuncNone leaves an empty
// partition line, and a PrimaryKeyCount of 0 gives "PRIMARY KEY ()".
TEST(LocalCreateSQL, NoTTLIgnoresColdStorageAndLeavesEmptyLines) {
  Table t = fullTable();
  t.TTL = 0;
  t.PartitionFunc = TimeFuncType::TimeFuncNone;
  t.PrimaryKeyCount = 0;
  t.Engine = EngineType::MergeTree;
  t.Columns = {NewColumn("a", CT::String)};
  t.OrderKeys = {"a"};
  EXPECT_EQ(t.MakeLocalTableCreateSQL(),
            "\nCREATE TABLE IF NOT EXISTS flow_log.`l7_flow_log_local`\n"
            "(`a` String  )\n"
            "ENGINE = MergeTree()\n"
            "PRIMARY KEY ()\n"
            "ORDER BY (a)\n"
            "\n"
            "\n"
            "SETTINGS storage_policy = 'default', ttl_only_drop_parts = 1");
  // Any positive TTL brings the TTL line back, and a move after 0 hours is still written out to
  // the disk.
  t.TTL = 1;
  t.ColdStorage = {.Enabled = true, .Type = DiskType::Disk, .Name = "s3", .TTLToMove = 0};
  EXPECT_NE(t.MakeLocalTableCreateSQL().find(
                "\nTTL time +  toIntervalHour(1), time + toIntervalHour(0) TO DISK 's3'\n"),
            std::string::npos);
}

std::string engineLine(const std::string& sql) {
  auto at = sql.find("\nENGINE = ");
  if (at == std::string::npos) return "<none>";
  at += 10;
  return sql.substr(at, sql.find('\n', at) - at);
}

// For ByConity the local builder returns only "SELECT VERSION()", and the global builder raises
// Engine by EngineByconityOffset (7): MergeTree 1 becomes 8, and ReplicatedMergeTree 2 becomes 9,
// the unnamed gap, whose engine text is empty. ReplacingMergeTree takes TimeKey as its argument
// and SummingMergeTree takes SummingKey.
TEST(LocalCreateSQL, EngineTextsForClickHouseAndByConity) {
  struct Case {
    EngineType engine;
    const char* clickhouse;
    const char* byconity;
    EngineType raised;
  } cases[] = {
      {EngineType::MergeTree, "MergeTree()", "CnchMergeTree()", EngineType::CnchMergeTree},
      {EngineType::ReplicatedMergeTree,
       "ReplicatedMergeTree('/clickhouse/tables/{shard}/flow_log/l7_flow_log_local', '{replica}')", "",
       static_cast<EngineType>(9)},
      {EngineType::AggregatingMergeTree, "AggregatingMergeTree()", "CnchAggregatingMergeTree()",
       EngineType::CnchAggregatingMergeTree},
      {EngineType::ReplicatedAggregatingMergeTree,
       "ReplicatedAggregatingMergeTree('/clickhouse/tables/{shard}/flow_log/l7_flow_log_local', "
       "'{replica}')",
       "", static_cast<EngineType>(11)},
      {EngineType::ReplacingMergeTree, "ReplacingMergeTree(time)", "CnchReplacingMergeTree(time)",
       EngineType::CnchReplacingMergeTree},
      {EngineType::SummingMergeTree, "SummingMergeTree(bytes)", "CnchSummingMergeTree(bytes)",
       EngineType::CnchSummingMergeTree},
  };
  for (const auto& c : cases) {
    Table ch = fullTable();
    ch.Engine = c.engine;
    std::string sql = ch.MakeLocalTableCreateSQL();
    EXPECT_EQ(engineLine(sql), c.clickhouse);
    EXPECT_TRUE(sql.ends_with("ttl_only_drop_parts = 1"));

    Table bc = fullTable();
    bc.DBType = "byconity";
    bc.Engine = c.engine;
    EXPECT_EQ(bc.MakeLocalTableCreateSQL(), "SELECT VERSION()");
    EXPECT_EQ(bc.Engine, c.engine) << "the local builder builds nothing for ByConity";
    sql = bc.MakeGlobalTableCreateSQL();
    EXPECT_EQ(engineLine(sql), c.byconity);
    // The ByConity statement adds parts_preload_level = 3 to the settings.
    EXPECT_TRUE(sql.ends_with("ttl_only_drop_parts = 1, parts_preload_level = 3"));
    EXPECT_EQ(bc.Engine, c.raised);
    // Raised once only: a second build finds it raised already.
    EXPECT_EQ(engineLine(bc.MakeGlobalTableCreateSQL()), c.byconity);
    EXPECT_EQ(bc.Engine, c.raised);
  }
}

// The Distributed arguments are the quoted cluster, the unquoted organisation database, the local
// table name and rand() for sharding. For ClickHouse, LocalName stays as it was.
TEST(GlobalCreateSQL, DistributedOverTheLocalTable) {
  Table t = fullTable();
  EXPECT_EQ(t.MakeOrgGlobalTableCreateSQL(2),
            "CREATE TABLE IF NOT EXISTS `0002_flow_log`.`l7_flow_log` AS `0002_flow_log`.`l7_flow_log_local` "
            "ENGINE=Distributed('ombrix_cluster', '0002_flow_log', 'l7_flow_log_local', rand())");
  EXPECT_EQ(t.MakeGlobalTableCreateSQL(),
            "CREATE TABLE IF NOT EXISTS flow_log.`l7_flow_log` AS flow_log.`l7_flow_log_local` "
            "ENGINE=Distributed('ombrix_cluster', 'flow_log', 'l7_flow_log_local', rand())");
  EXPECT_EQ(t.LocalName, "l7_flow_log_local");
}

// A ByConity table has no local table: building its global statement sets LocalName to GlobalName,
// and the insert builder does the same when it runs first. A table without columns gets empty
// column and value lists.
TEST(PrepareInsertSQL, ClickHouseByConityAndNoColumns) {
  Table t = fullTable();
  EXPECT_EQ(t.MakePrepareTableInsertSQL(),
            "INSERT INTO flow_log.`l7_flow_log_local` (time,ip,name,kind) VALUES (?,?,?,?)");
  EXPECT_EQ(t.MakeOrgPrepareTableInsertSQL(2),
            "INSERT INTO `0002_flow_log`.`l7_flow_log_local` (time,ip,name,kind) VALUES (?,?,?,?)");

  Table bc = fullTable();
  bc.DBType = "byconity";
  // For ByConity the global statement is a full create with columns, not a Distributed table.
  EXPECT_TRUE(bc.MakeOrgGlobalTableCreateSQL(2).starts_with(
      "\nCREATE TABLE IF NOT EXISTS `0002_flow_log`.`l7_flow_log`\n("));
  EXPECT_EQ(bc.LocalName, "l7_flow_log");
  EXPECT_EQ(bc.MakeOrgPrepareTableInsertSQL(2),
            "INSERT INTO `0002_flow_log`.`l7_flow_log` (time,ip,name,kind) VALUES (?,?,?,?)");

  Table bcInsertFirst = fullTable();
  bcInsertFirst.DBType = "byconity";
  EXPECT_EQ(bcInsertFirst.MakePrepareTableInsertSQL(),
            "INSERT INTO flow_log.`l7_flow_log` (time,ip,name,kind) VALUES (?,?,?,?)");

  Table empty{.Database = "d", .LocalName = "t"};
  EXPECT_EQ(empty.MakePrepareTableInsertSQL(), "INSERT INTO d.`t` () VALUES ()");
}

// Only the three listed database and server-table pairs give statements. Each view is named after
// the server table with "_server" removed, and it unions the agent table with the server tables.
// For a non-default organisation it also reads the default organisation's server table. Ids 0 and
// 1 both count as default, and any other pair gives an empty list.
TEST(ViewsSQL, TheThreeSystemViews) {
  struct Case {
    const char* database;
    const char* global;
    uint16_t org;
    std::vector<std::string> want;
  } cases[] = {
      {"ombrix_system", "ombrix_system_server", 1,
       {"DROP TABLE IF EXISTS ombrix_system.ombrix_system",
        "CREATE VIEW IF NOT EXISTS ombrix_system.`ombrix_system` AS SELECT * FROM "
        "ombrix_system.`ombrix_system_agent` UNION ALL SELECT * FROM ombrix_system.ombrix_system_server"}},
      {"ombrix_system", "ombrix_system_server", 2,
       {"DROP TABLE IF EXISTS `0002_ombrix_system`.ombrix_system",
        "CREATE VIEW IF NOT EXISTS `0002_ombrix_system`.`ombrix_system` AS SELECT * FROM "
        "`0002_ombrix_system`.`ombrix_system_agent` UNION ALL SELECT * FROM "
        "ombrix_system.ombrix_system_server UNION ALL SELECT * FROM "
        "`0002_ombrix_system`.ombrix_system_server"}},
      {"flow_tag", "ombrix_system_server_custom_field", 0,
       {"DROP TABLE IF EXISTS flow_tag.ombrix_system_custom_field",
        "CREATE VIEW IF NOT EXISTS flow_tag.`ombrix_system_custom_field` AS SELECT * FROM "
        "flow_tag.`ombrix_system_agent_custom_field` UNION ALL SELECT * FROM "
        "flow_tag.ombrix_system_server_custom_field"}},
      {"flow_tag", "ombrix_system_server_custom_field", 3,
       {"DROP TABLE IF EXISTS `0003_flow_tag`.ombrix_system_custom_field",
        "CREATE VIEW IF NOT EXISTS `0003_flow_tag`.`ombrix_system_custom_field` AS SELECT * FROM "
        "`0003_flow_tag`.`ombrix_system_agent_custom_field` UNION ALL SELECT * FROM "
        "flow_tag.ombrix_system_server_custom_field UNION ALL SELECT * FROM "
        "`0003_flow_tag`.ombrix_system_server_custom_field"}},
      {"flow_tag", "ombrix_system_server_custom_field_value", 1,
       {"DROP TABLE IF EXISTS flow_tag.ombrix_system_custom_field_value",
        "CREATE VIEW IF NOT EXISTS flow_tag.`ombrix_system_custom_field_value` AS SELECT * FROM "
        "flow_tag.`ombrix_system_agent_custom_field_value` UNION ALL SELECT * FROM "
        "flow_tag.ombrix_system_server_custom_field_value"}},
      {"flow_tag", "ombrix_system_server_custom_field_value", 2,
       {"DROP TABLE IF EXISTS `0002_flow_tag`.ombrix_system_custom_field_value",
        "CREATE VIEW IF NOT EXISTS `0002_flow_tag`.`ombrix_system_custom_field_value` AS SELECT * FROM "
        "`0002_flow_tag`.`ombrix_system_agent_custom_field_value` UNION ALL SELECT * FROM "
        "flow_tag.ombrix_system_server_custom_field_value UNION ALL SELECT * FROM "
        "`0002_flow_tag`.ombrix_system_server_custom_field_value"}},
      {"flow_tag", "ombrix_system_server", 1, {}},
      {"ombrix_system", "ombrix_system_server_custom_field", 1, {}},
      {"flow_log", "l7_flow_log", 2, {}},
  };
  for (const auto& c : cases) {
    Table t{.Database = c.database, .GlobalName = c.global};
    EXPECT_EQ(t.MakeViewsCreateSQLForOmbrixSystem(c.org), c.want) << c.database << " " << c.global;
  }
}

// DateTime64ms keeps its precision 3 with the new zone. An empty zone or a type without a zone
// gives the empty string.
TEST(ModifyTimeZoneSQL, OnlyForTimeTypesAndAZone) {
  EXPECT_EQ(NewColumn("time", CT::DateTime64ms)->MakeModifyTimeZoneSQL("flow_log", "l4", "UTC"),
            "ALTER TABLE flow_log.`l4` MODIFY COLUMN time DateTime64(3, 'UTC')");
  EXPECT_EQ(NewColumn("time", CT::DateTime)->MakeModifyTimeZoneSQL("d", "t", "Europe/Berlin"),
            "ALTER TABLE d.`t` MODIFY COLUMN time DateTime('Europe/Berlin')");
  EXPECT_EQ(NewColumn("time", CT::DateTime)->MakeModifyTimeZoneSQL("d", "t", ""), "");
  EXPECT_EQ(NewColumn("n", CT::UInt64)->MakeModifyTimeZoneSQL("d", "t", "UTC"), "");
}

// A leading digit or a "-" forces backquotes. A backquote or a backslash inside the name gets a
// backslash before it, and the empty name becomes "``".
TEST(Quoting, DatabaseNamesAtIdentifierPositions) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"flow_log", "flow_log"},         {"_x9", "_x9"},
      {"0002_flow_log", "`0002_flow_log`"}, {"a-b", "`a-b`"},
      {"a`b\\c", "`a\\`b\\\\c`"},       {"", "``"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteDatabase(c.name), c.want) << c.name;
  // Each quote and each backslash gains a backslash: it's → it\'s, a\b → a\\b.
  EXPECT_EQ(EscapeQuoted("it's a\\b"), "it\\'s a\\\\b");
  // The raw names stay raw: only statements quote them.
  EXPECT_EQ(OrgDatabasePrefix(2), "0002_");
  EXPECT_EQ(Table{.Database = "flow_log"}.OrgDatabase(2), "0002_flow_log");
}

// The version, comments, cold storage name, storage policy, cluster and the names inside the
// replication path and the Distributed arguments all sit inside single quotes and are escaped.
// TypeArgs are placed as they are. The storage policy p\' becomes p\\\'.
TEST(Quoting, TextsInsideSingleQuotesAreEscapedTypeArgsAreNot) {
  Table t = fullTable();
  t.Version = "v'1";
  // Columns[2] is the "name" column, and the comment set through the shared pointer shows up in
  // the statement.
  t.Columns[2]->SetComment("it's");
  t.ColdStorage.Name = "o'slow";
  t.StoragePolicy = "p\\'";
  t.LocalName = "l'";
  const std::string sql = t.MakeLocalTableCreateSQL();
  for (const char* part : {
           "`time` DateTime('Asia/Shanghai') COMMENT 'v\\'1' CODEC(DoubleDelta)",
           "`name` String COMMENT 'it\\'s' ,",
           "`kind` Enum8('a' = 1, 'b' = 2) COMMENT 'kind' )",
           "ReplicatedMergeTree('/clickhouse/tables/{shard}/flow_log/l\\'', '{replica}')",
           "TO VOLUME 'o\\'slow'",
           "storage_policy = 'p\\\\\\'', ttl_only",
       }) {
    EXPECT_NE(sql.find(part), std::string::npos) << part << "\n" << sql;
  }
  t.Cluster = "c'";
  // The backquoted table after AS keeps l' unescaped, while the same name inside single quotes
  // becomes 'l\''.
  EXPECT_EQ(t.MakeOrgGlobalTableCreateSQL(2),
            "CREATE TABLE IF NOT EXISTS `0002_flow_log`.`l7_flow_log` AS `0002_flow_log`.`l'` "
            "ENGINE=Distributed('c\\'', '0002_flow_log', 'l\\'', rand())");
  // The raw organisation database passed to the ALTER builder comes out backquoted.
  EXPECT_EQ(NewColumn("time", CT::DateTime)->MakeModifyTimeZoneSQL("0002_flow_log", "t", "UTC"),
            "ALTER TABLE `0002_flow_log`.`t` MODIFY COLUMN time DateTime('UTC')");
}

}  // namespace
}  // namespace ombrix::ckdb
