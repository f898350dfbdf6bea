// agent-group: list, create and delete the controller's agent groups.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "base/json/write.h"
#include "cli/ctl/common/table/table.h"
#include "cli/ctl/common/yaml.h"
#include "cli/ctl/groups.h"

namespace ombrix::ctl {
namespace {

using command::Args;
using command::Err;
using command::Out;
using command::Status;
using common::Node;
using common::Value;

// Every request in this file starts from this collection URL. Its trailing slash lets
// deleteAgentGroup append an escaped LCUUID and one more slash directly.
std::string groupsURL(Command& cmd) {
  return common::APIURL(cmd, "/v1/vtap-groups/");
}

// The name is query-escaped, so a name holding "&" or spaces stays a single parameter value
// instead of splitting the query string.
std::string byNameURL(Command& cmd, std::string_view name) {
  return groupsURL(cmd) + "?name=" + common::QueryEscape(name);
}

// Common error exit. The text goes to the error stream with a newline added, and the command
// reports failure, so callers can write return failed(...).
Status failed(const std::string& text) {
  Err(text + "\n");
  return Status::failed;
}

// An empty first argument counts as no argument and lists every group. With output "yaml", the
// reply's DATA is printed as received. Any other value, including the empty default, gives a
// NAME/ID table whose ID column is the SHORT_UUID field.
Status listAgentGroup(Command& cmd, const Args& args, const std::string& output) {
  std::string url = groupsURL(cmd);
  if (!args.empty() && !args[0].empty()) url = byNameURL(cmd, args[0]);
  auto r = common::CURLPerform("GET", url, nullptr, "", common::LeafOptions(cmd));
  if (!r.ok()) return failed(*r.error);

  Node data = r.reply.Get("DATA");
  if (output == "yaml") {
    common::PrintDataYAML(data);
    return Status::ok;
  }
  table::Table t;
  t.SetHeader({"NAME", "ID"});
  for (Node g : data.Items()) {
    t.Append({g.Get("NAME").AsString(), g.Get("SHORT_UUID").AsString()});
  }
  t.Render();
  return Status::ok;
}

// Only the presence of a name is checked here. An absent id flag is sent as an empty group_id
// string. The POST reply is not read, so success prints nothing.
Status createAgentGroup(Command& cmd, const Args& args, const std::string& id) {
  if (args.empty()) return failed(fmt::format("must specify name.\nExample: {}", cmd.example));
  // The form of the id is the controller's to judge.
  Value body = Value::Object();
  body.Set("name", args[0]);
  body.Set("group_id", id);
  auto r = common::CURLPerform("POST", groupsURL(cmd), &body, "", common::LeafOptions(cmd));
  if (!r.ok()) return failed(*r.error);
  return Status::ok;
}

// Deletion goes by the controller's LCUUID, not by name, so it takes two requests: a GET filtered
// by name, then a DELETE on the LCUUID's path. Arguments after the first are ignored.
Status deleteAgentGroup(Command& cmd, const Args& args) {
  if (args.empty()) return failed(fmt::format("must specify name.\nExample: {}", cmd.example));
  auto found = common::CURLPerform("GET", byNameURL(cmd, args[0]), nullptr, "", common::LeafOptions(cmd));
  if (!found.ok()) return failed(*found.error);
  // The lookup has three outcomes: an error text, no match (reported below as "not exist"), or an
  // LCUUID string used to build the DELETE URL.
  auto lcuuid = common::FoundLCUUID(found.reply.Get("DATA"), "agent-group", args[0]);
  if (!lcuuid) return failed(lcuuid.error());
  if (!*lcuuid) return failed(fmt::format("agent-group ({}) not exist", args[0]));

  // For an LCUUID abc, the URL ends in /v1/vtap-groups/abc/, built on the collection URL's
  // trailing slash.
  std::string url = groupsURL(cmd) + common::PathEscape(**lcuuid) + "/";
  auto r = common::CURLPerform("DELETE", url, nullptr, "", common::LeafOptions(cmd));
  if (!r.ok()) return failed(*r.error);
  return Status::ok;
}

}  // namespace

// Builds the agent-group tree: one group holding list, create and delete. Each action is a lambda
// that reads its flags from the Command and forwards them to the helpers above. The caller takes
// ownership of the returned group.
std::unique_ptr<Command> RegisterAgentGroupCommand() {
  auto group = command::NewGroup("agent-group", "agent-group operation commands",
                                 "please run with 'list | create | delete'.\n");

  auto list = command::NewCommand("list [name]", "list agent-group info",
                                  "ombrix-ctl agent-group list ombrix-agent-group");
  // The output flag is only ever compared with "yaml"; any other value falls back to the table.
  list->Flags().String("output", 'o', "", "output format");
  list->action = [](Command& cmd, const Args& args) {
    return listAgentGroup(cmd, args, cmd.GetString("output"));
  };
  group->AddCommand(std::move(list));

  auto create = command::NewCommand("create <name>", "create agent-group",
                                    "ombrix-ctl agent-group create ombrix-agent-group");
  create->Flags().String("id", 0, "",
                         "id must start with 'g-' prefix and have a length of 10 numbers and "
                         "letters, such as g-7Kq2mXzP4B");
  create->action = [](Command& cmd, const Args& args) {
    return createAgentGroup(cmd, args, cmd.GetString("id"));
  };
  group->AddCommand(std::move(create));

  auto del = command::NewCommand("delete [name]", "delete agent-group",
                                 "ombrix-ctl agent-group delete ombrix-agent-group");
  // With no name, delete fails with the example text, as create does.
  del->action = [](Command& cmd, const Args& args) { return deleteAgentGroup(cmd, args); };
  group->AddCommand(std::move(del));
  return group;
}

}  // namespace ombrix::ctl
