// Registration functions of the command groups, in the root's order.
#pragma once

#include <memory>

#include "base/command/command.h"

namespace ombrix::ctl {

using command::Command;

// Each function builds one command group and hands it back owned; the caller attaches the groups
// to the root in this order.
std::unique_ptr<Command> RegisterAgentCommand();
std::unique_ptr<Command> RegisterAgentUpgradeCommand();
std::unique_ptr<Command> RegisterAgentGroupCommand();
std::unique_ptr<Command> RegisterAgentGroupConfigCommand();
std::unique_ptr<Command> RegisterDomainCommand();
std::unique_ptr<Command> RegisterSubDomainCommand();
std::unique_ptr<Command> RegisterGenesisCommand();
std::unique_ptr<Command> RegisterCloudCommand();
std::unique_ptr<Command> RegisterRecorderCommand();
// Builds the halcyra.check group: its persistent flags, and one leaf per entry of the leaf table
// in halcyra_check.cpp.
std::unique_ptr<Command> RegisterHalcyraCommand();
std::unique_ptr<Command> RegisterVPCCommend();
std::unique_ptr<Command> RegisterServerCommand();
// The returned pointer is never shared, so the root becomes the group's only owner.
std::unique_ptr<Command> RegisterRepoCommand();
std::unique_ptr<Command> RegisterPluginCommand();
std::unique_ptr<Command> RegisterPrometheusCommand();
std::unique_ptr<Command> RegisterPromQLCommand();
std::unique_ptr<Command> RegisterPcapPolicyCommand();

}  // namespace ombrix::ctl
