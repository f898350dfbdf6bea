// FlowTagCache: the memory of which custom fields and values were announced
// and when, and the rows of the last flow-tag generation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/ingester/flow_tag/flow_tag.h"
#include "server/libs/hmap/lru/u128_lru.h"
#include "server/libs/lru/lru.h"

namespace ombrix::flow_tag {

struct FlowTagCache {
  // Maps of `capacity` entries each; an announced label stays announced
  // for `flushTimeout` seconds.
  FlowTagCache(int id, int capacity, uint32_t flushTimeout);
  FlowTagCache(const FlowTagCache&) = delete;
  FlowTagCache& operator=(const FlowTagCache&) = delete;

  int Id;
  lru::Cache<FlowTagInfo, uint32_t, FlowTagInfoHash> FieldCache;
  lru::Cache<FlowTagInfo, uint32_t, FlowTagInfoHash> FieldValueCache;
  uint32_t CacheFlushTimeout;
  // (metric id, label-name id, organisation, team) -> last announcement.
  lru::U128LRU<uint32_t> PrometheusFieldCache;
  // (metric id, label-name id, label-value id, organisation, team) -> last announcement.
  lru::U128LRU<uint32_t> PrometheusFieldValueCache;
  FlowTagInfo FlowTagInfoBuffer;
  // Rows of the last call; each has count 1 and belongs to the caller, who
  // takes and releases it before the next call.
  std::vector<FlowTag*> Fields;
  std::vector<FlowTag*> FieldValues;
};

}  // namespace ombrix::flow_tag
