// prometheus: the controller's Prometheus caches and cleaner.
//
// Interface
//   GoValueText   a JSON value in the notation the clear leaf prints its
//                 reply in: objects as "map[k:v ...]" with sorted keys,
//                 arrays as "[a b]", texts unquoted, numbers as received,
//                 null as "<nil>".
// The group itself is RegisterPrometheusCommand (groups.h).
#pragma once

#include <string>

#include "base/json/document.h"

namespace ombrix::ctl {

std::string GoValueText(json::Node v);

}  // namespace ombrix::ctl
