// A ClickHouse table described as plain data, and the SQL texts built from
// it. Nothing here talks to a server: every builder returns text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/libs/ckdb/ckdb.h"

namespace ombrix::ckdb {

// ---- interface -------------------------------------------------------------

// Cold-storage target of the TTL move clause.
struct ColdStorage {
  bool Enabled = false;
  DiskType Type = DiskType::Volume;
  std::string Name{};  // volume or disk name
  int64_t TTLToMove = 0;  // hours after the time column
};

inline constexpr std::string_view BYCONITY = "byconity";

// The builders change the description in place (time column comment,
// ByConity engine and names), so one Table is used by one task at a time.
struct Table {
  std::string Version{};  // becomes the comment of the time column
  uint8_t ID = 0;
  std::string Database{};  // without organisation prefix
  std::string DBType{};  // "byconity" or anything else for ClickHouse
  std::string LocalName{};
  std::string GlobalName{};
  std::vector<ColumnPtr> Columns{};
  std::string TimeKey{};
  std::string SummingKey{};
  int64_t TTL = 0;  // hours; 0 or less: no TTL clause
  ckdb::ColdStorage ColdStorage{};
  TimeFuncType PartitionFunc = TimeFuncType::TimeFuncNone;  // none: no partition clause
  std::string Cluster{};
  std::string StoragePolicy{};
  EngineType Engine = EngineType::Distributed;
  std::vector<std::string> OrderKeys{};
  int64_t PrimaryKeyCount = 0;  // leading OrderKeys forming the primary key

  // The organisation's prefix followed by Database.
  std::string OrgDatabase(uint16_t orgID) const;

  // The per-shard create statement; "SELECT VERSION()" for ByConity.
  std::string MakeLocalTableCreateSQL();
  std::string MakeOrgLocalTableCreateSQL(uint16_t orgID);
  // The Distributed table over the local one; for ByConity the only table.
  std::string MakeGlobalTableCreateSQL();
  std::string MakeOrgGlobalTableCreateSQL(uint16_t orgID);
  // "INSERT INTO db.`t` (a,b) VALUES (?,?)".
  std::string MakePrepareTableInsertSQL();
  std::string MakeOrgPrepareTableInsertSQL(uint16_t orgID);
  // Drop and create of the organisation view over the system tables, or
  // nothing for a table that has no such view.
  std::vector<std::string> MakeViewsCreateSQLForOmbrixSystem(uint16_t orgID) const;

 private:
  bool isByconity() const { return DBType == BYCONITY; }
  std::string makeLocalTableCreateSQL(const std::string& database);
  std::string makeGlobalTableCreateSQL(const std::string& database);
  std::string makePrepareTableInsertSQL(const std::string& database);
};

}  // namespace ombrix::ckdb
