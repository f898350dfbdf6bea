// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterAgentGroupConfigCommand() {
  return std::make_unique<Command>("agent-group-config", "agent group config operation commands");
}

}  // namespace ombrix::ctl
