// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterAgentCommand() {
  return std::make_unique<Command>("agent", "agent operation commands");
}

}  // namespace ombrix::ctl
