// The domain group: list, create, update, delete and example documents of
// the controller's domains, with the additional-resource group as its last
// child. formatBody is shared with the subdomain group.
#include <fmt/format.h>
#include <utf8proc.h>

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
extern const std::string_view YamlDomainAliYun;
extern const std::string_view YamlDomainAws;
extern const std::string_view YamlDomainBaiduBce;
extern const std::string_view YamlDomainFileReader;
extern const std::string_view YamlDomainGenesis;
extern const std::string_view YamlDomainHuawei;
extern const std::string_view YamlDomainKubernetes;
extern const std::string_view YamlDomainQingCloud;
extern const std::string_view YamlDomainTencent;
extern const std::string_view YamlDomainVolcengine;
}  // namespace ombrix::example

namespace ombrix::ctl {

using command::Args;
using command::Err;
using command::Out;
using command::Status;
using common::Node;
using common::Value;

std::unique_ptr<Command> RegisterDomainAdditionalResourceCommand();
// Declared here so that createDomain and updateDomain in the anonymous namespace can call it
// before its definition below.
std::expected<Value, std::string> formatBody(const std::string& filename);

namespace {

// Unicode simple upper-casing; bytes that are not valid UTF-8 stay as they are.
std::string UpperCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // utf8proc_iterate decodes one code point from at most `left` bytes and returns how many bytes
  // it used. For "é" it uses 2 bytes, and the upper-cased É is encoded back into 2 bytes.
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // A result of zero or less marks an invalid sequence. Copying that single byte and moving on
    // always makes progress, so a stray 0xFF passes through unchanged.
    if (n <= 0) {
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    utf8proc_uint8_t buf[4];
    // utf8proc_encode_char writes 1 to 4 bytes and returns the count. The upper-cased form may
    // have a different length than the input.
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_toupper(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

std::string ApiURL(Command& cmd, std::string_view path) {
  return common::APIURL(cmd, std::string(path));
}

// Every request of the group carries the organisation, as the list does, so
// that a change acts on the domain the list shows.
bool validateBody(const Value& body) {
  // Checks only the types of NAME and TYPE when they are present. Whether TYPE is required is up
  // to the caller: create needs it, update overwrites it.
  if (body.Has("NAME") && !body["NAME"].IsString()) {
    Out("invalid type (NAME), please specify as string\n");
    return false;
  }
  if (body.Has("TYPE") && !body["TYPE"].IsString()) {
    Out("invalid type (TYPE), please specify as string\n");
    return false;
  }
  return true;
}

// Prints a change's reply as indented JSON, keys sorted.
void printReply(Node reply) {
  // Four-space indentation. Keys come out in the writer's default order.
  json::WriteOptions opts;
  opts.indent = "    ";
  Out(json::Write(reply, opts) + "\n");
}

// The domains named `name` (all when empty), or the printed failure.
std::expected<common::Document, Status> lookupDomains(Command& cmd, const std::string& name) {
  // Lookups use the v2 path, while changes go to v1 paths keyed by LCUUID. The name is
  // query-escaped, so spaces and "&" survive.
  std::string url = ApiURL(cmd, "/v2/domains/");
  if (!name.empty()) url += "?name=" + common::QueryEscape(name);
  auto res = common::CURLPerform("GET", url, nullptr, "", common::LeafOptions(cmd));
  if (!res.ok()) {
    Err(*res.error + "\n");
    return std::unexpected(Status::failed);
  }
  return std::move(res.reply);
}

Status listDomain(Command& cmd, const Args& args, const std::string& output) {
  // The optional first argument filters by name. Without it, every domain is listed.
  auto reply = lookupDomains(cmd, args.empty() ? std::string() : args[0]);
  if (!reply) return reply.error();
  Node data = (*reply)["DATA"];
  // Only "yaml" is special. Any other value, including the default empty string, prints the table.
  if (output == "yaml") {
    common::PrintDataYAML(data);
    return Status::ok;
  }
  table::Table t;
  t.SetHeader({"NAME", "ID", "LCUUID", "TYPE", "CONTROLLER_IP", "CREATED_AT", "SYNCED_AT",
               "ENABLED", "STATE", "AGENT_WATCH_K8S"});
  // The ID column comes from CLUSTER_ID and AGENT_WATCH_K8S from VTAP_NAME. The enum columns print
  // names instead of numbers.
  for (Node d : data.Items()) {
    t.Append({d["NAME"].AsString(), d["CLUSTER_ID"].AsString(), d["LCUUID"].AsString(),
              common::EnumName<common::DomainType>(d["TYPE"]),
              d["CONTROLLER_IP"].AsString(), d["CREATED_AT"].AsString(),
              d["SYNCED_AT"].AsString(),
              common::EnumName<common::DomainEnabled>(d["ENABLED"]),
              common::EnumName<common::DomainState>(d["STATE"]),
              d["VTAP_NAME"].AsString()});
  }
  t.Render();
  return Status::ok;
}

Status createDomain(Command& cmd, const Args&, const std::string& filename) {
  auto body = formatBody(filename);
  if (!body) {
    Err(body.error() + "\n");
    return Status::failed;
  }
  if (!validateBody(*body)) return Status::failed;
  // The document names its type as text. It is mapped to the number the request carries, and an
  // unknown name is refused before any request is sent.
  if (!body->Has("TYPE")) {
    Err("domain type must specify\n");
    return Status::failed;
  }
  const std::string typeName((*body)["TYPE"].AsString());
  common::DomainType type = common::GetDomainTypeByName(typeName);
  if (type == common::DOMAIN_TYPE_UNKNOWN) {
    Err(fmt::format("domain type ({}) not supported, use example to see supported types\n",
                    typeName));
    return Status::failed;
  }
  body->Set("TYPE", Value(static_cast<long long>(type)));
  auto res = common::CURLPerform("POST", ApiURL(cmd, "/v1/domains/"), &*body, "", common::LeafOptions(cmd));
  if (!res.ok()) {
    Err(*res.error + "\n");
    return Status::failed;
  }
  printReply(res.reply);
  return Status::ok;
}

Status updateDomain(Command& cmd, const Args& args, const std::string& filename) {
  if (args.empty()) {
    Err(fmt::format("must specify name.\nExample: {}\n", cmd.example));
    return Status::failed;
  }
  auto reply = lookupDomains(cmd, args[0]);
  if (!reply) return reply.error();
  Node data = (*reply)["DATA"];
  // FoundLCUUID either fails with a message printed as is, or gives an empty result when no domain
  // matched the name.
  auto lcuuid = common::FoundLCUUID(data, "domain", args[0]);
  if (!lcuuid) {
    Err(lcuuid.error() + "\n");
    return Status::failed;
  }
  if (!*lcuuid) {
    Err(fmt::format("domain ({}) not exist\n", args[0]));
    return Status::failed;
  }
  // The type is taken from the first matched domain and written over any TYPE in the file. An
  // update therefore never changes a domain's type, though a non-string TYPE is still rejected
  // first.
  const int64_t type = data.At(0)["TYPE"].AsInt();

  auto body = formatBody(filename);
  if (!body) {
    Err(body.error() + "\n");
    return Status::failed;
  }
  if (!validateBody(*body)) return Status::failed;
  body->Set("TYPE", Value(static_cast<long long>(type)));
  // The LCUUID is path-escaped and the trailing slash kept, the same form create uses for its
  // collection.
  auto res = common::CURLPerform("PATCH",
                                 ApiURL(cmd, "/v1/domains/" + common::PathEscape(**lcuuid) + "/"),
                                 &*body, "", common::LeafOptions(cmd));
  if (!res.ok()) {
    Err(*res.error + "\n");
    return Status::failed;
  }
  printReply(res.reply);
  return Status::ok;
}

Status deleteDomain(Command& cmd, const Args& args) {
  if (args.empty()) {
    Err(fmt::format("must specify name.\nExample: {}", cmd.example));
    return Status::failed;
  }
  auto reply = lookupDomains(cmd, args[0]);
  if (!reply) return reply.error();
  Node data = (*reply)["DATA"];
  // Same lookup as update: find the LCUUID by name, then send DELETE to that path.
  auto lcuuid = common::FoundLCUUID(data, "domain", args[0]);
  if (!lcuuid) {
    Err(lcuuid.error() + "\n");
    return Status::failed;
  }
  if (!*lcuuid) {
    Err(fmt::format("domain ({}) not exist\n", args[0]));
    return Status::failed;
  }
  auto res = common::CURLPerform("DELETE",
                                 ApiURL(cmd, "/v1/domains/" + common::PathEscape(**lcuuid) + "/"),
                                 nullptr, "", common::LeafOptions(cmd));
  if (!res.ok()) {
    Err(*res.error + "\n");
    return Status::failed;
  }
  printReply(res.reply);
  return Status::ok;
}

Status exampleDomainConfig(Command& cmd, const Args& args) {
  if (args.empty()) {
    Err(fmt::format("must specify domain_type.\nExample: {}\n{}\n", cmd.example, cmd.longText));
    return Status::failed;
  }
  std::string_view text;
  // Each supported type maps to one embedded example document. Unknown names, and known types
  // without an example, end in the default branch.
  switch (common::GetDomainTypeByName(args[0])) {
    case common::DOMAIN_TYPE_TENCENT: text = example::YamlDomainTencent; break;
    case common::DOMAIN_TYPE_FILEREADER: text = example::YamlDomainFileReader; break;
    case common::DOMAIN_TYPE_AWS: text = example::YamlDomainAws; break;
    case common::DOMAIN_TYPE_ALIYUN: text = example::YamlDomainAliYun; break;
    case common::DOMAIN_TYPE_KUBERNETES: text = example::YamlDomainKubernetes; break;
    case common::DOMAIN_TYPE_HUAWEI: text = example::YamlDomainHuawei; break;
    case common::DOMAIN_TYPE_QINGCLOUD: text = example::YamlDomainQingCloud; break;
    case common::DOMAIN_TYPE_AGENT_SYNC: text = example::YamlDomainGenesis; break;
    case common::DOMAIN_TYPE_BAIDU_BCE: text = example::YamlDomainBaiduBce; break;
    case common::DOMAIN_TYPE_VOLCENGINE: text = example::YamlDomainVolcengine; break;
    default:
      Err(fmt::format("domain_type {} not supported\n\n", args[0]));
      return Status::failed;
  }
  Out(text);
  return Status::ok;
}

std::string SupportedTypes() {
  std::string s = "supported types:";
  // Builds "supported types:" followed by one name per DomainTypes entry, each preceded by a
  // space.
  for (common::DomainType t : common::DomainTypes) s += " " + common::String(t);
  return s;
}

}  // namespace

// Reads a domain or subdomain document from a file or, for "-", standard
// input, into an object whose top-level keys are upper-cased.
std::expected<Value, std::string> formatBody(const std::string& filename) {
  // Here "-" means standard input. ReadFile itself would treat "-" as a file name.
  auto text = filename == "-" ? common::ReadStdin() : common::ReadFile(filename);
  if (!text) return std::unexpected(text.error());
  auto doc = common::YAMLToJSON(*text);
  if (!doc) return std::unexpected(doc.error());
  // An empty document becomes an empty object, so an empty file still gives a body that can be
  // sent.
  if (doc->IsNull()) return Value::Object();
  // Lists and scalars are refused, because keys can only be upper-cased on a mapping.
  if (!doc->IsObject()) return std::unexpected(std::string("the document is not a YAML mapping"));
  // Upper-casing lets a file say "name" or "type", which then reach the checks and the request as
  // NAME and TYPE.
  doc->RenameKeys(&UpperCase);
  return std::move(*doc);
}

std::unique_ptr<Command> RegisterDomainCommand() {
  auto group = command::NewGroup(
      "domain", "domain operation commands",
      "please run with 'list | create | update | delete | example | additional-resource'.\n");

  // Only list takes the output flag. The other subcommands print the JSON reply.
  group
      ->AddCommand(command::NewCommand("list [name]", "list domain info",
                                       "ombrix-ctl domain list ombrix-domain",
                                       [](Command& cmd, const Args& args) {
                                         return listDomain(cmd, args, cmd.GetString("output"));
                                       }))
      .Flags()
      .String("output", 'o', "", "output format");

  auto& create = group->AddCommand(command::NewCommand(
      "create", "create domain", "ombrix-ctl domain create -f -",
      [](Command& cmd, const Args& args) {
        return createDomain(cmd, args, cmd.GetString("filename"));
      }));
  create.Flags().String("filename", 'f', "", "create domain from file or stdin");
  // create and update both need -f. The value "-" reads the document from standard input.
  create.MarkFlagRequired("filename");

  auto& update = group->AddCommand(command::NewCommand(
      "update", "update domain", "ombrix-ctl domain update ombrix-domain -f k8s.yaml",
      [](Command& cmd, const Args& args) {
        return updateDomain(cmd, args, cmd.GetString("filename"));
      }));
  update.Flags().String("filename", 'f', "", "update domain from file or stdin");
  update.MarkFlagRequired("filename");

  group->AddCommand(command::NewCommand("delete [name]", "delete domain",
                                        "ombrix-ctl domain delete ombrix-domain", &deleteDomain));

  auto& example = group->AddCommand(command::NewCommand(
      "example domain_type", "example domain create yaml",
      "ombrix-ctl domain example agent_sync \nsupport example type: aliyun | aws | baidu_bce | "
      "filereader | agent_sync | \nhuawei | kubernetes | qingcloud | tencent | volcengine",
      &exampleDomainConfig));
  // The example help text ends with the supported type names, and exampleDomainConfig prints that
  // text when no type is given.
  example.longText = SupportedTypes();

  // The additional-resource group is added last, after the domain's own subcommands.
  group->AddCommand(RegisterDomainAdditionalResourceCommand());
  return group;
}

}  // namespace ombrix::ctl
