// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterRecorderCommand() {
  return std::make_unique<Command>("recorder", "recorder operation commands");
}

}  // namespace ombrix::ctl
