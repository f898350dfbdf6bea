// vpc: the virtual private clouds ("epcs") the controller knows.
#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/table/table.h"
#include "cli/ctl/common/yaml.h"
#include "cli/ctl/groups.h"

namespace ombrix::ctl {
namespace {

using command::Args;
using command::Status;
using json::Node;
using json::Value;

// A returned value means failure and holds the error text; nullopt means the listing has been
// printed.
std::optional<std::string> listVPC(Command& cmd, const Args& args, const std::string& output) {
  common::Server server = common::GetServerInfo(cmd);
  std::string url = common::ServerURL(server.IP, server.Port) + "/v2/epcs/";
  // A non-empty first argument becomes a name filter, query-escaped before it is appended after
  // "?name="; an empty or absent argument lists every VPC.
  if (!args.empty() && !args[0].empty()) url += "?name=" + common::QueryEscape(args[0]);
  auto res = common::CURLPerform("GET", url, nullptr, "",
                                 common::LeafOptions(cmd));
  if (!res.ok()) return res.error;
  Node data = res.reply["DATA"];
  // "yaml" prints DATA as it came; any other value prints a NAME and LCUUID table.
  if (output == "yaml") {
    common::PrintDataYAML(data);
    return std::nullopt;
  }
  table::Table t;
  t.SetHeader({"NAME", "LCUUID"});
  for (Node v : data.Items()) t.Append({v["NAME"].AsString(), v["LCUUID"].AsString()});
  t.Render();
  return std::nullopt;
}

}  // namespace

// Builds the vpc group with its single list subcommand; the error printing is done here in the
// lambda, because listVPC only returns the text.
std::unique_ptr<Command> RegisterVPCCommend() {
  auto c = command::NewGroup("vpc", "vpc operation commands", "please run with 'list'.\n");
  auto list = command::NewCommand("list", "list vpc info", "ombrix-ctl vpc list -o yaml",
                                  [](Command& cmd, const Args& args) {
                                    if (auto err = listVPC(cmd, args, cmd.GetString("output"))) {
                                      command::Out(*err + "\n");
                                      return Status::failed;
                                    }
                                    return Status::ok;
                                  });
  list->Flags().String("output", 'o', "", "output format");
  c->AddCommand(std::move(list));
  return c;
}

}  // namespace ombrix::ctl
