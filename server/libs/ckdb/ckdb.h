// ClickHouse table model: enumerations with their text tables, columns, and
// the organisation database naming.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace ombrix::ckdb {

// ---- interface -------------------------------------------------------------

inline constexpr uint16_t INVALID_ORG_ID = 0;
inline constexpr uint16_t DEFAULT_ORG_ID = 1;

// True for the two ids of the default organisation (0 and 1).
bool IsDefaultOrgID(uint16_t orgID);

// Empty for the default organisation, else the id as at least four digits
// and an underscore: 2 -> "0002_", 12345 -> "12345_".
std::string OrgDatabasePrefix(uint16_t orgID);

enum class ColumnType : uint8_t {
  UInt64,
  UInt64Nullable,
  UInt32,
  UInt32Nullable,
  UInt16,
  UInt16Nullable,
  UInt8,
  UInt8Nullable,
  Int64,
  Int64Nullable,
  Int32,
  Int32Nullable,
  Int16,
  Int16Nullable,
  Int8,
  Int8Nullable,
  Float64,
  Float64Nullable,
  String,
  IPv6,
  IPv4,
  ArrayString,
  ArrayUInt8,
  ArrayUInt16,
  ArrayUInt32,
  ArrayInt64,
  ArrayFloat64,
  DateTime,
  DateTime64,
  DateTime64ms,
  DateTime64us,
  FixString8,
  LowCardinalityString,
  ArrayLowCardinalityString,
  ENUM8,
};

enum class CodecType : uint8_t {
  CodecDefault,
  CodecLZ4,
  CodecLZ4HC,
  CodecZSTD,
  CodecT64,
  CodecDelta,
  CodecDoubleDelta,
  CodecGorilla,
  CodecNone,
};

enum class IndexType : uint8_t {
  IndexNone,
  IndexMinmax,
  IndexSet,
  IndexBloomfilter,
  IndexTokenbf,
};

enum class TimeFuncType : uint8_t {
  TimeFuncNone,
  TimeFuncMinute,
  TimeFuncTenMinute,
  TimeFuncHour,
  TimeFuncTwoHour,
  TimeFuncFourHour,
  TimeFuncTwelveHour,
  TimeFuncDay,
  TimeFuncWeek,
  TimeFuncMonth,
  TimeFuncYYYYMM,
  TimeFuncYYYYMMDD,
};

// A ByConity engine's value is its ClickHouse counterpart's plus
// EngineByconityOffset; 9 and 11 have no name and an empty text.
enum class EngineType : uint8_t {
  Distributed,
  MergeTree,
  ReplicatedMergeTree,
  AggregatingMergeTree,
  ReplicatedAggregatingMergeTree,
  ReplacingMergeTree,
  SummingMergeTree,
  EngineByconityOffset,
  CnchMergeTree,
  CnchAggregatingMergeTree = 10,
  CnchReplacingMergeTree = 12,
  CnchSummingMergeTree,
};

enum class DiskType : uint8_t {
  Volume,
  Disk,
};

// Texts of the enumerations. A value outside its table has the empty text
// (DiskType: "Unknown").
std::string_view String(ColumnType t);
std::string_view String(CodecType t);
std::string_view String(IndexType t);
std::string_view String(EngineType t);
std::string_view String(DiskType t);
// The partition template filled with the time column's name.
std::string String(TimeFuncType t, std::string_view timeKey);

// True when the type's text carries the default time zone "Asia/Shanghai".
bool HasOBTimeZone(ColumnType t);

// One column of a table description. Columns are shared between a table and
// its caller through ColumnPtr, and the create builder changes them in place.
struct Column : std::enable_shared_from_this<Column> {
  std::string Name{};
  ColumnType Type = ColumnType::UInt64;
  std::string TypeArgs{};  // when set, the one argument of the type's template
  CodecType Codec = CodecType::CodecDefault;
  IndexType Index = IndexType::IndexNone;
  bool GroupBy = false;
  std::string Comment{};

  // Chained setters; the column must be owned by a ColumnPtr (NewColumn).
  std::shared_ptr<Column> SetGroupBy();
  std::shared_ptr<Column> SetCodec(CodecType c);
  std::shared_ptr<Column> SetIndex(IndexType i);
  std::shared_ptr<Column> SetComment(std::string comment);
  std::shared_ptr<Column> SetTypeArgs(std::string args);

  // "ALTER TABLE db.`table` MODIFY COLUMN ..." moving the column to the given
  // time zone; empty when the zone is empty or the type has no time zone.
  std::string MakeModifyTimeZoneSQL(std::string_view database, std::string_view table,
                                    std::string_view timeZone) const;
};
using ColumnPtr = std::shared_ptr<Column>;

// A column with the codec and skip index its type calls for.
ColumnPtr NewColumn(std::string name, ColumnType type);
// NewColumn marked as a grouping (tag) column.
ColumnPtr NewColumnWithGroupBy(std::string name, ColumnType type);

// A database name at an identifier position of a statement: a plain
// identifier ([A-Za-z_][A-Za-z0-9_]*) unchanged, anything else (such as an
// organisation database "0002_flow_log") in backquotes, with backquote and
// backslash escaped. Never for a name inside a string literal.
std::string QuoteDatabase(std::string_view name);
// A text placed between the single quotes of a statement, with quote and
// backslash escaped.
std::string EscapeQuoted(std::string_view text);

// The package's named logger "ckdb".
spdlog::logger& Logger();

// ---- details -----------------------------------------------------------------

// Replaces each "%s" of tmpl, in order, with the next argument; a "%s" left
// without an argument stays as it is.
std::string FillTemplate(std::string_view tmpl, std::initializer_list<std::string_view> args);

}  // namespace ombrix::ckdb
