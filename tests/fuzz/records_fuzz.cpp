// The generated records of every family that reads outside bytes (common,
// pelorin, controller, stats, flow_log, metric): the first byte picks the
// record, the rest is its wire form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "message/common/common.pb.h"
#include "message/controller/controller.pb.h"
#include "message/pelorin/pelorin.pb.h"
#include "server/libs/datatype/pb/flow_log.pb.h"
#include "server/libs/flow-metrics/pb/metric.pb.h"
#include "server/libs/stats/pb/stats.pb.h"
#include "tests/fuzz/record_check.h"

using ombrix::fuzz::CheckRecord;

// Fuzz entry point. The first byte selects one of 23 record types, and the remaining bytes are
// passed to CheckRecord as that record's encoding. It returns 0 for every input, as libFuzzer
// requires.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte. Without this return, data[0] would be read past the end
  // and size - 1 would wrap around.
  if (size == 0) return 0;
  // The view starts just after the selector byte. A one-byte input therefore gives an empty view,
  // so each record type is also tried on the empty encoding.
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  namespace pl = ombrix::pelorin;
  namespace ct = ombrix::controller;
  namespace fl = ombrix::datatype::pb;
  namespace fm = ombrix::flow_metrics::pb;
  // The remainder picks the case. For example, byte 47 gives 47 % 23 = 1, which is SyncRequest.
  // Since 255 = 23 * 11 + 2, cases 0 to 2 each get 12 of the 256 byte values and the others get
  // 11.
  switch (data[0] % 23) {
    case 0: CheckRecord<ombrix::common::KubernetesAPIInfo>(rest); break;
    case 1: CheckRecord<pl::SyncRequest>(rest); break;
    case 2: CheckRecord<pl::SyncResponse>(rest); break;
    case 3: CheckRecord<pl::Config>(rest); break;
    case 4: CheckRecord<pl::PlatformData>(rest); break;
    case 5: CheckRecord<pl::FlowAcls>(rest); break;
    case 6: CheckRecord<pl::Groups>(rest); break;
    case 7: CheckRecord<pl::GPIDSyncResponse>(rest); break;
    case 8: CheckRecord<pl::PluginResponse>(rest); break;
    case 9: CheckRecord<ct::GenesisSharingSyncResponse>(rest); break;
    case 10: CheckRecord<ct::GenesisSharingK8SResponse>(rest); break;
    case 11: CheckRecord<ct::SyncPrometheusResponse>(rest); break;
    case 12: CheckRecord<ct::PrometheusCacheResponse>(rest); break;
    case 13: CheckRecord<ct::GetResourceIDResponse>(rest); break;
    case 14: CheckRecord<ombrix::stats::pb::Stats>(rest); break;
    case 15: CheckRecord<fl::TaggedFlow>(rest); break;
    case 16: CheckRecord<fl::AppProtoLogsData>(rest); break;
    case 17: CheckRecord<fl::L7PerfStats>(rest); break;
    case 18: CheckRecord<pl::RemoteExecResponse>(rest); break;
    case 19: CheckRecord<pl::GPIDGlobalData>(rest); break;
    case 20: CheckRecord<fm::Document>(rest); break;
    case 21: CheckRecord<fm::Profile>(rest); break;
    // Only remainder 22 reaches this line, from bytes 22, 45, … 252. That is 11 byte values, the
    // same share as cases 3 to 21.
    default: CheckRecord<fm::PrometheusMetric>(rest); break;
  }
  return 0;
}
