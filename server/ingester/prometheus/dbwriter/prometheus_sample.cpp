/*
 * Lays out the prometheus.samples table and writes sample records into it as rows, pooling the
 * records and feeding their labels to the flow-tag cache. PrometheusSampleMini writes time, ids,
 * application-label ids padded to the table's column count, then value. PrometheusSample writes
 * that same row and then its universal tag, and its table reuses the mini table's settings with
 * the wider column list. Records come from two pools, one per type, and are cleared before they go
 * back, so an acquired record starts zeroed.
 */
#include "server/ingester/prometheus/dbwriter/prometheus_sample.h"

#include <fmt/format.h>

#include "server/libs/utils/logger.h"

namespace ombrix::prometheus::dbwriter {

namespace {

using ckdb::ColumnType;

spdlog::logger& logger() {
  static auto l = utils::NamedLogger("prometheus.dbwriter");
  return *l;
}

pool::LockFreePool<PrometheusSampleMini>& miniPool() {
  // Allocated once and never deleted, so the pool is still there for releases made while the
  // program exits.
  static auto* p = new pool::LockFreePool<PrometheusSampleMini>([] { return new PrometheusSampleMini; });
  return *p;
}

pool::LockFreePool<PrometheusSample>& samplePool() {
  static auto* p = new pool::LockFreePool<PrometheusSample>([] { return new PrometheusSample; });
  return *p;
}

}  // namespace

// Column order must match WriteBlock's write order; a count of 2 gives 7 columns: time, metric_id,
// target_id, team_id, app_label_value_id_1, app_label_value_id_2, value.
std::vector<ckdb::ColumnPtr> PrometheusSampleMini::Columns(int appLabelColumnCount) {
  std::vector<ckdb::ColumnPtr> c = {
      ckdb::NewColumnWithGroupBy("time", ColumnType::DateTime),
      ckdb::NewColumn("metric_id", ColumnType::UInt32)->SetComment("encoded ID of the metric name"),
      ckdb::NewColumn("target_id", ColumnType::UInt32)->SetComment("the encoded ID of the target"),
      ckdb::NewColumn("team_id", ColumnType::UInt16)->SetComment("the team ID"),
  };
  // Numbering starts at 1; a count of 0 or less adds no label columns.
  for (int k = 1; k <= appLabelColumnCount; ++k) {
    c.push_back(ckdb::NewColumn(fmt::format("app_label_value_id_{}", k), ColumnType::UInt32));
  }
  c.push_back(ckdb::NewColumn("value", ColumnType::Float64));
  return c;
}

std::shared_ptr<ckdb::Table> PrometheusSampleMini::GenCKTable(const std::string& cluster,
                                                              const std::string& storagePolicy,
                                                              const std::string& ckdbType, int64_t ttl,
                                                              const ckdb::ColdStorage* coldStorage,
                                                              int appLabelColumnCount) const {
  auto t = std::make_shared<ckdb::Table>();
  t->Version = "v6.6.3.0";
  t->Database = "prometheus";
  t->DBType = ckdbType;
  t->LocalName = "samples_local";
  t->GlobalName = "samples";
  t->Columns = Columns(appLabelColumnCount);
  t->TimeKey = "time";
  t->TTL = ttl;
  // A null pointer leaves the table's default cold-storage setting.
  if (coldStorage) t->ColdStorage = *coldStorage;
  t->PartitionFunc = DefaultPartition;
  t->Engine = ckdb::EngineType::MergeTree;
  t->Cluster = cluster;
  t->StoragePolicy = storagePolicy;
  // The first PrimaryKeyCount (3) order keys also form the primary key, so both keys are
  // metric_id, time, target_id.
  t->OrderKeys = {"metric_id", "time", "target_id"};
  t->PrimaryKeyCount = 3;
  return t;
}

ckdb::BatchResult PrometheusSampleMini::WriteBlock(ckdb::Block& block) const {
  // Element 0 of the id list is never written, so a list of 4 ids means 3 columns, and an empty
  // list means 0.
  return WriteBlock(block, AppLabelLen() > 0 ? AppLabelLen() - 1 : 0);
}

ckdb::BatchResult PrometheusSampleMini::WriteBlock(ckdb::Block& block, int appLabelColumnCount) const {
  const int ids = AppLabelLen() > 0 ? AppLabelLen() - 1 : 0;
  if (ids > appLabelColumnCount) {
    // Checked before anything is written: a row never leaves misaligned.
    return std::unexpected(fmt::format("prometheus sample has {} app label value ids, table has {} columns", ids,
                                       appLabelColumnCount));
  }
  block.WriteDateTime(Timestamp);
  // Written in the same order as Columns declares them.
  block.Write(MetricID, TargetID, TeamID);
  for (int k = 1; k <= appLabelColumnCount; ++k) {
    // Element k fills column k, and columns past the ids get 0: 2 ids in a table of 4 columns
    // write id1, id2, 0, 0.
    block.Write(k <= ids ? AppLabelValueIDs[static_cast<size_t>(k)] : uint32_t{0});
  }
  block.Write(Value);
  return {};
}

void PrometheusSampleMini::GenerateNewFlowTags(flow_tag::FlowTagCache& cache, std::string_view metricName,
                                               const TimeSeries& series, std::span<const Label> extraLabels,
                                               std::span<const uint32_t> tsLabelNameIDs,
                                               std::span<const uint32_t> tsLabelValueIDs) const {
  // Hands the cache's reusable info buffer, output lists, timeout and both key maps to the shared
  // template.
  detail::generateNewFlowTags(*this, cache.FlowTagInfoBuffer, cache.Fields, cache.FieldValues, cache.CacheFlushTimeout,
                              cache.PrometheusFieldCache, cache.PrometheusFieldValueCache, metricName, series.GetLabels(),
                              extraLabels, tsLabelNameIDs, tsLabelValueIDs);
}

namespace detail {

void warnShortIDs(std::string_view metricName, size_t names, size_t values) {
  logger().warn("metric {}: {} label name ids and {} label value ids, fewer than its labels", metricName, names,
                values);
}

}  // namespace detail

// clear on the id list keeps its capacity for the next use of the pooled record.
void PrometheusSampleMini::clear() {
  Timestamp = 0;
  VtapId = 0;
  MetricID = 0;
  TargetID = 0;
  OrgId = 0;
  TeamID = 0;
  AppLabelValueIDs.clear();
  Value = 0;
}

void PrometheusSampleMini::Release() { ReleasePrometheusSampleMini(this); }

std::vector<ckdb::ColumnPtr> PrometheusSample::Columns(int appLabelColumnCount) {
  // The same sample columns with the universal tag columns added, so both tables share the leading
  // layout.
  return flow_metrics::GenUniversalTagColumns(PrometheusSampleMini::Columns(appLabelColumnCount));
}

std::shared_ptr<ckdb::Table> PrometheusSample::GenCKTable(const std::string& cluster, const std::string& storagePolicy,
                                                          const std::string& ckdbType, int64_t ttl,
                                                          const ckdb::ColdStorage* coldStorage,
                                                          int appLabelColumnCount) const {
  auto t = PrometheusSampleMini::GenCKTable(cluster, storagePolicy, ckdbType, ttl, coldStorage, appLabelColumnCount);
  // Only the column list differs from the mini table; name, keys, TTL and partitioning are shared.
  t->Columns = Columns(appLabelColumnCount);
  return t;
}

ckdb::BatchResult PrometheusSample::WriteBlock(ckdb::Block& block) const {
  return WriteBlock(block, AppLabelLen() > 0 ? AppLabelLen() - 1 : 0);
}

ckdb::BatchResult PrometheusSample::WriteBlock(ckdb::Block& block, int appLabelColumnCount) const {
  // A failing mini part returns before the universal tag is written, so no partial row follows a
  // rejected one.
  if (auto r = PrometheusSampleMini::WriteBlock(block, appLabelColumnCount); !r) return r;
  UniversalTag.WriteBlock(block);
  return {};
}

void PrometheusSample::Release() { ReleasePrometheusSample(this); }

PrometheusSampleMini* AcquirePrometheusSampleMini() { return miniPool().Get(); }

void ReleasePrometheusSampleMini(PrometheusSampleMini* s) {
  // A null pointer is ignored.
  if (s == nullptr) return;
  s->PrometheusSampleMini::clear();
  miniPool().Put(s);
}

PrometheusSample* AcquirePrometheusSample() { return samplePool().Get(); }

void ReleasePrometheusSample(PrometheusSample* s) {
  if (s == nullptr) return;
  // The qualified call clears only the sample fields; the universal tag is reset on the next line.
  static_cast<PrometheusSampleMini*>(s)->PrometheusSampleMini::clear();
  // Resetting to a default-built tag means a reused record carries no tags from its previous row.
  s->UniversalTag = flow_metrics::UniversalTag{};
  samplePool().Put(s);
}

}  // namespace ombrix::prometheus::dbwriter
