// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterPluginCommand() {
  return std::make_unique<Command>("plugin", "plugin operation commands");
}

}  // namespace ombrix::ctl
