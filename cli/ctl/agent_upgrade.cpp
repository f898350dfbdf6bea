// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterAgentUpgradeCommand() {
  return std::make_unique<Command>("agent-upgrade", "agent upgrade operation commands");
}

}  // namespace ombrix::ctl
