// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterAgentGroupCommand() {
  return std::make_unique<Command>("agent-group", "agent group operation commands");
}

}  // namespace ombrix::ctl
