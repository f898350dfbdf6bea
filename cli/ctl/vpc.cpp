// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterVPCCommend() {
  return std::make_unique<Command>("vpc", "vpc operation commands");
}

}  // namespace ombrix::ctl
