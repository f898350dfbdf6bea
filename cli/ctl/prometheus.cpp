// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterPrometheusCommand() {
  return std::make_unique<Command>("prometheus", "prometheus operation commands");
}

}  // namespace ombrix::ctl
