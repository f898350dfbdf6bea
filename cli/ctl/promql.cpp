// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterPromQLCommand() {
  return std::make_unique<Command>("promql", "promql operation commands");
}

}  // namespace ombrix::ctl
