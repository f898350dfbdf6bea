// agent-group-config: the YAML configurations the controller keeps per agent
// group. The texts travel unchanged between the user's file and the
// controller; only the group identifier is read out of them.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "base/json/write.h"
#include "cli/ctl/common/printutil/printutil.h"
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

// Base of every configuration endpoint here. The subpaths example/, filter/ and advanced/, or an
// LCUUID, are appended after its trailing slash.
std::string configURL(Command& cmd) {
  return common::APIURL(cmd, "/v1/vtap-group-configuration/");
}

// Same error exit as in the other commands: the text plus a newline goes to the error stream, and
// the status is failed.
Status failed(const std::string& text) {
  Err(text + "\n");
  return Status::failed;
}

// The example endpoint's DATA is read as one string and printed verbatim with a single newline
// added. Arguments are not used.
Status exampleAgentGroupConfig(Command& cmd) {
  auto r = common::CURLPerform("GET", configURL(cmd) + "example/", nullptr, "", common::LeafOptions(cmd));
  if (!r.ok()) return failed(*r.error);
  Out(std::string(r.reply.Get("DATA").AsString()) + "\n");
  return Status::ok;
}

// There are three paths, chosen by output format and argument. With yaml and an ID, filter/
// returns that group's configuration text. With yaml and no ID, advanced/ returns a list of texts.
// Without yaml, the full list is fetched and filtered here by exact VTAP_GROUP_ID match, so an
// unknown ID yields a header-only table rather than an error.
Status listAgentGroupConfig(Command& cmd, const Args& args, const std::string& output) {
  std::string id = args.empty() ? "" : args[0];
  if (output == "yaml") {
    if (!id.empty()) {
      std::string url = configURL(cmd) + "filter/?vtap_group_id=" + common::QueryEscape(id);
      auto r = common::CURLPerform("GET", url, nullptr, "", common::LeafOptions(cmd));
      if (!r.ok()) return failed(*r.error);
      Out(std::string(r.reply.Get("DATA").AsString()) + "\n");
      return Status::ok;
    }
    auto r = common::CURLPerform("GET", configURL(cmd) + "advanced/", nullptr, "", common::LeafOptions(cmd));
    if (!r.ok()) return failed(*r.error);
    std::string out;
    // Each item is one configuration's text. Nothing but the newline is put between two texts.
    for (Node text : r.reply.Get("DATA").Items()) out += std::string(text.AsString()) + "\n";
    Out(out);
    return Status::ok;
  }

  // The table path ignores the output value unless it is "yaml", so any other format string,
  // including the empty default, lands here.
  auto r = common::CURLPerform("GET", configURL(cmd), nullptr, "", common::LeafOptions(cmd));
  if (!r.ok()) return failed(*r.error);
  table::Table t;
  t.SetHeader({"NAME", "AGENT_GROUP_ID"});
  for (Node c : r.reply.Get("DATA").Items()) {
    std::string groupID(c.Get("VTAP_GROUP_ID").AsString());
    if (!id.empty() && groupID != id) continue;
    t.Append({c.Get("VTAP_GROUP_NAME").AsString(), groupID});
  }
  t.Render();
  return Status::ok;
}

// The file's bytes go out as the raw request body, with no JSON body and no parsing here, so only
// the controller checks the YAML.
Status createAgentGroupConfig(Command& cmd, const std::string& filename) {
  auto text = common::ReadFile(filename);
  if (!text) return failed(text.error());
  auto r = common::CURLPerform("POST", configURL(cmd) + "advanced/", nullptr, *text, common::LeafOptions(cmd));
  if (!r.ok()) return failed(*r.error);
  return Status::ok;
}

// The identifier as it goes into the URL: a YAML number or boolean keeps the
// text it was written with.
std::string textForm(const Value& v) {
  // Example: a number written as 1.50 is sent as "1.50", not a reformatted 1.5. Mappings, lists
  // and null fall through to their JSON text.
  switch (v.kind()) {
    case json::Kind::string: return v.AsString();
    case json::Kind::number: return v.NumberTextOf();
    case json::Kind::boolean: return v.AsBool() ? "true" : "false";
    default: return json::Write(v);
  }
}

// The file is parsed only to find the group identifier. The PATCH then sends the original text,
// not the parsed form. The steps run in order: read, parse, find the ID, look up the LCUUID,
// patch.
Status updateAgentGroupConfig(Command& cmd, const std::string& filename) {
  auto text = common::ReadFile(filename);
  if (!text) return failed(text.error());
  auto doc = common::YAMLToJSON(*text);
  if (!doc) return failed(doc.error());
  // An empty document has no keys; anything else must be a mapping.
  if (!doc->IsNull() && !doc->IsObject()) {
    return failed(fmt::format("yaml: {} does not hold a mapping of keys", filename));
  }

  // The older key is still accepted, with a warning whenever it appears.
  if (doc->Has("vtap_group_id")) {
    printutil::WarnWithColor("use agent_group_id instead of vtap_group_id");
  }
  // When both keys are present, agent_group_id takes precedence and vtap_group_id is not read.
  const Value& idValue =
      doc->Has("agent_group_id") ? doc->Get("agent_group_id") : doc->Get("vtap_group_id");
  if (idValue.IsNull()) return failed("must specify agent_group_id");
  std::string id = textForm(idValue);

  // The lookup lists configurations filtered by vtap_group_id. The label "agent-group config" and
  // the ID go into any error text it returns.
  std::string lookup = configURL(cmd) + "?vtap_group_id=" + common::QueryEscape(id);
  auto found = common::CURLPerform("GET", lookup, nullptr, "", common::LeafOptions(cmd));
  if (!found.ok()) return failed(*found.error);
  auto lcuuid = common::FoundLCUUID(found.reply.Get("DATA"), "agent-group config", id);
  if (!lcuuid) return failed(lcuuid.error());
  if (!*lcuuid) return failed(fmt::format("agent-group ({}) not exist", id));

  // The update addresses the configuration by LCUUID under advanced/. Delete, by contrast,
  // addresses it by group ID through filter/.
  std::string url = configURL(cmd) + "advanced/" + common::PathEscape(**lcuuid) + "/";
  auto r = common::CURLPerform("PATCH", url, nullptr, *text, common::LeafOptions(cmd));
  if (!r.ok()) return failed(*r.error);
  return Status::ok;
}

// No lookup is needed here. The filter/ endpoint takes the group ID as a query parameter, so one
// DELETE suffices. Only the first argument is used.
Status deleteAgentGroupConfig(Command& cmd, const Args& args) {
  if (args.empty()) {
    return failed(fmt::format("must specify agent-group ID.\nExample: {}", cmd.example));
  }
  std::string url = configURL(cmd) + "filter/?vtap_group_id=" + common::QueryEscape(args[0]);
  auto r = common::CURLPerform("DELETE", url, nullptr, "", common::LeafOptions(cmd));
  if (!r.ok()) return failed(*r.error);
  return Status::ok;
}

}  // namespace

// Builds the agent-group-config tree with example, list, create, update and delete. Create and
// update mark their filename flag as required, and every action reads its flags through the
// Command it is given.
std::unique_ptr<Command> RegisterAgentGroupConfigCommand() {
  auto group = command::NewGroup("agent-group-config", "agent-group config operation commands",
                                 "please run with 'example | list | create | update | delete'.\n");

  auto example = command::NewCommand("example", "example agent-group config");
  // The example action ignores any arguments.
  example->action = [](Command& cmd, const Args&) { return exampleAgentGroupConfig(cmd); };
  group->AddCommand(std::move(example));

  auto list = command::NewCommand("list [agent-group ID]", "list config",
                                  "ombrix-ctl agent-group-config list g-xxxxxx");
  list->Flags().String("output", 'o', "", "output format");
  list->action = [](Command& cmd, const Args& args) {
    return listAgentGroupConfig(cmd, args, cmd.GetString("output"));
  };
  group->AddCommand(std::move(list));

  auto create = command::NewCommand("create -f <filename>", "create config",
                                    "ombrix-ctl agent-group-config create -f ombrix-config.yaml");
  create->Flags().String("filename", 'f', "", "file to use create agent-group config");
  create->MarkFlagRequired("filename");
  create->action = [](Command& cmd, const Args&) {
    return createAgentGroupConfig(cmd, cmd.GetString("filename"));
  };
  group->AddCommand(std::move(create));

  auto update = command::NewCommand("update -f <filename>", "update agent-group config",
                                    "ombrix-ctl agent-group-config update -f ombrix-config.yaml");
  update->Flags().String("filename", 'f', "", "file to use update agent-group config");
  update->MarkFlagRequired("filename");
  update->action = [](Command& cmd, const Args&) {
    return updateAgentGroupConfig(cmd, cmd.GetString("filename"));
  };
  group->AddCommand(std::move(update));

  auto del = command::NewCommand("delete [agent-group ID]", "delete agent-group config",
                                 "ombrix-ctl agent-group-config delete g-xxxxxx");
  del->action = [](Command& cmd, const Args& args) { return deleteAgentGroupConfig(cmd, args); };
  group->AddCommand(std::move(del));
  return group;
}

}  // namespace ombrix::ctl
