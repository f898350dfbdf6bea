// Rows of the table prometheus.samples, with or without the universal
// resource tags, and the step that turns a series' labels into custom-field
// rows at most once per flush interval.
//
// A series' labels are those of a decoded remote-write series: their texts
// point into the request's bytes; rows copy what they keep, so they outlive
// the request.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/ingester/flow_tag/flow_tag_cache.h"
#include "server/libs/datatype/prompb/prompb.h"
#include "server/libs/ckdb/block.h"
#include "server/libs/ckdb/table.h"
#include "server/libs/flow-metrics/universal_tag.h"

namespace ombrix::prometheus::dbwriter {

// ---- interface -------------------------------------------------------------

inline constexpr ckdb::TimeFuncType DefaultPartition = ckdb::TimeFuncType::TimeFuncTwoHour;
inline constexpr int MAX_APP_LABEL_COLUMN_INDEX = 256;
inline constexpr int QUEUE_BATCH_SIZE = 1024;

using datatype::prompb::Label;
using datatype::prompb::TimeSeries;

struct PrometheusSampleMini {
  static constexpr const char* kPoolTypeName = "dbwriter.PrometheusSampleMini";

  uint32_t Timestamp = 0;
  uint16_t VtapId = 0;
  uint32_t MetricID = 0;
  uint32_t TargetID = 0;
  uint16_t OrgId = 0;
  uint16_t TeamID = 0;
  // Element k (from 1) fills application-label column k; element 0 is not written.
  std::vector<uint32_t> AppLabelValueIDs;
  double Value = 0;

  std::string_view DatabaseName() const { return "prometheus"; }
  std::string_view TableName() const { return "samples"; }
  int AppLabelLen() const { return static_cast<int>(AppLabelValueIDs.size()); }
  int32_t VpcId() const { return 0; }
  uint16_t PodNsId() const { return 0; }
  uint16_t OrgID() const { return OrgId; }

  // time, metric_id, target_id, team_id, app_label_value_id_1..N, value.
  static std::vector<ckdb::ColumnPtr> Columns(int appLabelColumnCount);
  // The samples table; `coldStorage` null for none.
  std::shared_ptr<ckdb::Table> GenCKTable(const std::string& cluster, const std::string& storagePolicy,
                                          const std::string& ckdbType, int64_t ttl,
                                          const ckdb::ColdStorage* coldStorage, int appLabelColumnCount) const;
  // The row for a table of AppLabelLen() - 1 application-label columns.
  ckdb::BatchResult WriteBlock(ckdb::Block& block) const;
  // The row for a table of `appLabelColumnCount` such columns: missing ids
  // are written as 0; more ids than columns fail the row, nothing written.
  ckdb::BatchResult WriteBlock(ckdb::Block& block, int appLabelColumnCount) const;

  // The custom-field rows of the series' labels and the extra labels that
  // were not announced within the cache's flush timeout, into the cache's
  // Fields and FieldValues (which the caller takes). The first "__name__"
  // label is skipped; every other label takes the next name and value id.
  // Id lists shorter than the labels stop the walk there (logged).
  void GenerateNewFlowTags(flow_tag::FlowTagCache& cache, std::string_view metricName, const TimeSeries& series,
                           std::span<const Label> extraLabels,
                           std::span<const uint32_t> tsLabelNameIDs, std::span<const uint32_t> tsLabelValueIDs) const;

  // Clears every member (id list storage kept) and pools the record.
  void Release();

  // Every member back to zero, the id list's storage kept.
  void clear();
};

struct PrometheusSample : PrometheusSampleMini {
  static constexpr const char* kPoolTypeName = "dbwriter.PrometheusSample";

  flow_metrics::UniversalTag UniversalTag;

  int32_t VpcId() const { return UniversalTag.L3EpcID; }
  uint16_t PodNsId() const { return UniversalTag.PodNSID; }

  // The sample columns followed by the universal tag columns.
  static std::vector<ckdb::ColumnPtr> Columns(int appLabelColumnCount);
  std::shared_ptr<ckdb::Table> GenCKTable(const std::string& cluster, const std::string& storagePolicy,
                                          const std::string& ckdbType, int64_t ttl,
                                          const ckdb::ColdStorage* coldStorage, int appLabelColumnCount) const;
  ckdb::BatchResult WriteBlock(ckdb::Block& block) const;
  ckdb::BatchResult WriteBlock(ckdb::Block& block, int appLabelColumnCount) const;
  void Release();
};

PrometheusSampleMini* AcquirePrometheusSampleMini();
void ReleasePrometheusSampleMini(PrometheusSampleMini* s);
PrometheusSample* AcquirePrometheusSample();
void ReleasePrometheusSample(PrometheusSample* s);

// ---- details -------------------------------------------------------------------

namespace detail {

void warnShortIDs(std::string_view metricName, size_t names, size_t values);

// GenerateNewFlowTags over any pair of maps offering
// `uint32_t* AddOrGet(uint64_t key0, uint64_t key1, uint32_t time)` (the
// stored time of a present key, or null after inserting): bench/prometheus
// runs the same steps over other maps.
template <class FieldMap, class ValueMap>
void generateNewFlowTags(const PrometheusSampleMini& s, flow_tag::FlowTagInfo& info,
                         std::vector<flow_tag::FlowTag*>& fields, std::vector<flow_tag::FlowTag*>& values,
                         uint32_t flushTimeout, FieldMap& fieldMap, ValueMap& valueMap, std::string_view metricName,
                         std::span<const Label> seriesLabels, std::span<const Label> extraLabels,
                         std::span<const uint32_t> tsLabelNameIDs, std::span<const uint32_t> tsLabelValueIDs) {
  // Zeroed member by member: the texts keep their storage from call to call.
  info.Table.clear();
  info.FieldName.clear();
  info.FieldValue.clear();
  info.FieldValueType = flow_tag::FieldValueType::FieldValueTypeAuto;
  info.VtapId = s.VtapId;
  info.TableId = s.MetricID;
  info.FieldNameId = 0;
  info.FieldValueId = 0;
  info.VpcId = 0;
  info.PodNsId = 0;
  info.FieldType = flow_tag::FieldType::FieldTag;
  info.OrgId = s.OrgId;
  info.TeamID = s.TeamID;
  fields.clear();
  values.clear();

  // True while the key's announcement is fresh; otherwise it is (re)stamped.
  auto announced = [&](auto& m, uint64_t k0, uint64_t k1) {
    uint32_t* stored = m.AddOrGet(k0, k1, s.Timestamp);
    if (stored == nullptr) return false;
    if (s.Timestamp <= static_cast<uint32_t>(*stored + flushTimeout)) return true;
    *stored = s.Timestamp;
    return false;
  };

  const size_t ids = std::min(tsLabelNameIDs.size(), tsLabelValueIDs.size());
  size_t j = 0;
  bool nameSkipped = false;
  for (std::span<const Label> labels : {seriesLabels, extraLabels}) {
    for (const Label& l : labels) {
      if (!nameSkipped && l.GetName() == "__name__") {
        nameSkipped = true;
        continue;
      }
      if (j >= ids) {
        warnShortIDs(metricName, tsLabelNameIDs.size(), tsLabelValueIDs.size());
        return;
      }
      info.FieldNameId = tsLabelNameIDs[j];
      info.FieldValueId = tsLabelValueIDs[j];
      ++j;
      const uint64_t k0 = static_cast<uint64_t>(info.TableId) << 32 | info.FieldNameId;
      const uint64_t orgTeam = static_cast<uint64_t>(info.OrgId) << 16 | info.TeamID;
      if (announced(valueMap, k0, static_cast<uint64_t>(info.FieldValueId) << 32 | orgTeam)) continue;
      // Copies: the label texts point into the request, the rows outlive it.
      if (info.Table.empty()) info.Table.assign(metricName);

      flow_tag::FlowTag* value = flow_tag::AcquireFlowTag(flow_tag::TagType::TagFieldValue);
      value->Timestamp = s.Timestamp;
      value->Info = info;
      value->Info.FieldName.assign(l.GetName());
      value->Info.FieldValue.assign(l.GetValue());
      values.push_back(value);

      info.FieldValueId = 0;
      if (announced(fieldMap, k0, orgTeam)) continue;
      flow_tag::FlowTag* field = flow_tag::AcquireFlowTag(flow_tag::TagType::TagField);
      field->Timestamp = s.Timestamp;
      field->Info = info;
      field->Info.FieldName.assign(l.GetName());
      fields.push_back(field);
    }
  }
}

}  // namespace detail

}  // namespace ombrix::prometheus::dbwriter
