/*
 * Implements OBStats, one statistics record made of a time, a table name and ordered lists of tags
 * and fields. Key hashes only the names. Encode writes the binary layout. WriteBlock and
 * GenCKTable must agree on column order: time, then each tag, then each field. Records are
 * recycled through one process-wide pool: AcquireOBStats hands one out, and Release or
 * ReleaseOBStats wipes it and puts it back.
 */
#include "server/libs/stats/message.h"

#include <algorithm>
#include <bit>

#include "server/libs/utils/utils.h"

namespace ombrix::stats {

// Values never enter the hash, so records whose names match share a key whatever they carry. With
// an empty table name and no tags or fields, the key stays at the seed 31.
uint64_t OBStats::Key() const {
  uint64_t h = utils::DJBHash(31, TableName);
  for (const Tag& t : Tags) h = utils::DJBHash(h, t.Key);
  for (const Field& f : Fields) h = utils::DJBHash(h, f.Key);
  return h;
}

void OBStats::Encode(codec::SimpleEncoder& e) const {
  e.WriteU32(Time);
  e.WriteString255(TableName);
  // The count goes out as one byte, so tags past the 255th are left out of the layout, while Key
  // and WriteBlock still use all of them.
  const size_t tags = std::min<size_t>(Tags.size(), 255);
  e.WriteU8(static_cast<uint8_t>(tags));
  for (size_t i = 0; i < tags; ++i) {
    e.WriteString255(Tags[i].Key);
    e.WriteString255(Tags[i].Value);
  }
  const size_t fields = std::min<size_t>(Fields.size(), 255);
  e.WriteU8(static_cast<uint8_t>(fields));
  for (size_t i = 0; i < fields; ++i) {
    e.WriteString255(Fields[i].Key);
    e.WriteU8(static_cast<uint8_t>(Fields[i].Type));
    // Negative integers and float bit patterns are cast to unsigned first, so -1 takes the
    // varint's longest form: nine 0xff bytes, then 0x01.
    e.WriteVarintU64(static_cast<uint64_t>(Fields[i].Value));
  }
}

ckdb::BatchResult OBStats::WriteBlock(ckdb::Block& block) const {
  block.Write(Time);
  for (const Tag& t : Tags) block.Write(t.Value);
  for (const Field& f : Fields) {
    if (f.Type == ValueType::TypeFloat64) {
      // For floats, Value holds the double's bits. bit_cast turns them back into the number, so
      // the Float64 column gets 1.5 rather than its integer pattern.
      block.Write(std::bit_cast<double>(f.Value));
    } else {
      block.Write(f.Value);
    }
  }
  return {};
}

void OBStats::Release() { ReleaseOBStats(this); }

std::shared_ptr<ckdb::Table> OBStats::GenCKTable(int64_t ttlHours) const {
  auto t = std::make_shared<ckdb::Table>();
  t->Version = "20211122";
  t->Database = "telegraf";
  t->LocalName = TableName + "_local";
  t->GlobalName = TableName;
  t->TimeKey = "time";
  t->TTL = ttlHours;
  t->PartitionFunc = ckdb::TimeFuncType::TimeFuncDay;
  t->Engine = ckdb::EngineType::MergeTree;
  t->Cluster = "ob_cluster";
  t->Columns.push_back(ckdb::NewColumnWithGroupBy("time", ckdb::ColumnType::DateTime));
  for (const Tag& tag : Tags) {
    t->Columns.push_back(ckdb::NewColumnWithGroupBy(tag.Key, ckdb::ColumnType::LowCardinalityString));
    t->OrderKeys.push_back(tag.Key);
  }
  for (const Field& f : Fields) {
    t->Columns.push_back(ckdb::NewColumn(
        f.Key, f.Type == ValueType::TypeFloat64 ? ckdb::ColumnType::Float64 : ckdb::ColumnType::Int64));
  }
  // Time is the last sort key, after every tag key, and all order keys form the primary key. For
  // example, tags host and module give host,module,time and a count of 3.
  t->OrderKeys.push_back("time");
  t->PrimaryKeyCount = static_cast<int64_t>(t->OrderKeys.size());
  return t;
}

pool::LockFreePool<OBStats>& poolOBStats() {
  // Built once and kept for the life of the process. Each new record starts with room for four
  // tags and four fields.
  static auto* p = new pool::LockFreePool<OBStats>([] {
    auto* s = new OBStats;
    s->Tags.reserve(4);
    s->Fields.reserve(4);
    return s;
  });
  return *p;
}

OBStats* AcquireOBStats() { return poolOBStats().Get(); }

void ReleaseOBStats(OBStats* s) {
  if (s == nullptr) return;
  s->Time = 0;
  s->TableName.clear();
  s->Tags.clear();
  s->Fields.clear();
  poolOBStats().Put(s);
}

}  // namespace ombrix::stats
