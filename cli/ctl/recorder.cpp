// recorder: the controller recorder's in-memory cache of one domain.
#include <fmt/format.h>

#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/const.h"
#include "cli/ctl/groups.h"

namespace ombrix::ctl {
namespace {

using command::Args;
using command::Status;
using json::Node;
using json::Value;

constexpr const char* kCacheExample =
    "ombrix-ctl recorder cache 7c3e9d12-4a5b-5f60-8e71-92a0b1c2d3e4";

// Splits at every ","; pieces keep their blanks and empty pieces stay.
std::vector<std::string> splitKeys(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    // Splits at every comma, so "a,,b" gives {"a", "", "b"} and " a" keeps its leading blank; the
    // result always holds at least one piece.
    size_t p = text.find(',', start);
    out.push_back(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

// Fetches DATA for one domain, given as the first argument, and its sub-domain. It prints DATA
// whole or, when keys are given, as one titled section per key.
Status getCache(Command& cmd, const Args& args, const std::string& subDomain, bool onlyDiffBase,
                bool onlyToolMap, const std::string& resourceType, const std::string& field) {
  if (args.empty()) {
    command::Err(fmt::format("must specify domain lcuuid.\nExample: {}\n", cmd.example));
    return Status::failed;
  }
  // Both path segments are path-escaped; the sub-domain comes from --subdomain-lcuuid.
  std::string path = fmt::format("/v1/recorders/{}/{}/cache/", common::PathEscape(args[0]),
                                 common::PathEscape(subDomain));
  // --diff-base wins when both it and --tool-map are set.
  if (onlyDiffBase) path += "diff-bases/";
  else if (onlyToolMap) path += "tool-maps/";
  common::Server server = common::GetServerInfo(cmd);
  // Only a timeout option is passed here, not LeafOptions.
  auto res = common::CURLResponseRawJson("GET", common::ServerURL(server.IP, server.Port) + path,
                                         {common::WithTimeout(common::GetTimeout(cmd))});
  if (!res.ok()) {
    command::Err(*res.error + "\n");
    return Status::failed;
  }
  Node data = res.reply["DATA"];
  // --resource-type takes precedence over --field; with neither set, the whole of DATA is printed.
  const std::string& keys = !resourceType.empty() ? resourceType : field;
  if (keys.empty()) {
    common::PrettyPrint(data);
    return Status::ok;
  }
  // Each key is printed as a heading line followed by its value, in the order given, with
  // duplicates included.
  for (const std::string& k : splitKeys(keys)) {
    command::Out(k + "\n");
    common::PrettyPrint(data[k]);
  }
  return Status::ok;
}

}  // namespace

std::unique_ptr<Command> RegisterRecorderCommand() {
  auto c = command::NewGroup("recorder", "debug recorder service commands",
                             "please run with 'cache'.\n");
  auto cache = command::NewCommand(
      "cache domain-lcuuid", "get recorder cache of one domain by lcuuid", kCacheExample,
      [](Command& cmd, const Args& args) {
        return getCache(cmd, args, cmd.GetString("subdomain-lcuuid"), cmd.GetBool("diff-base"),
                        cmd.GetBool("tool-map"), cmd.GetString("resource-type"),
                        cmd.GetString("field"));
      });
  auto& f = cache->Flags();
  f.String("subdomain-lcuuid", 's', "", "get resource cache of specified subdomain");
  f.Bool("diff-base", 'b', false, "if set, only get diff base cache");
  f.Bool("tool-map", 't', false, "if set, only get tool map cache");
  std::string choices;
  // Space-separated list of RESOURCE_TYPES, embedded in the --resource-type help text.
  for (auto name : common::RESOURCE_TYPES) choices += (choices.empty() ? "" : " ") + std::string(name);
  f.String("resource-type", 'r', "",
           "only applies to diff-base. Get resource cache of specified resources, split by "
           "comma.Supported choices: [" + choices + "]");
  f.String("field", 'f', "",
           "only applies to tool-map. Get resource cache of specified fields, split by comma.");
  c->AddCommand(std::move(cache));
  return c;
}

}  // namespace ombrix::ctl
