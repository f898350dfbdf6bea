/*
 * Names the flow-tag enums with the text stored in ClickHouse, hashes tag info records, describes
 * the flow_tag tables and writes one tag as a row of an insert block. FlowTag and AppServiceTag
 * records are recycled through process-wide pools: a record is taken with an Acquire call, filled,
 * written through WriteBlock, and handed back with Release, which clears it before it returns to
 * its pool. The columns that Columns declares and the values WriteBlock writes must stay in the
 * same order.
 */
#include "server/ingester/flow_tag/flow_tag.h"

#include "server/libs/utils/utils.h"

namespace ombrix::flow_tag {

using ckdb::ColumnType;

// Any value outside the named cases maps to an "invalid" text rather than failing; the same holds
// for the other two String overloads.
std::string_view String(TagType t) {
  switch (t) {
    case TagType::TagField: return "custom_field";
    case TagType::TagFieldValue: return "custom_field_value";
    default: return "invalid tag type";
  }
}

std::string_view String(FieldType t) {
  switch (t) {
    case FieldType::FieldTag: return "tag";
    case FieldType::FieldMetrics: return "metrics";
    default: return "invalid field type";
  }
}

std::string_view String(FieldValueType t) {
  switch (t) {
    case FieldValueType::FieldValueTypeString: return "string";
    case FieldValueType::FieldValueTypeFloat: return "float";
    case FieldValueType::FieldValueTypeInt: return "int";
    default: return "invalid";
  }
}

// The three strings are chained through DJBHash starting from 31, then each number is folded in by
// xor followed by a multiply with the 64-bit FNV prime; VpcId is cast to uint32_t first, so -1
// folds in as 0xFFFFFFFF rather than a sign-extended value.
size_t FlowTagInfoHash::operator()(const FlowTagInfo& i) const {
  uint64_t h = utils::DJBHash(31, i.Table);
  h = utils::DJBHash(h, i.FieldName);
  h = utils::DJBHash(h, i.FieldValue);
  const uint64_t ids[] = {static_cast<uint64_t>(i.FieldValueType), i.VtapId, i.TableId, i.FieldNameId,
                          i.FieldValueId, static_cast<uint32_t>(i.VpcId), i.PodNsId,
                          static_cast<uint64_t>(i.FieldType), i.OrgId, i.TeamID};
  for (uint64_t v : ids) h = (h ^ v) * 0x100000001b3ull;
  return static_cast<size_t>(h);
}

// Both tag types share these eight columns; only field-value tables add field_value and count,
// appended last to match what WriteBlock writes after the shared values.
std::vector<ckdb::ColumnPtr> FlowTag::Columns() const {
  std::vector<ckdb::ColumnPtr> c = {
      ckdb::NewColumn("time", ColumnType::DateTime),
      ckdb::NewColumn("table", ColumnType::LowCardinalityString),
      ckdb::NewColumn("vpc_id", ColumnType::Int32),
      ckdb::NewColumn("pod_ns_id", ColumnType::UInt16),
      ckdb::NewColumn("field_type", ColumnType::LowCardinalityString)->SetComment("value: tag, metrics"),
      ckdb::NewColumn("field_name", ColumnType::LowCardinalityString),
      ckdb::NewColumn("field_value_type", ColumnType::LowCardinalityString)->SetComment("value: string, float, int"),
      ckdb::NewColumn("team_id", ColumnType::UInt16),
  };
  if (TagType == TagType::TagFieldValue) {
    c.push_back(ckdb::NewColumn("field_value", ColumnType::String));
    c.push_back(ckdb::NewColumn("count", ColumnType::UInt64));
  }
  return c;
}

// Field-value tables use SummingMergeTree so rows with equal order keys add their count, while
// field tables use ReplacingMergeTree and keep one row per key; PrimaryKeyCount covers all order
// keys, six for field tables and seven for value tables.
std::shared_ptr<ckdb::Table> FlowTag::GenCKTable(const std::string& cluster, const std::string& storagePolicy,
                                                 const std::string& tableName, const std::string& ckdbType,
                                                 int64_t ttl, ckdb::TimeFuncType partition) const {
  auto t = std::make_shared<ckdb::Table>();
  const bool values = TagType == TagType::TagFieldValue;
  t->Version = "v6.6.3.0";
  t->Database = "flow_tag";
  t->DBType = ckdbType;
  t->LocalName = tableName + "_local";
  t->GlobalName = tableName;
  t->Columns = Columns();
  t->TimeKey = "time";
  t->SummingKey = "count";
  t->TTL = ttl;
  t->PartitionFunc = partition;
  t->Cluster = cluster;
  t->StoragePolicy = storagePolicy;
  t->Engine = values ? ckdb::EngineType::SummingMergeTree : ckdb::EngineType::ReplacingMergeTree;
  t->OrderKeys = {"table", "vpc_id", "pod_ns_id", "field_type", "field_name", "field_value_type"};
  if (values) t->OrderKeys.push_back("field_value");
  t->PrimaryKeyCount = static_cast<int64_t>(t->OrderKeys.size());
  return t;
}

ckdb::BatchResult FlowTag::WriteBlock(ckdb::Block& block) const {
  block.WriteDateTime(Timestamp);
  // An Auto value type is settled per row: a non-empty value or a tag field gives "string",
  // anything else gives "float", so a metrics field with an empty value is stored as "float".
  FieldValueType kind = Info.FieldValueType;
  if (kind == FieldValueType::FieldValueTypeAuto) {
    kind = !Info.FieldValue.empty() || Info.FieldType == FieldType::FieldTag ? FieldValueType::FieldValueTypeString
                                                                              : FieldValueType::FieldValueTypeFloat;
  }
  block.Write(Info.Table, Info.VpcId, Info.PodNsId, std::string(flow_tag::String(Info.FieldType)), Info.FieldName,
              std::string(flow_tag::String(kind)), Info.TeamID);
  // Each value row counts 1, so after the summing merge count holds how many times that value was
  // written.
  if (TagType == TagType::TagFieldValue) block.Write(Info.FieldValue, uint64_t{1});
  // No failure is ever reported from here; the returned result is always empty.
  return {};
}

namespace {

// Both pools are allocated once and never destroyed, so they stay usable even during static
// destruction.
pool::LockFreePool<FlowTag>& flowTagPool() {
  static auto* p = new pool::LockFreePool<FlowTag>([] { return new FlowTag; });
  return *p;
}

pool::LockFreePool<AppServiceTag>& appServiceTagPool() {
  static auto* p = new pool::LockFreePool<AppServiceTag>([] { return new AppServiceTag; });
  return *p;
}

}  // namespace

// The pooled record is reset and given its tag type before use, whatever state it was released in.
FlowTag* AcquireFlowTag(TagType t) {
  FlowTag* f = flowTagPool().Get();
  f->Reset();
  f->TagType = t;
  return f;
}

void ReleaseFlowTag(FlowTag* t) {
  // Zeroed, the texts keeping their storage so a pooled record is refilled
  // without allocating.
  pool::ReleaseToPool(flowTagPool(), t, [](FlowTag& r) {
    // TagType returns to TagField, the default a fresh Acquire would overwrite anyway.
    r.TagType = TagType::TagField;
    r.Timestamp = 0;
    // The strings are moved out before Info is replaced, since the assignment would otherwise swap
    // in empty strings and drop their buffers; clear keeps capacity, and moving them back restores
    // those buffers.
    std::string table = std::move(r.Info.Table), name = std::move(r.Info.FieldName),
                value = std::move(r.Info.FieldValue);
    r.Info = FlowTagInfo{};
    table.clear();
    name.clear();
    value.clear();
    r.Info.Table = std::move(table);
    r.Info.FieldName = std::move(name);
    r.Info.FieldValue = std::move(value);
  });
}

void FlowTag::Release() { ReleaseFlowTag(this); }

ckdb::BatchResult AppServiceTag::WriteBlock(ckdb::Block& block) const {
  block.WriteDateTime(Time);
  block.Write(Table, AppService, AppInstance, TeamID);
  return {};
}

// No reset happens here; the record is only clean because ReleaseAppServiceTag cleared it before
// putting it back.
AppServiceTag* AcquireAppServiceTag() { return appServiceTagPool().Get(); }

void ReleaseAppServiceTag(AppServiceTag* t) {
  // A null record is ignored instead of being put into the pool.
  if (t == nullptr) return;
  *t = AppServiceTag{};
  appServiceTagPool().Put(t);
}

void AppServiceTag::Release() { ReleaseAppServiceTag(this); }

}  // namespace ombrix::flow_tag
