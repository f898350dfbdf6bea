// The "ingester" command group and the completion script of the whole tree.
#pragma once

#include <cstdint>
#include <string>

#include "cli/command/command.h"

namespace ombrix::ingesterctl {

// Where the bash completion script is written on every run.
inline constexpr const char* kCompletionPath = "/usr/share/bash-completion/completions/ombrix-ctl";

// Reads --ip and --org-id as the early parse left them, adds the "ingester"
// group to `root` and writes the completion script of the whole tree
// (failures ignored silently).
void RegisterIngesterCommand(command::Command& root);

// The ingester address and organisation taken at registration.
const std::string& IngesterIP();
uint32_t IngesterOrgID();

}  // namespace ombrix::ingesterctl
