/*
 * Builds the SQL texts for one Table: the per-shard CREATE TABLE, the Distributed or ByConity
 * global table, a prepared INSERT and the drop/create pair for the system views. Each public
 * builder picks the database (Database as it is, or with the organisation prefix through
 * OrgDatabase) and passes it to a private builder. For ByConity the builders change the Table
 * itself. The global and insert builders copy GlobalName into LocalName, and the local builder
 * moves Engine into the ByConity range. Later calls on the same Table see these changed fields.
 */
#include "server/libs/ckdb/table.h"

#include <fmt/format.h>

namespace ombrix::ckdb {

namespace {

// Engine values below this offset are moved up by it when the table is built for ByConity.
constexpr uint8_t engineByconityOffset = static_cast<uint8_t>(EngineType::EngineByconityOffset);

// Joins at most count leading parts with sep. A count beyond the vector is clipped, and a count of
// 0 or an empty vector gives an empty string. For example, {"a","b","c"} with count 2 and ","
// gives "a,b".
std::string join(const std::vector<std::string>& parts, size_t count, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string Table::OrgDatabase(uint16_t orgID) const { return OrgDatabasePrefix(orgID) + Database; }

std::string Table::makeLocalTableCreateSQL(const std::string& database) {
  std::vector<std::string> defs;
  defs.reserve(Columns.size() * 2);
  for (const ColumnPtr& c : Columns) {
    // The time column's comment is overwritten with Version on every build, so any earlier Comment
    // on that column is lost.
    if (c->Name == TimeKey) c->Comment = Version;
    // An empty comment gives no clause; the text is escaped because it sits inside single quotes.
    std::string comment = c->Comment.empty() ? std::string{} : fmt::format("COMMENT '{}'", EscapeQuoted(c->Comment));
    std::string codec = c->Codec == CodecType::CodecDefault
                            ? std::string{}
                            : fmt::format("CODEC({})", String(c->Codec));
    // A type with arguments is filled from its template, with the whole of TypeArgs as the one
    // argument.
    std::string type = c->TypeArgs.empty() ? std::string(String(c->Type))
                                           : FillTemplate(String(c->Type), {c->TypeArgs});
    // An empty comment or codec still leaves its separating space, so a definition may carry extra
    // blanks.
    defs.push_back(fmt::format("`{}` {} {} {}", c->Name, type, comment, codec));
    // Each indexed column adds a skip index named after it. For example, column ip gives INDEX
    // ip_idx (ip) TYPE <index> GRANULARITY 2.
    if (c->Index != IndexType::IndexNone) {
      defs.push_back(
          fmt::format("INDEX {}_idx ({}) TYPE {} GRANULARITY 2", c->Name, c->Name, String(c->Index)));
    }
  }

  std::string settingsTail;
  if (isByconity()) {
    // After the shift Engine is no longer below the offset, so a second build on the same Table
    // leaves it alone.
    if (static_cast<uint8_t>(Engine) < engineByconityOffset) {
      Engine = static_cast<EngineType>(static_cast<uint8_t>(Engine) + engineByconityOffset);
    }
    settingsTail = ", parts_preload_level = 3";
  }

  std::string engine;
  // Only the replicated, replacing and summing engines take arguments here: replacing ones get
  // TimeKey and summing ones get SummingKey.
  switch (Engine) {
    case EngineType::ReplicatedMergeTree:
    case EngineType::ReplicatedAggregatingMergeTree:
      // The replica path names the table's own database, never the prefixed one.
      engine = FillTemplate(String(Engine), {EscapeQuoted(Database), EscapeQuoted(LocalName)});
      break;
    case EngineType::ReplacingMergeTree:
    case EngineType::CnchReplacingMergeTree:
      engine = FillTemplate(String(Engine), {TimeKey});
      break;
    case EngineType::SummingMergeTree:
    case EngineType::CnchSummingMergeTree:
      engine = FillTemplate(String(Engine), {SummingKey});
      break;
    default:
      engine = String(Engine);
      break;
  }

  std::string partition;
  if (PartitionFunc != TimeFuncType::TimeFuncNone) {
    partition = fmt::format("PARTITION BY {}", String(PartitionFunc, TimeKey));
  }

  std::string ttl;
  // TTL is in hours and a value of 0 or less gives no clause. With cold storage enabled, a move
  // clause follows. For example, TTL 168 and TTLToMove 24 delete rows after 168 hours and move
  // them to the named volume or disk after 24.
  if (TTL > 0) {
    ttl = fmt::format("TTL {} +  toIntervalHour({})", TimeKey, TTL);
    if (ColdStorage.Enabled) {
      ttl += fmt::format(", {} + toIntervalHour({}) TO {} '{}'", TimeKey, ColdStorage.TTLToMove,
                         String(ColdStorage.Type), EscapeQuoted(ColdStorage.Name));
    }
  }

  // A negative PrimaryKeyCount counts as 0, and join clips a count beyond OrderKeys. For example,
  // OrderKeys {a,b,c} with count 2 give PRIMARY KEY (a,b) and ORDER BY (a,b,c).
  size_t primaryCount = PrimaryKeyCount > 0 ? static_cast<size_t>(PrimaryKeyCount) : 0;
  // Empty partition and TTL clauses still leave their blank lines; settingsTail is non-empty only
  // for ByConity.
  return fmt::format(
      "\nCREATE TABLE IF NOT EXISTS {}.{}\n({})\nENGINE = {}\nPRIMARY KEY ({})\nORDER BY ({})\n{}\n{}\n"
      "SETTINGS storage_policy = '{}', ttl_only_drop_parts = 1{}",
      QuoteDatabase(database), fmt::format("`{}`", LocalName), join(defs, defs.size(), ",\n"), engine,
      join(OrderKeys, primaryCount, ","), join(OrderKeys, OrderKeys.size(), ","), partition, ttl,
      EscapeQuoted(StoragePolicy), settingsTail);
}

// ByConity has no Distributed layer, so its global table is a full create under GlobalName, and
// that name stays in LocalName afterwards.
std::string Table::makeGlobalTableCreateSQL(const std::string& database) {
  if (isByconity()) {
    LocalName = GlobalName;
    return makeLocalTableCreateSQL(database);
  }
  // The Distributed engine points at LocalName in the same database on Cluster, and AS copies the
  // local table's columns.
  std::string engine = FillTemplate(String(EngineType::Distributed),
                                    {EscapeQuoted(Cluster), EscapeQuoted(database), EscapeQuoted(LocalName)});
  const std::string db = QuoteDatabase(database);
  return fmt::format("CREATE TABLE IF NOT EXISTS {}.`{}` AS {}.`{}` ENGINE={}", db, GlobalName, db,
                     LocalName, engine);
}

std::string Table::makePrepareTableInsertSQL(const std::string& database) {
  // For ByConity, inserts go to GlobalName, which stays in LocalName from then on.
  if (isByconity()) LocalName = GlobalName;
  std::string names;
  std::string marks;
  // Names and placeholders are built in step, so their counts always match; the column names are
  // written unquoted.
  for (size_t i = 0; i < Columns.size(); ++i) {
    if (i) {
      names += ',';
      marks += ',';
    }
    names += Columns[i]->Name;
    marks += '?';
  }
  return fmt::format("INSERT INTO {}.`{}` ({}) VALUES ({})", QuoteDatabase(database), LocalName, names,
                     marks);
}

std::string Table::MakeLocalTableCreateSQL() {
  // For ByConity no per-shard table is created; the caller gets a query that creates nothing.
  if (isByconity()) return "SELECT VERSION()";
  return makeLocalTableCreateSQL(Database);
}

std::string Table::MakeOrgLocalTableCreateSQL(uint16_t orgID) {
  if (isByconity()) return "SELECT VERSION()";
  return makeLocalTableCreateSQL(OrgDatabase(orgID));
}

std::string Table::MakeGlobalTableCreateSQL() { return makeGlobalTableCreateSQL(Database); }

std::string Table::MakeOrgGlobalTableCreateSQL(uint16_t orgID) {
  return makeGlobalTableCreateSQL(OrgDatabase(orgID));
}

std::string Table::MakePrepareTableInsertSQL() { return makePrepareTableInsertSQL(Database); }

std::string Table::MakeOrgPrepareTableInsertSQL(uint16_t orgID) {
  return makePrepareTableInsertSQL(OrgDatabase(orgID));
}

// Only three Database/GlobalName pairs have a view. For each, the view in the organisation
// database unions that organisation's agent table with the server table in the shared database.
std::vector<std::string> Table::MakeViewsCreateSQLForOmbrixSystem(uint16_t orgID) const {
  struct View {
    std::string_view database, globalName, drop, create, orgUnion;
  };
  static constexpr View views[] = {
      {"ombrix_system", "ombrix_system_server", "DROP TABLE IF EXISTS %s.ombrix_system",
       "CREATE VIEW IF NOT EXISTS %s.`ombrix_system` AS SELECT * FROM %s.`ombrix_system_agent` "
       "UNION ALL SELECT * FROM ombrix_system.ombrix_system_server",
       " UNION ALL SELECT * FROM %s.ombrix_system_server"},
      {"flow_tag", "ombrix_system_server_custom_field",
       "DROP TABLE IF EXISTS %s.ombrix_system_custom_field",
       "CREATE VIEW IF NOT EXISTS %s.`ombrix_system_custom_field` AS SELECT * FROM "
       "%s.`ombrix_system_agent_custom_field` UNION ALL SELECT * FROM "
       "flow_tag.ombrix_system_server_custom_field",
       " UNION ALL SELECT * FROM %s.ombrix_system_server_custom_field"},
      {"flow_tag", "ombrix_system_server_custom_field_value",
       "DROP TABLE IF EXISTS %s.ombrix_system_custom_field_value",
       "CREATE VIEW IF NOT EXISTS %s.`ombrix_system_custom_field_value` AS SELECT * FROM "
       "%s.`ombrix_system_agent_custom_field_value` UNION ALL SELECT * FROM "
       "flow_tag.ombrix_system_server_custom_field_value",
       " UNION ALL SELECT * FROM %s.ombrix_system_server_custom_field_value"},
  };
  for (const View& v : views) {
    // The first match wins, and a table that matches none gets an empty vector.
    if (Database != v.database || GlobalName != v.globalName) continue;
    std::string db = QuoteDatabase(OrgDatabase(orgID));
    std::string create = FillTemplate(v.create, {db, db});
    // Organisations other than the default one also union in their own server table.
    if (!IsDefaultOrgID(orgID)) create += FillTemplate(v.orgUnion, {db});
    // The drop comes first, so running the two in order replaces any existing view.
    return {FillTemplate(v.drop, {db}), std::move(create)};
  }
  return {};
}

}  // namespace ombrix::ckdb
