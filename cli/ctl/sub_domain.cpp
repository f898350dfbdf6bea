// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterSubDomainCommand() {
  return std::make_unique<Command>("subdomain", "subdomain operation commands");
}

}  // namespace ombrix::ctl
