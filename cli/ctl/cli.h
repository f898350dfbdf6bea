// The root command and the program's run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrix::ctl {

// The start-up of the server-side packages the client carries, in their
// order: server common ("server_common" logger), the database records
// ("db.mysql"), the controller's display tables ("common"). Run once, before
// Execute.
void InitPackages();

// Builds the root command, answers --version with `version`, registers the
// command groups and runs the command line `args` (without the program
// name). Returns the exit status.
int Execute(std::string_view version, const std::vector<std::string>& args);

// The default of --ip: the first address of the interface of the last listed
// IPv4 default route of the main table whose interface has an address, else
// "127.0.0.1". Never fails.
std::string GetDefaultRouteIP();

}  // namespace ombrix::ctl
