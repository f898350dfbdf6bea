// OBStats: one statistics point as the ingester keeps it, with its binary
// layout, key hash, ClickHouse row and table description.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/libs/ckdb/block.h"
#include "server/libs/ckdb/table.h"
#include "server/libs/codec/codec.h"
#include "server/libs/pool/pool.h"

namespace ombrix::stats {

// ---- interface -------------------------------------------------------------

enum class ValueType : uint8_t { TypeInt64 = 0, TypeFloat64 = 1 };

struct Tag {
  std::string Key;
  std::string Value;
};

struct Field {
  std::string Key;
  ValueType Type = ValueType::TypeInt64;
  int64_t Value = 0;  // the bits of a double for TypeFloat64
};

struct OBStats {
  static constexpr const char* kPoolTypeName = "stats.OBStats";

  uint32_t Time = 0;
  std::string TableName;
  std::vector<Tag> Tags;
  std::vector<Field> Fields;

  // DJBHash from 31 over the table name, then each tag key, then each field key.
  uint64_t Key() const;
  // Time, table name, tags and fields in the binary layout. At most 255 tags
  // and 255 fields are written; the counts say how many.
  void Encode(codec::SimpleEncoder& e) const;
  // Time, each tag's value, each field's value, in the columns' order.
  ckdb::BatchResult WriteBlock(ckdb::Block& block) const;
  uint16_t OrgID() const { return 1; }
  void Release();
  // The table of this record's tags and fields in database "telegraf".
  std::shared_ptr<ckdb::Table> GenCKTable(int64_t ttlHours) const;
};

pool::LockFreePool<OBStats>& poolOBStats();
OBStats* AcquireOBStats();
// Nothing for null; otherwise clears the record (keeping list storage) and
// puts it back.
void ReleaseOBStats(OBStats* s);

}  // namespace ombrix::stats
