// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterRepoCommand() {
  return std::make_unique<Command>("repo", "repo operation commands");
}

}  // namespace ombrix::ctl
