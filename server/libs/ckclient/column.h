// Column types and column data of ClickHouse's native format.
//
// Interface
//   Type        a parsed type text ("Nullable(UInt64)", "DateTime('UTC')").
//   ParseType   the type of a text, or an error for a type this client does
//               not read or write.
//   Column      one column of a block: its name, type and values in the
//               native layout (fixed-width values back to back, strings as
//               bytes with end offsets, arrays as end offsets into their
//               elements, nullable as a null map over the values,
//               low-cardinality as positions into a dictionary).
//   Block       named columns of equal length.
//   AppendTSV   a value as the server's TabSeparated output writes it.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::servercommon {
class TimeZone;
}  // namespace ombrix::servercommon

namespace ombrix::ckclient {

using servercommon::TimeZone;

enum class Kind : uint8_t {
  UInt8, UInt16, UInt32, UInt64, Int8, Int16, Int32, Int64, Float32, Float64,
  String, FixedString, Date, DateTime, DateTime64, Enum8, Enum16, IPv4, IPv6,
  Nothing, Nullable, Array, LowCardinality,
};

struct Type {
  Kind kind = Kind::Nothing;
  std::string text;               // as the server names it
  uint32_t width = 0;             // bytes per value of a fixed-width kind
  uint32_t scale = 0;             // DateTime64 precision
  const TimeZone* zone = nullptr;  // DateTime, DateTime64: the column's zone, if it names one
  std::vector<std::pair<std::string, int16_t>> enumValues;  // Enum8, Enum16
  std::shared_ptr<const Type> nested;  // Nullable, Array, LowCardinality

  bool FixedWidth() const { return width != 0; }
  bool IsInteger() const { return kind <= Kind::Int64; }
  bool IsSigned() const { return kind >= Kind::Int8 && kind <= Kind::Int64; }
};

std::expected<std::shared_ptr<const Type>, std::string> ParseType(std::string_view text);

class Column {
 public:
  std::string name;
  std::shared_ptr<const Type> type;
  size_t rows = 0;
  std::vector<uint8_t> data;       // fixed-width values; string bytes
  std::vector<uint64_t> offsets;   // String: end of each value in data; Array: end of each in nested
  std::vector<uint8_t> nulls;      // Nullable: 1 for NULL
  std::vector<uint64_t> index;     // LowCardinality: dictionary position of each row
  std::unique_ptr<Column> nested;  // Nullable values, Array elements, LowCardinality dictionary

  // Fixed-width values (integers, floats, dates, enums, addresses) widened;
  // the caller knows the kind.
  uint64_t UInt(size_t row) const {
    uint64_t v = 0;
    std::memcpy(&v, data.data() + row * type->width, type->width);  // little-endian host
    return v;
  }
  int64_t Int(size_t row) const {
    switch (type->width) {
      case 1: return int8_t(data[row]);
      case 2: { int16_t v; std::memcpy(&v, data.data() + row * 2, 2); return v; }
      case 4: { int32_t v; std::memcpy(&v, data.data() + row * 4, 4); return v; }
      default: { int64_t v; std::memcpy(&v, data.data() + row * 8, 8); return v; }
    }
  }
  double Float(size_t row) const;
  // String and FixedString bytes (through a low-cardinality dictionary).
  std::string_view Str(size_t row) const;
  bool IsNull(size_t row) const;
  // The column that holds the row's value and the row's place in it, past
  // Nullable and LowCardinality wrappers.
  std::pair<const Column*, size_t> Value(size_t row) const;
};

struct Block {
  size_t rows = 0;
  std::vector<Column> columns;
  // The column of that name, or nullptr.
  const Column* Find(std::string_view name) const;
};

// Appends the value as TabSeparated output writes it: `serverZone` for
// date-times whose type names no zone.
void AppendTSV(std::string& out, const Column& c, size_t row, const TimeZone& serverZone);

}  // namespace ombrix::ckclient
