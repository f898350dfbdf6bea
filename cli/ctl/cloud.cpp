// cloud: the cloud resource data and the cloud task the controller holds for
// one domain (a debugging aid for cloud discovery).
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/const.h"
#include "cli/ctl/groups.h"

namespace ombrix::ctl {
namespace {

using command::Args;
using command::Err;
using command::Out;
using command::Status;
using common::Node;
using common::Value;

// Printed when neither domain selector is given, and used as the info command's example; -r takes
// comma-separated resource types.
constexpr std::string_view kInfoExample =
    "ombrix-ctl cloud info --domain-lcuuid 7c3e9d12-4a5b-5f60-8e71-92a0b1c2d3e4 -r VMs,VPCs";

// Ends a message with a line feed unless it has one.
std::string line(std::string text) {
  // An empty message becomes a lone line feed.
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  return text;
}

// The resource types as a bracketed, blank-separated list.
std::string resourceTypeList() {
  std::string out = "[";
  for (std::size_t i = 0; i < common::RESOURCE_TYPES.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(common::RESOURCE_TYPES[i]);
  }
  out.push_back(']');
  return out;
}

// Prints every element of `list` when it is a list.
void printEach(Node list) {
  for (const auto& element : list.Items()) common::PrettyPrint(element);
}

Status getInfo(Command& cmd, std::string lcuuid, const std::string& name,
               const std::string& resourceType) {
  // Either selector is enough; when both are given the lcuuid is used and the name lookup is
  // skipped.
  if (lcuuid.empty() && name.empty()) {
    Err(fmt::format("must specify one of domain-lcuuid, domain-name.\nExample: {}\n", cmd.example));
    return Status::failed;
  }
  common::Server server = common::GetServerInfo(cmd);
  auto timeout = common::GetTimeout(cmd);
  if (lcuuid.empty()) {
    // The name lookup goes to the REST API port with the org id header; the later info request
    // sends neither.
    std::string url = common::ServerURL(server.IP, server.Port) +
                      "/v2/domains/?name=" + common::QueryEscape(name);
    auto r = common::CURLResponseRawJson(
        "GET", url, {common::WithTimeout(timeout), common::WithORGID(common::GetORGID(cmd))});
    if (!r.ok()) {
      // This note goes to standard output, while the error itself goes to standard error.
      Out("get domain info by name failed.\n");
      Err(line(*r.error));
      return Status::failed;
    }
    // Only the first record in DATA counts. An error means that record has no LCUUID; an empty
    // optional means no record matched.
    auto found = common::FoundLCUUID(r.reply.Get("DATA"), "domain", name);
    if (!found) {
      Err(found.error() + "\n");
      return Status::failed;
    }
    if (!*found) {
      Err(fmt::format("domain name: {} not found\n", name));
      return Status::failed;
    }
    lcuuid = std::move(**found);
  }

  // Cloud info is requested from a controller pod, so the --ip address is mapped to that pod's IP
  // and the request uses the svc port.
  auto pod = common::ConvertControllerAddrToPodIP(server.IP, server.Port, timeout);
  if (!pod) {
    Err(line(pod.error()));
    return Status::failed;
  }
  std::string url =
      common::ServerURL(*pod, server.SvcPort) + "/v1/info/" + common::PathEscape(lcuuid) + "/";
  auto r = common::CURLResponseRawJson("GET", url, {common::WithTimeout(timeout)});
  if (!r.ok()) {
    Err(line(*r.error));
    return Status::failed;
  }
  Node data = r.reply.Get("DATA");
  // Without -r, the whole DATA object is printed.
  if (resourceType.empty()) {
    common::PrettyPrint(data);
    return Status::ok;
  }
  // Pieces are taken as typed: no trimming, empty ones kept, no check
  // against the known types.
  Node subDomains = data.Get("SubDomainResources");
  std::string_view rest = resourceType;
  // For "VMs,VPCs": the comma is at 3, so the first piece is "VMs" and 4 bytes are dropped; then
  // the comma is npos, substr(0, npos) gives "VPCs", and the loop ends. With "VMs," the last piece
  // is empty and prints a blank heading.
  for (;;) {
    std::size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    Out(std::string(piece) + "\n");
    printEach(data.Get(piece));
    // Each sub-domain's entry under the same key is printed after the domain's own entry.
    for (const auto& sub : subDomains.MemberValues()) printEach(sub.Get(piece));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return Status::ok;
}

Status getTask(Command& cmd, const Args& args) {
  // Without an argument the path segment is empty, which gives ".../v1/tasks//".
  std::string lcuuid = args.empty() ? std::string() : args[0];
  common::Server server = common::GetServerInfo(cmd);
  std::string url =
      common::ServerURL(server.IP, server.Port) + "/v1/tasks/" + common::PathEscape(lcuuid) + "/";
  // This request sends only the timeout, with no org id header.
  auto r = common::CURLResponseRawJson("GET", url, {common::WithTimeout(common::GetTimeout(cmd))});
  if (!r.ok()) {
    Err(line(*r.error));
    return Status::failed;
  }
  common::PrettyPrint(r.reply.Get("DATA"));
  return Status::ok;
}

}  // namespace

std::unique_ptr<Command> RegisterCloudCommand() {
  auto group =
      command::NewGroup("cloud", "debug cloud data commands", "please run with 'info | task'.\n");

  auto info = command::NewCommand(
      "info", "get cloud info of one domain, must specify one of domain-lcuuid, domain-name",
      std::string(kInfoExample));
  info->Flags().String("domain-lcuuid", 'l', "", "specify domain lcuuid to get resources info");
  info->Flags().String("domain-name", 'n', "", "specify domain name to get resources info");
  info->Flags().String(
      "resource-type", 'r', "",
      "only get specified resources info, split by comma.Supported choices: " + resourceTypeList());
  // The flags are read only when the command runs, so the values given on the command line apply.
  info->action = [](Command& cmd, const Args&) {
    return getInfo(cmd, cmd.GetString("domain-lcuuid"), cmd.GetString("domain-name"),
                   cmd.GetString("resource-type"));
  };
  group->AddCommand(std::move(info));

  // The task command takes getTask directly, because it needs the positional argument rather than
  // flags.
  group->AddCommand(command::NewCommand("task [domain-lcuuid]", "get cloud task",
                                        "ombrix-ctl cloud task", getTask));
  return group;
}

}  // namespace ombrix::ctl
