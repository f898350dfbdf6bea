// The package's start-up state: its logger "flow_metrics", its object pools
// and its meter name maps, all made together on first use, in that order.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "server/libs/pool/pool.h"

namespace spdlog {
class logger;
}

namespace ombrix::flow_metrics {

class Tag;
struct Field;
class MiniTag;
struct MiniField;
class CustomTag;
class FlowMeter;
class UsageMeter;
class AppMeter;

spdlog::logger& Logger();

pool::LockFreePool<CustomTag>& CustomTagPool();
pool::LockFreePool<FlowMeter>& FlowMeterPool();
pool::LockFreePool<UsageMeter>& UsageMeterPool();
pool::LockFreePool<AppMeter>& AppMeterPool();
pool::LockFreePool<Field>& FieldPool();
pool::LockFreePool<Tag>& TagPool();
pool::LockFreePool<MiniField>& MiniFieldPool();
pool::LockFreePool<MiniTag>& MiniTagPool();

// Meter and measurement names to their ids, built once; read-only after.
const std::map<std::string, uint8_t>& MeterNamesToID();
const std::map<std::string, uint8_t>& MeasurementNamesToID();

}  // namespace ombrix::flow_metrics
