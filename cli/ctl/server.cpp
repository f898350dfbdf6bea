// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterServerCommand() {
  return std::make_unique<Command>("server", "server operation commands");
}

}  // namespace ombrix::ctl
