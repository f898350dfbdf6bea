/*
 * Builds a FlowTagCache in which both FlowTagInfo maps and both Prometheus maps get the same
 * capacity, the Prometheus ones named by kind and id, and the row vectors start with room for 64.
 */
#include "server/ingester/flow_tag/flow_tag_cache.h"

namespace ombrix::flow_tag {

FlowTagCache::FlowTagCache(int id, int capacity, uint32_t flushTimeout)
    : Id(id),
      FieldCache(capacity),
      FieldValueCache(capacity),
      CacheFlushTimeout(flushTimeout),
      PrometheusFieldCache("prometheus-field-" + std::to_string(id), capacity, capacity),
      PrometheusFieldValueCache("prometheus-field-value-" + std::to_string(id), capacity, capacity) {
  Fields.reserve(64);
  FieldValues.reserve(64);
}

}  // namespace ombrix::flow_tag
