// The ingester's Prometheus decoder as the client carries it: the slow-path
// record with its pool (made at start, filled on first use) and the
// "label" debug command.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/command/command.h"
#include "server/libs/datatype/prompb/prompb.h"
#include "server/libs/receiver/lazy_pool.h"

namespace spdlog {
class logger;
}

namespace ombrix::ingester::prometheus::decoder {

struct SlowItem {
  uint16_t vtapId = 0;
  uint16_t epcId = 0;
  uint16_t podClusterId = 0;
  uint16_t orgId = 0;
  uint16_t teamId = 0;
  // A series handed to the slow path outlives its request: its labels and
  // their texts are copies.
  datatype::prompb::TimeSeries ts;
};

inline constexpr uint16_t PROMETHEUS_LABEL_CMD = 37;
inline constexpr std::array<std::string_view, 7> labelCmds = {"metric", "name", "value", "column",
                                                              "stats",  "test", "explain"};
inline constexpr std::array<std::string_view, 7> cmdHelps = {
    "[filter]", "[filter]", "[filter]", "[filter]", "", "metric=xxx,label1=xxx,label2=xxx",
    "xxx|xxx|xxxx|xxxx|..., means: metric_id|target_id|app_label_value_id_1|app_label_value_id_2|..."};

// 257 values, zero at start.
std::array<uint32_t, 257>& AppLableValueIDsMaxBuffer();
receiver::LazyPool<SlowItem>& SlowItemPool();

// "label": module 37, one operation per entry of labelCmds.
std::unique_ptr<command::Command> RegisterClientPrometheusLabelCommand();

spdlog::logger& Log();
// Start-up: the "prometheus.decoder" logger and the pool's description.
void Init();

}  // namespace ombrix::ingester::prometheus::decoder
