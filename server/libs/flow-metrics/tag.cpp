#include "server/libs/flow-metrics/tag.h"

namespace ombrix::flow_metrics {

std::string_view String(TAPSideEnum side) {
  auto v = static_cast<size_t>(side);
  return v < TAPSideEnumsString.size() ? TAPSideEnumsString[v] : std::string_view();
}

}  // namespace ombrix::flow_metrics
