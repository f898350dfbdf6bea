// Block: the row builder over an insert batch of a ClickHouse client.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ombrix::ckdb {

// ---- interface -------------------------------------------------------------

// Address values, in network byte order, as the IPv4 and IPv6 column types take them.
struct IPv4Addr {
  std::array<uint8_t, 4> bytes{};
  bool operator==(const IPv4Addr&) const = default;
};
struct IPv6Addr {
  std::array<uint8_t, 16> bytes{};
  bool operator==(const IPv6Addr&) const = default;
};

// One value of a row, with its type.
using Value = std::variant<uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t, int32_t, int64_t,
                           float, double, std::string, IPv4Addr, IPv6Addr,
                           std::vector<std::string>, std::vector<uint8_t>, std::vector<uint16_t>,
                           std::vector<uint32_t>, std::vector<int64_t>, std::vector<double>>;

// Errors of a batch carry the client's text unchanged.
using BatchResult = std::expected<void, std::string>;

// What a ClickHouse client's insert batch, opened for one prepared insert
// statement, must offer. The client implements it; Block only appends rows
// and sends.
class InsertBatch {
 public:
  virtual ~InsertBatch() = default;
  // Appends one row whose values come in column order.
  virtual BatchResult Append(std::span<const Value> row) = 0;
  // Sends every appended row.
  virtual BatchResult Send() = 0;
};

// Collects the values of one row, in column order, then hands the row to the
// batch. Lives as long as its batch and belongs to one task. The batch is
// borrowed and must outlive the block.
class Block {
 public:
  explicit Block(InsertBatch& batch) : batch_(&batch) {}

  // Appends each value unchanged.
  template <typename... Ts>
  void Write(Ts&&... values) {
    (items_.emplace_back(std::forward<Ts>(values)), ...);
  }
  // UInt8 1 or 0.
  void WriteBool(bool v) { items_.emplace_back(static_cast<uint8_t>(v ? 1 : 0)); }
  // Seconds as UInt32.
  void WriteDateTime(uint32_t seconds) { items_.emplace_back(seconds); }
  // The address whose first byte is the number's most significant byte.
  void WriteIPv4(uint32_t ip);
  // The 16 address bytes; an empty address becomes ::, a 4-byte IPv4
  // address its IPv4-mapped form, and any other length ::.
  void WriteIPv6(std::span<const uint8_t> ip);

  // Appends the collected values to the batch as one row and empties the
  // row, whether or not the append failed; returns the batch's error.
  BatchResult WriteAll();
  // Sends the batch; returns its error.
  BatchResult Send() { return batch_->Send(); }

  // The row under construction.
  std::span<const Value> Items() const { return items_; }

 private:
  InsertBatch* batch_;
  std::vector<Value> items_;
};

}  // namespace ombrix::ckdb
