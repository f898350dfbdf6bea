// Custom-field rows: a field row says table T has a field N of kind tag or
// metrics; a value row says field N of T took value V (count 1, summed by
// the table). Also the application-service row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/libs/ckdb/block.h"
#include "server/libs/ckdb/table.h"
#include "server/libs/pool/pool.h"

namespace ombrix::flow_tag {

// ---- interface -------------------------------------------------------------

enum class TagType : uint8_t { TagField = 0, TagFieldValue = 1, TagTypeMax = 2 };
enum class FieldType : uint8_t { FieldTag = 0, FieldMetrics = 1 };
enum class FieldValueType : uint8_t {
  FieldValueTypeAuto = 0,
  FieldValueTypeString = 1,
  FieldValueTypeFloat = 2,
  FieldValueTypeInt = 3,
};
std::string_view String(TagType t);         // "custom_field", "custom_field_value", "invalid tag type"
std::string_view String(FieldType t);       // "tag", "metrics", "invalid field type"
std::string_view String(FieldValueType t);  // "invalid", "string", "float", "int", "invalid"

inline constexpr int WRITER_QUEUE_COUNT = 1;
inline constexpr int WRITER_QUEUE_SIZE = 65536;
inline constexpr int WRITER_BATCH_SIZE = 32768;
inline constexpr int WRITER_FLUSH_TIMEOUT = 10;  // seconds
inline constexpr int FLOW_TAG_CACHE_INIT_SIZE = 16384;
inline constexpr int MIN_FLUSH_CACHE_TIMEOUT = 60;  // seconds

// The key of a row and of the caches; equal when every member is.
struct FlowTagInfo {
  std::string Table;
  std::string FieldName;
  std::string FieldValue;
  flow_tag::FieldValueType FieldValueType = FieldValueType::FieldValueTypeAuto;
  uint16_t VtapId = 0;
  uint32_t TableId = 0;
  uint32_t FieldNameId = 0;
  uint32_t FieldValueId = 0;
  int32_t VpcId = 0;
  uint16_t PodNsId = 0;
  flow_tag::FieldType FieldType = FieldType::FieldTag;
  uint16_t OrgId = 0;
  uint16_t TeamID = 0;

  bool operator==(const FlowTagInfo&) const = default;
};

struct FlowTagInfoHash {
  size_t operator()(const FlowTagInfo& i) const;
};

// Pooled and reference counted: take with AcquireFlowTag, each holder
// releases once, the last release clears it and pools it.
struct FlowTag : pool::ReferenceCount {
  static constexpr const char* kPoolTypeName = "flow_tag.FlowTag";

  flow_tag::TagType TagType = TagType::TagField;
  uint32_t Timestamp = 0;
  FlowTagInfo Info;

  std::string_view String() const { return flow_tag::String(TagType); }
  uint16_t OrgID() const { return Info.OrgId; }
  // The columns of this row's table: ten for value rows, eight otherwise.
  std::vector<ckdb::ColumnPtr> Columns() const;
  std::shared_ptr<ckdb::Table> GenCKTable(const std::string& cluster, const std::string& storagePolicy,
                                          const std::string& tableName, const std::string& ckdbType, int64_t ttl,
                                          ckdb::TimeFuncType partition) const;
  ckdb::BatchResult WriteBlock(ckdb::Block& block) const;
  void Release();
};

// A record with count 1 and the tag type; every other member zero.
FlowTag* AcquireFlowTag(TagType t);
// Drops one reference; at exactly 0 the record is zeroed and pooled. An
// over-release (count below 0) is reported and the record left alone.
void ReleaseFlowTag(FlowTag* t);

struct AppServiceTag {
  static constexpr const char* kPoolTypeName = "flow_tag.AppServiceTag";

  uint32_t Time = 0;
  std::string Table;
  std::string AppService;
  std::string AppInstance;
  uint16_t TeamID = 0;
  uint16_t OrgId = 0;

  uint16_t OrgID() const { return OrgId; }
  // Time, Table, AppService, AppInstance, TeamID.
  ckdb::BatchResult WriteBlock(ckdb::Block& block) const;
  void Release();
};

AppServiceTag* AcquireAppServiceTag();
void ReleaseAppServiceTag(AppServiceTag* t);

}  // namespace ombrix::flow_tag
