// agent-upgrade: the agents waiting for an upgrade, and the image one agent
// is to upgrade to, sent to every controller that must know it.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "base/json/write.h"
#include "cli/ctl/common/printutil/printutil.h"
#include "cli/ctl/common/table/table.h"
#include "cli/ctl/groups.h"

namespace ombrix::ctl {
namespace {

using command::Args;
using command::Err;
using command::Out;
using command::Status;
using common::Node;
using common::Value;

// Printed as usage whenever the argument count is not one or the image name is empty.
constexpr std::string_view kExample =
    "ombrix-ctl agent-upgrade list\n"
    "ombrix-ctl agent-upgrade agent-name --image-name=ombrix-agent\n";

// Where the invalid-image message points the operator.
constexpr std::string_view kUpgradeDoc = "https://docs.ombrix.io/agent/upgrade";

// Uses the address from GetServerInfo directly rather than APIURL. Only agents with a non-empty
// EXPECTED_REVISION are shown. REVISION joins two fields with "-": for example, "6.5" and "abc"
// give "6.5-abc".
Status listAgentUpgrade(Command& cmd, const Args&) {
  common::Server server = common::GetServerInfo(cmd);
  auto r = common::CURLPerform("GET", common::ServerURL(server.IP, server.Port) + "/v1/vtaps/",
                               nullptr, "", common::LeafOptions(cmd));
  if (!r.ok()) {
    Out(*r.error + "\n");
    return Status::failed;
  }
  table::Table t;
  t.SetHeader({"NAME", "REVISION", "EXPECTED_REVISION", "UPGRADE_PACKAGE"});
  for (Node a : r.reply.Get("DATA").Items()) {
    std::string expected(a.Get("EXPECTED_REVISION").AsString());
    if (expected.empty()) continue;
    t.Append({a.Get("NAME").AsString(),
              std::string(a.Get("REVISION").AsString()) + "-" + std::string(a.Get("COMPLETE_REVISION").AsString()), expected,
              a.Get("UPGRADE_PACKAGE").AsString()});
  }
  t.Render();
  return Status::ok;
}

// Target hosts in the order first met, each once.
struct Targets {
  // Hosts that get the PATCH, each once, in first-seen order.
  std::vector<std::string> hosts;
  // Hosts from replies that are no IP literal; they get no request.
  std::vector<std::string> invalid;

  void Add(const std::string& host, bool fromReply) {
    auto& into = fromReply && !common::IsIPLiteral(host) ? invalid : hosts;
    if (std::find(into.begin(), into.end(), host) == into.end()) into.push_back(host);
  }
};

// The upgrade goes to the configured server, to each listed controller with NODE_TYPE 1 and a
// non-empty IP, and to the agent's own controller, all at the configured port. A failure on one
// host does not stop the others, but it makes the command fail.
Status upgadeAgent(Command& cmd, const Args& args, const std::string& imageName) {
  // dispatch only calls this with exactly one argument.
  const std::string& name = args[0];
  common::Server server = common::GetServerInfo(cmd);
  auto opts = common::LeafOptions(cmd);

  std::string controllersURL = common::ServerURL(server.IP, server.Port) + "/v1/controllers/";
  auto controllers = common::CURLPerform("GET", controllersURL, nullptr, "", opts);
  if (!controllers.ok()) {
    Err(*controllers.error + "\n");
    return Status::failed;
  }
  Node servers = controllers.reply.Get("DATA");
  // An empty controller list fails before the agent is even looked up.
  if (servers.Len() == 0) {
    Out(fmt::format("get server info failed, url: {}\n", controllersURL));
    return Status::failed;
  }
  Targets targets;
  targets.Add(server.IP, false);
  for (Node c : servers.Items()) {
    std::string ip(c.Get("IP").AsString());
    if (c.Get("NODE_TYPE").AsInt() == 1 && !ip.empty()) targets.Add(ip, true);
  }

  std::string agentURL = common::ServerURL(server.IP, server.Port) +
                         "/v1/vtaps/?name=" + common::QueryEscape(name);
  auto agents = common::CURLPerform("GET", agentURL, nullptr, "", opts);
  if (!agents.ok()) {
    Err(*agents.error + "\n");
    return Status::failed;
  }
  // Only the first result of the name query is used. A missing LCUUID or CONTROLLER_IP is reported
  // as a lookup failure with the URL.
  Node agent = agents.reply.Get("DATA").At(0);
  std::string lcuuid(agent.Get("LCUUID").AsString());
  std::string controllerIP(agent.Get("CONTROLLER_IP").AsString());
  if (lcuuid.empty() || controllerIP.empty()) {
    Out(fmt::format("get agent({}) info failed, url: {}\n", name, agentURL));
    return Status::failed;
  }
  targets.Add(controllerIP, true);

  auto failedLine = [&](const std::string& host, const std::string& response) {
    Out(fmt::format("upgrade agent {} server {} failed, response: {}\n", name, host, response));
  };
  bool failed = false;
  // Hosts rejected as non-IP are reported with an empty JSON response and count toward failure,
  // but the valid hosts are still sent the PATCH.
  for (const std::string& host : targets.invalid) {
    Err(fmt::format("controller address ({}) in the reply is not an ip address\n", host));
    failedLine(host, "{}");
    failed = true;
  }

  // The body and path are built once and reused for every host.
  Value body = Value::Object();
  body.Set("image_name", Value(imageName));
  std::string path = "/v1/upgrade/vtap/" + common::PathEscape(lcuuid) + "/";
  for (const std::string& host : targets.hosts) {
    auto r = common::CURLPerform("PATCH", common::ServerURL(host, server.Port) + path, &body, "",
                                 opts);
    if (!r.ok()) {
      Err(*r.error + "\n");
      // A reply, when present, is written in member order so the failure line shows the
      // controller's fields as received. Without one, "{}" is shown.
      failedLine(host, r.hasReply ? json::Write(r.reply, {.order = json::KeyOrder::member})
                                  : std::string("{}"));
      failed = true;
      continue;
    }
    Out(fmt::format("set agent {} upgrate image({}) to server({}) success\n", name, imageName,
                    host));
  }
  return failed ? Status::failed : Status::ok;
}

// Exactly one positional word is taken. The word "list" selects the listing; any other word is
// treated as an agent name and needs --image-name.
Status dispatch(Command& cmd, const Args& args) {
  if (args.size() != 1) {
    Out(std::string(kExample) + "\n");
    return Status::failed;
  }
  if (args[0] == "list") return listAgentUpgrade(cmd, args);
  std::string imageName = cmd.GetString("image-name");
  if (imageName.empty()) {
    Out(std::string(kExample) + "\n");
    return Status::failed;
  }
  // A value starting with "/" is rejected, and the user is pointed to repo agent list for image
  // names.
  if (imageName.starts_with("/")) {
    printutil::ErrorfWithColor(
        "invalid image name({}), please use command `ombrix-ctl repo agent list` to get image "
        "name\nreference doc: {}",
        imageName, kUpgradeDoc);
    return Status::failed;
  }
  return upgadeAgent(cmd, args, imageName);
}

}  // namespace

// A single command rather than a group: dispatch handles both listing and upgrading, and -I is the
// short form of image-name.
std::unique_ptr<Command> RegisterAgentUpgradeCommand() {
  auto cmd = command::NewCommand("agent-upgrade", "agent upgrade operation commands",
                                 std::string(kExample), dispatch);
  cmd->Flags().String("image-name", 'I', "", "");
  return cmd;
}

}  // namespace ombrix::ctl
