/*
 * Keeps the package's shared state in one heap object made on the first call of any accessor: the
 * named logger, one lock-free pool per pooled record type, and the two name-to-id maps. Each
 * accessor returns a reference into that object.
 */
#include "server/libs/flow-metrics/package.h"

#include "server/libs/flow-metrics/app_meter.h"
#include "server/libs/flow-metrics/basic_meter.h"
#include "server/libs/flow-metrics/custom_tag.h"
#include "server/libs/flow-metrics/mini_tag.h"
#include "server/libs/flow-metrics/tag.h"
#include "server/libs/utils/logger.h"

namespace ombrix::flow_metrics {

namespace {

template <class T>
pool::LockFreePool<T>* newPool() {
  // Each pool makes a fresh default-constructed record whenever it has none to give back.
  return new pool::LockFreePool<T>([] { return new T(); });
}

// Made once, on first use of any of them, in the package's start-up order;
// never destroyed, so records may come back at any time.
struct Package {
  std::shared_ptr<spdlog::logger> logger = utils::NamedLogger("flow_metrics");
  pool::LockFreePool<CustomTag>* customTags = newPool<CustomTag>();
  pool::LockFreePool<FlowMeter>* flowMeters = newPool<FlowMeter>();
  pool::LockFreePool<UsageMeter>* usageMeters = newPool<UsageMeter>();
  pool::LockFreePool<AppMeter>* appMeters = newPool<AppMeter>();
  pool::LockFreePool<Field>* fields = newPool<Field>();
  pool::LockFreePool<Tag>* tags = newPool<Tag>();
  pool::LockFreePool<MiniField>* miniFields = newPool<MiniField>();
  pool::LockFreePool<MiniTag>* miniTags = newPool<MiniTag>();
  // Filled by a lambda called in place, so the member is set up in one expression, after the pools
  // in member order.
  std::map<std::string, uint8_t> meterNamesToID = [] {
    std::map<std::string, uint8_t> m;
    // Ascending ids: a later id takes over a name it shares with an earlier one.
    for (uint8_t id = 0; id < MAX_APP_ID; ++id) m[std::string(MeterVTAPNames[id])] = id;
    return m;
  }();
  // Only the MAIN measurement has a name-to-id entry.
  std::map<std::string, uint8_t> measurementNamesToID = {{std::string(MeasurementNames[MAIN]), MAIN}};
};

Package& pkg() {
  // Function-local static initialisation is thread-safe in C++, so concurrent first calls build
  // only one Package.
  static Package* p = new Package;
  return *p;
}

}  // namespace

spdlog::logger& Logger() { return *pkg().logger; }
pool::LockFreePool<CustomTag>& CustomTagPool() { return *pkg().customTags; }
pool::LockFreePool<FlowMeter>& FlowMeterPool() { return *pkg().flowMeters; }
pool::LockFreePool<UsageMeter>& UsageMeterPool() { return *pkg().usageMeters; }
pool::LockFreePool<AppMeter>& AppMeterPool() { return *pkg().appMeters; }
const std::map<std::string, uint8_t>& MeterNamesToID() { return pkg().meterNamesToID; }
const std::map<std::string, uint8_t>& MeasurementNamesToID() { return pkg().measurementNamesToID; }
pool::LockFreePool<MiniField>& MiniFieldPool() { return *pkg().miniFields; }
pool::LockFreePool<MiniTag>& MiniTagPool() { return *pkg().miniTags; }
pool::LockFreePool<Field>& FieldPool() { return *pkg().fields; }
pool::LockFreePool<Tag>& TagPool() { return *pkg().tags; }

}  // namespace ombrix::flow_metrics
