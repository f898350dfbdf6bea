// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterCloudCommand() {
  return std::make_unique<Command>("cloud", "cloud operation commands");
}

}  // namespace ombrix::ctl
