// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterGenesisCommand() {
  return std::make_unique<Command>("genesis", "genesis operation commands");
}

}  // namespace ombrix::ctl
