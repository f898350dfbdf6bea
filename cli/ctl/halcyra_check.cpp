// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterHalcyraCommand() {
  return std::make_unique<Command>("halcyra.check", "pull grpc data from ombrix-server");
}

}  // namespace ombrix::ctl
