/*
 * Turns column, codec, index, engine, disk and time-function values into their ClickHouse SQL
 * text, fills "%s" templates, quotes database names and escapes quoted text. It also builds column
 * descriptions with default codecs and indexes chosen by type, and ALTER statements that swap the
 * default zone in a date-time type for another one. Lookups index constant tables by the enum's
 * numeric value. Column setters return shared_from_this so calls can be chained, which needs the
 * column to be owned by a shared_ptr, as NewColumn arranges.
 */
#include "server/libs/ckdb/ckdb.h"

#include <array>

#include <fmt/format.h>

#include "server/libs/utils/logger.h"

namespace ombrix::ckdb {

namespace {

// lookup indexes this table by the ColumnType value, so entries must keep the enum's order; the
// Enum8 entry is a template for FillTemplate.
constexpr std::array<std::string_view, 35> cloumnTypeString = {
    "UInt64",
    "Nullable(UInt64)",
    "UInt32",
    "Nullable(UInt32)",
    "UInt16",
    "Nullable(UInt16)",
    "UInt8",
    "Nullable(UInt8)",
    "Int64",
    "Nullable(Int64)",
    "Int32",
    "Nullable(Int32)",
    "Int16",
    "Nullable(Int16)",
    "Int8",
    "Nullable(Int8)",
    "Float64",
    "Nullable(Float64)",
    "String",
    "IPv6",
    "IPv4",
    "Array(String)",
    "Array(UInt8)",
    "Array(UInt16)",
    "Array(UInt32)",
    "Array(Int64)",
    "Array(Float64)",
    "DateTime('Asia/Shanghai')",
    "DateTime64(0, 'Asia/Shanghai')",
    "DateTime64(3, 'Asia/Shanghai')",
    "DateTime64(6, 'Asia/Shanghai')",
    "FixedString(8)",
    "LowCardinality(String)",
    "Array(LowCardinality(String))",
    "Enum8(%s)",
};

constexpr std::array<std::string_view, 9> codecTypeString = {
    "", "LZ4", "LZ4HC", "ZSTD(1)", "T64", "Delta", "DoubleDelta", "Gorilla", "None",
};

constexpr std::array<std::string_view, 5> indexTypeString = {
    "", "minmax", "set(300)", "bloom_filter", "tokenbf_v1(32768, 3, 0)",
};

constexpr std::array<std::string_view, 12> timeFuncTypeString = {
    "%s",
    "toStartOfMinute(%s)",
    "toStartOfTenMinute(%s)",
    "toStartOfHour(%s)",
    "toStartOfInterval(%s, INTERVAL 2 hour)",
    "toStartOfInterval(%s, INTERVAL 4 hour)",
    "toStartOfInterval(%s, INTERVAL 12 hour)",
    "toStartOfDay(%s)",
    "toStartOfWeek(%s)",
    "toStartOfMonth(%s)",
    "toYYYYMM(%s)",
    "toYYYYMMDD(%s)",
};

// The empty entries give empty engine text for their values.
constexpr std::array<std::string_view, 14> engineTypeString = {
    "Distributed('%s', '%s', '%s', rand())",
    "MergeTree()",
    "ReplicatedMergeTree('/clickhouse/tables/{shard}/%s/%s', '{replica}')",
    "AggregatingMergeTree()",
    "ReplicatedAggregatingMergeTree('/clickhouse/tables/{shard}/%s/%s', '{replica}')",
    "ReplacingMergeTree(%s)",
    "SummingMergeTree(%s)",
    "",
    "CnchMergeTree()",
    "",
    "CnchAggregatingMergeTree()",
    "",
    "CnchReplacingMergeTree(%s)",
    "CnchSummingMergeTree(%s)",
};

template <size_t N, typename E>
std::string_view lookup(const std::array<std::string_view, N>& table, E value) {
  auto i = static_cast<size_t>(value);
  // Values past the table's end give an empty view instead of reading beyond the array.
  return i < N ? table[i] : std::string_view{};
}

constexpr std::string_view defaultTimeZone = "Asia/Shanghai";

}  // namespace

bool IsDefaultOrgID(uint16_t orgID) {
  return orgID == INVALID_ORG_ID || orgID == DEFAULT_ORG_ID;
}

std::string OrgDatabasePrefix(uint16_t orgID) {
  if (IsDefaultOrgID(orgID)) return {};
  // Organisation 12 gives the prefix "0012_"; both default IDs share the unprefixed database.
  return fmt::format("{:04d}_", orgID);
}

std::string_view String(ColumnType t) { return lookup(cloumnTypeString, t); }
std::string_view String(CodecType t) { return lookup(codecTypeString, t); }
std::string_view String(IndexType t) { return lookup(indexTypeString, t); }
std::string_view String(EngineType t) { return lookup(engineTypeString, t); }

std::string_view String(DiskType t) {
  switch (t) {
    case DiskType::Volume: return "VOLUME";
    case DiskType::Disk: return "DISK";
  }
  // Reached for any value outside the two named cases.
  return "Unknown";
}

std::string String(TimeFuncType t, std::string_view timeKey) {
  return FillTemplate(lookup(timeFuncTypeString, t), {timeKey});
}

bool HasOBTimeZone(ColumnType t) {
  return String(t).find(defaultTimeZone) != std::string_view::npos;
}

// Each "%s" takes the next argument as given, with no escaping; once the arguments run out, any
// further "%s" is copied literally, and extra arguments are ignored. "toStartOfHour(%s)" with
// "time" gives "toStartOfHour(time)".
std::string FillTemplate(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  auto arg = args.begin();
  size_t i = 0;
  while (i < tmpl.size()) {
    if (arg != args.end() && tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == 's') {
      out += *arg++;
      i += 2;
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

ColumnPtr Column::SetGroupBy() {
  GroupBy = true;
  return shared_from_this();
}

ColumnPtr Column::SetCodec(CodecType c) {
  Codec = c;
  return shared_from_this();
}

ColumnPtr Column::SetIndex(IndexType i) {
  Index = i;
  return shared_from_this();
}

ColumnPtr Column::SetComment(std::string comment) {
  Comment = std::move(comment);
  return shared_from_this();
}

ColumnPtr Column::SetTypeArgs(std::string args) {
  TypeArgs = std::move(args);
  return shared_from_this();
}

std::string Column::MakeModifyTimeZoneSQL(std::string_view database, std::string_view table,
                                          std::string_view timeZone) const {
  std::string_view typeText = String(Type);
  // Empty when no zone is given or the type names no default zone, so callers can skip such
  // columns.
  if (timeZone.empty() || typeText.find(defaultTimeZone) == std::string_view::npos) return {};
  std::string zoned;
  // Replaces every occurrence, so "DateTime64(3, 'Asia/Shanghai')" with "UTC" becomes
  // "DateTime64(3, 'UTC')".
  for (size_t i = 0; i < typeText.size();) {
    if (typeText.substr(i, defaultTimeZone.size()) == defaultTimeZone) {
      zoned += timeZone;
      i += defaultTimeZone.size();
    } else {
      zoned += typeText[i++];
    }
  }
  return fmt::format("ALTER TABLE {}.`{}` MODIFY COLUMN {} {}", QuoteDatabase(database), table, Name, zoned);
}

namespace {

// Accepts a letter or underscore first, then only letters, digits and underscores.
bool isPlainIdentifier(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s) {
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

std::string escapeWith(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A backslash goes before the quote character and before a backslash, so "a`b" becomes "a\`b"
    // for the backtick.
    if (c == quote || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string QuoteDatabase(std::string_view name) {
  // Plain names stay bare; "my-db" becomes "`my-db`".
  if (isPlainIdentifier(name)) return std::string(name);
  return "`" + escapeWith(name, '`') + "`";
}

std::string EscapeQuoted(std::string_view text) { return escapeWith(text, '\''); }

ColumnPtr NewColumn(std::string name, ColumnType type) {
  auto c = std::make_shared<Column>();
  c->Name = std::move(name);
  c->Type = type;
  using CT = ColumnType;
  // Types not listed here keep the default codec and index.
  switch (type) {
    case CT::UInt64:
    case CT::Int64:
      c->Codec = CodecType::CodecT64;
      c->Index = IndexType::IndexMinmax;
      break;
    case CT::UInt32:
    case CT::UInt16:
    case CT::Int32:
    case CT::IPv6:
    case CT::IPv4:
    case CT::ArrayUInt16:
      c->Index = IndexType::IndexMinmax;
      break;
    case CT::UInt8:
      c->Index = IndexType::IndexSet;
      break;
    case CT::Float64:
      c->Codec = CodecType::CodecGorilla;
      c->Index = IndexType::IndexMinmax;
      break;
    case CT::DateTime:
    case CT::DateTime64ms:
    case CT::DateTime64us:
      c->Codec = CodecType::CodecDoubleDelta;
      c->Index = IndexType::IndexMinmax;
      break;
    default:
      break;
  }
  return c;
}

ColumnPtr NewColumnWithGroupBy(std::string name, ColumnType type) {
  auto c = NewColumn(std::move(name), type);
  c->GroupBy = true;
  return c;
}

spdlog::logger& Logger() {
  // Created on the first call and shared by all later callers.
  static std::shared_ptr<spdlog::logger> logger = utils::NamedLogger("ckdb");
  return *logger;
}

}  // namespace ombrix::ckdb
