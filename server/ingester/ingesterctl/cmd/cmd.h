// The "ingester" command group and the completion script of the whole tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/command/command.h"

namespace ombrix::ingesterctl {

// Where the bash completion script is written on every run.
inline constexpr const char* kCompletionPath = "/usr/share/bash-completion/completions/ombrix-ctl";
// The ingester's debug port.
inline constexpr int kDebugPort = 39527;

// Reads --ip and --org-id as the early parse left them, points the debug
// client at --ip and port 39527, adds the "ingester" group to `root` and
// writes the completion script of the whole tree (failures ignored
// silently).
void RegisterIngesterCommand(command::Command& root);

// What "tc" prints for one argument (its whole output).
std::string ConvertTime(std::string_view arg);

}  // namespace ombrix::ingesterctl
