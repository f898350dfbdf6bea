// Placeholder: the group's leaves are not built yet.
#include "cli/ctl/groups.h"

namespace ombrix::ctl {

std::unique_ptr<Command> RegisterPcapPolicyCommand() {
  return std::make_unique<Command>("pcap-policy", "pcap policy operation commands");
}

}  // namespace ombrix::ctl
