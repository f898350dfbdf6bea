/*
 * Tests Block against MemoryBatch, an in-memory batch that keeps copies of appended rows, counts
 * sends, and fails Append or Send with a set text when appendError or sendError is not empty. The
 * first test checks value order and the conversions done by WriteBool, WriteIPv4 and WriteIPv6.
 * The second checks that a failed append still empties the row and passes the client's error
 * through unchanged.
 */
#include <gtest/gtest.h>

#include "server/libs/ckdb/block.h"

namespace ombrix::ckdb {
namespace {

// Keeps the rows it is given; fails on demand like a client would.
class MemoryBatch : public InsertBatch {
 public:
  std::vector<std::vector<Value>> rows;
  int sent = 0;
  std::string appendError;
  std::string sendError;

  BatchResult Append(std::span<const Value> row) override {
    // Fails before recording, so a refused row never shows up in rows.
    if (!appendError.empty()) return std::unexpected(appendError);
    rows.emplace_back(row.begin(), row.end());
    return {};
  }
  BatchResult Send() override {
    if (!sendError.empty()) return std::unexpected(sendError);
    ++sent;
    return {};
  }
};

TEST(Block, RowsGoToTheBatchInColumnOrder) {
  MemoryBatch batch;
  Block b(batch);
  b.Write(uint64_t{7}, std::string("svc"), int32_t{-3});
  b.WriteBool(true);
  b.WriteBool(false);
  b.WriteDateTime(1700000000u);
  // 0x0A000001 becomes the bytes 10, 0, 0, 1, most significant byte first.
  b.WriteIPv4(0x0A000001);
  b.WriteIPv6({});
  const std::array<uint8_t, 16> v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  b.WriteIPv6(v6);
  const std::array<uint8_t, 4> v4 = {192, 168, 1, 2};
  b.WriteIPv6(v4);
  b.Write(std::vector<std::string>{"a", "b"});
  ASSERT_TRUE(b.WriteAll());

  ASSERT_EQ(batch.rows.size(), 1u);
  const std::vector<Value>& row = batch.rows[0];
  IPv6Addr mapped;
  mapped.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 2};
  const std::vector<Value> want = {
      uint64_t{7},
      std::string("svc"),
      int32_t{-3},
      uint8_t{1},
      uint8_t{0},
      uint32_t{1700000000},
      IPv4Addr{{10, 0, 0, 1}},
      IPv6Addr{},
      IPv6Addr{v6},
      mapped,
      std::vector<std::string>{"a", "b"},
  };
  EXPECT_EQ(row, want);
  // WriteAll empties the row even after a successful append.
  EXPECT_TRUE(b.Items().empty());

  // The next row starts empty; Send hands over the whole batch.
  b.Write(uint16_t{5});
  ASSERT_TRUE(b.WriteAll());
  ASSERT_EQ(batch.rows.size(), 2u);
  EXPECT_EQ(batch.rows[1], std::vector<Value>{uint16_t{5}});
  ASSERT_TRUE(b.Send());
  EXPECT_EQ(batch.sent, 1);
}

TEST(Block, FailedAppendStillDropsTheRowAndReturnsTheClientsError) {
  MemoryBatch batch;
  batch.appendError = "clickhouse [Append]: converting String to UInt64 is unsupported";
  Block b(batch);
  b.Write(std::string("x"), uint64_t{1});
  BatchResult r = b.WriteAll();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), batch.appendError);
  EXPECT_TRUE(b.Items().empty());

  batch.appendError.clear();
  b.Write(uint64_t{2});
  ASSERT_TRUE(b.WriteAll());
  // Only the second row was recorded; the refused one had to be written again.
  EXPECT_EQ(batch.rows, (std::vector<std::vector<Value>>{{uint64_t{2}}}));

  batch.sendError = "clickhouse: connection reset";
  r = b.Send();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "clickhouse: connection reset");
}

}  // namespace
}  // namespace ombrix::ckdb
