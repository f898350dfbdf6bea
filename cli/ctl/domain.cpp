// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterDomainCommand() {
  return std::make_unique<Command>("domain", "domain operation commands");
}

}  // namespace ombrix::ctl
