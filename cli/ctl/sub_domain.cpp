// The subdomain group: Kubernetes clusters placed in a VPC of a cloud domain.
// Lists them, prints the example document, creates one under its parent
// domain, and updates or deletes one found by its cluster id.
#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>

#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/const.h"
#include "cli/ctl/common/table/table.h"
#include "cli/ctl/common/yaml.h"
#include "cli/ctl/groups.h"

namespace ombrix::example {
// Printed as it stands by the example subcommand.
extern const std::string_view YamlSubDomain;
}

namespace ombrix::ctl {

using command::Args;
using command::Out;
using command::Status;
using common::Node;
using common::Value;

// Defined with the domain group.
std::expected<Value, std::string> formatBody(const std::string& filename);

namespace {

// Chooses the checks in validateSubDomainConfig: create also requires NAME and a string
// DOMAIN_NAME, while update checks only CONFIG.
enum SubDomainType { SubDomainTypeCreate = 0, SubDomainTypeUpdate = 1 };

// An error text, or nothing.
using Result = std::expected<void, std::string>;

// Joins path onto the API base that common::APIURL derives from the command's settings.
std::string ApiURL(Command& cmd, std::string_view path) {
  return common::APIURL(cmd, std::string(path));
}

// Checks run in order and stop at the first failure, so one message is reported. For both kinds
// CONFIG must be a mapping holding a string vpc_uuid; an update body with CONFIG holding vpc_uuid:
// 42 fails with the config.vpc_uuid type message.
Result validateSubDomainConfig(const Value& body, SubDomainType kind) {
  if (kind == SubDomainTypeCreate) {
    if (!body.Has("NAME")) return std::unexpected(std::string("name field is required"));
    if (!body.Has("DOMAIN_NAME"))
      return std::unexpected(std::string("domain_name field is required"));
    if (!body["DOMAIN_NAME"].IsString())
      return std::unexpected(std::string("invalid type (domain_name), please specify as string"));
  }
  if (!body.Has("CONFIG")) return std::unexpected(std::string("config field is required"));
  const Value& config = body["CONFIG"];
  // An empty "config:" (all entries commented out) reads as null.
  if (!config.IsObject())
    return std::unexpected(std::string("invalid type (config), please specify as mapping"));
  if (!config.Has("vpc_uuid"))
    return std::unexpected(std::string("config.vpc_uuid field is required"));
  if (!config["vpc_uuid"].IsString())
    return std::unexpected(
        std::string("invalid type (config.vpc_uuid), please specify as string"));
  return {};
}

// Looks the parent domain up by name and uses only the first entry of DATA. A non-array or empty
// DATA, an empty LCUUID and a domain of Kubernetes type are each turned into an error text.
std::expected<std::string, std::string> getLcuuidByDomainName(Command& cmd,
                                                              const std::string& domainName,
                                                              const Value& body) {
  auto res = common::GetByFilter(ApiURL(cmd, "/v2/domains"), &body, {{"name", domainName}},
                                 common::LeafOptions(cmd));
  if (!res.ok()) return std::unexpected(*res.error);
  Node data = res.reply["DATA"];
  if (!data.IsArray() || data.Size() == 0)
    return std::unexpected(fmt::format("invalid domain name: {}", domainName));
  const std::string lcuuid(data.At(0)["LCUUID"].AsString());
  if (lcuuid.empty())
    return std::unexpected(std::string("domain lcuuid corresponding to the domain name is null"));
  int64_t type = data.At(0)["TYPE"].AsInt();
  // The refusal message shows the numeric TYPE that was read.
  if (type == common::DOMAIN_TYPE_KUBERNETES)
    return std::unexpected(fmt::format("domain_type={} is not supported", type));
  return lcuuid;
}

// Resolves a cluster id to the subdomain's lcuuid. FoundLCUUID has three outcomes: an error,
// passed on as is; an empty optional, meaning no match, reported as an invalid cluster_id; or the
// lcuuid itself.
std::expected<std::string, std::string> getLcuuidByClusterID(Command& cmd,
                                                             const std::string& clusterID) {
  auto res = common::GetByFilter(ApiURL(cmd, "/v2/sub-domains"), nullptr,
                                 {{"cluster_id", clusterID}}, common::LeafOptions(cmd));
  if (!res.ok()) return std::unexpected(*res.error);
  Node data = res.reply["DATA"];
  auto lcuuid = common::FoundLCUUID(data, "subdomain", clusterID);
  if (!lcuuid) return std::unexpected(lcuuid.error());
  if (!*lcuuid) return std::unexpected(fmt::format("invalid cluster_id: {}", clusterID));
  return std::move(**lcuuid);
}

Result listSubDomain(Command& cmd, const Args& args, const std::string& output) {
  common::Filter filter;
  // A non-empty first argument is sent as the domain filter; with none, every subdomain is listed.
  if (!args.empty() && !args[0].empty()) filter["domain"] = args[0];
  auto res = common::GetByFilter(ApiURL(cmd, "/v2/sub-domains/"), nullptr, filter, common::LeafOptions(cmd));
  if (!res.ok()) return std::unexpected(*res.error);
  Node data = res.reply["DATA"];
  // Only "yaml" prints the raw DATA; any other value, including the empty default, gives the
  // five-column table.
  if (output == "yaml") {
    common::PrintDataYAML(data);
    return {};
  }
  table::Table t;
  t.SetHeader({"NAME", "CLUSTER_ID", "LCUUID", "DOMAIN_NAME", "DOMAIN"});
  for (Node d : data.Items()) {
    t.Append({d["NAME"].AsString(), d["CLUSTER_ID"].AsString(), d["LCUUID"].AsString(),
              d["DOMAIN_NAME"].AsString(), d["DOMAIN"].AsString()});
  }
  t.Render();
  return {};
}

// Steps run in order: read the file, validate it, resolve DOMAIN_NAME to the domain lcuuid, store
// that as DOMAIN in the body, then POST. No request is sent when an earlier step fails.
Result createSubDomain(Command& cmd, const std::string& filename) {
  auto body = formatBody(filename);
  if (!body) return std::unexpected(body.error());
  if (auto r = validateSubDomainConfig(*body, SubDomainTypeCreate); !r) return r;
  auto lcuuid = getLcuuidByDomainName(cmd, (*body)["DOMAIN_NAME"].AsString(), *body);
  if (!lcuuid) return std::unexpected(lcuuid.error());
  // Set replaces any DOMAIN the file already held; DOMAIN_NAME is still sent along with it.
  body->Set("DOMAIN", Value(*lcuuid));
  auto res =
      common::CURLPerform("POST", ApiURL(cmd, "/v2/sub-domains/"), &*body, "", common::LeafOptions(cmd));
  if (!res.ok()) return std::unexpected(*res.error);
  return {};
}

// The file is read and validated before the cluster id is checked, so a bad file is reported even
// when no id is given. No domain lookup is done: the body goes out as a PATCH to the subdomain
// found by cluster id.
Result updateSubDomain(Command& cmd, const Args& args, const std::string& filename) {
  auto body = formatBody(filename);
  if (!body) return std::unexpected(body.error());
  if (auto r = validateSubDomainConfig(*body, SubDomainTypeUpdate); !r) return r;
  if (args.empty()) return std::unexpected(std::string("cluster_id is required"));
  auto lcuuid = getLcuuidByClusterID(cmd, args[0]);
  if (!lcuuid) return std::unexpected(lcuuid.error());
  auto res = common::CURLPerform(
      "PATCH", ApiURL(cmd, "/v2/sub-domains/" + common::PathEscape(*lcuuid) + "/"), &*body, "",
      common::LeafOptions(cmd));
  if (!res.ok()) return std::unexpected(*res.error);
  return {};
}

// Only args[0] is used, as the cluster id, whatever the usage text names it; any further arguments
// are ignored.
Result deleteSubDomain(Command& cmd, const Args& args) {
  if (args.empty()) return std::unexpected(std::string("cluster_id is required"));
  auto lcuuid = getLcuuidByClusterID(cmd, args[0]);
  if (!lcuuid) return std::unexpected(lcuuid.error());
  auto res = common::CURLPerform(
      "DELETE", ApiURL(cmd, "/v2/sub-domains/" + common::PathEscape(*lcuuid) + "/"), nullptr, "",
      common::LeafOptions(cmd));
  if (!res.ok()) return std::unexpected(*res.error);
  return {};
}

// Every action prints its error on standard output.
Status Report(const Result& r) {
  if (r) return Status::ok;
  Out(r.error() + "\n");
  return Status::failed;
}

}  // namespace

std::unique_ptr<Command> RegisterSubDomainCommand() {
  // No action of its own: run alone, the group prints its help.
  auto group = command::NewCommand("subdomain", "subdomain operation commands");

  // AddCommand returns the added command, so the output flag chained on here belongs to list only.
  group
      ->AddCommand(command::NewCommand("list [name]", "list subdomain info",
                                       "ombrix-ctl subdomain list",
                                       [](Command& cmd, const Args& args) {
                                         return Report(
                                             listSubDomain(cmd, args, cmd.GetString("output")));
                                       }))
      .Flags()
      .String("output", 'o', "", "output format");

  group->AddCommand(command::NewCommand("example", "example subdomain create yaml",
                                        "ombrix-ctl subdomain example",
                                        [](Command&, const Args&) {
                                          Out(example::YamlSubDomain);
                                          return Status::ok;
                                        }));

  auto& create = group->AddCommand(command::NewCommand(
      "create", "create subdomain", "ombrix-ctl subdomain create -f filename",
      [](Command& cmd, const Args&) {
        return Report(createSubDomain(cmd, cmd.GetString("filename")));
      }));
  // create and update each declare their own filename flag and mark it required.
  create.Flags().String("filename", 'f', "", "create subdomain from file or stdin");
  create.MarkFlagRequired("filename");

  auto& update = group->AddCommand(command::NewCommand(
      "update", "update subdomain", "ombrix-ctl subdomain update -f ${file_name} ${cluster_id}",
      [](Command& cmd, const Args& args) {
        // update, unlike create, passes the positional arguments on so that the cluster id can be
        // read.
        return Report(updateSubDomain(cmd, args, cmd.GetString("filename")));
      }));
  update.Flags().String("filename", 'f', "", "update subdomain from file or stdin");
  update.MarkFlagRequired("filename");

  group->AddCommand(command::NewCommand(
      "delete [lcuuid]", "delete subdomain", "ombrix-ctl subdomain delete ${cluster_id}",
      [](Command& cmd, const Args& args) { return Report(deleteSubDomain(cmd, args)); }));
  return group;
}

}  // namespace ombrix::ctl
