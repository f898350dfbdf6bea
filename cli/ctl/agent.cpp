// agent: list, delete and update the capture agents the controller knows,
// print the update file's example, and rebalance agents among servers.
#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/const.h"
#include "cli/ctl/common/jsonparser/jsonparser.h"
#include "cli/ctl/common/printutil/printutil.h"
#include "cli/ctl/common/table/table.h"
#include "cli/ctl/common/yaml.h"
#include "cli/ctl/groups.h"
#include "message/pelorin/exception_name.h"

namespace ombrix::example {
// The update-example command prints this text as it stands.
extern const std::string_view YamlVtapUpdateConfig;
}

namespace ombrix::ctl {
namespace {

using command::Args;
using command::Err;
using command::Out;
using command::Status;
using common::Node;
using common::Value;

// Every request URL is built through common::APIURL from the command's settings plus the given
// path.
std::string apiURL(Command& cmd, std::string_view path) {
  return common::APIURL(cmd, std::string(path));
}

// The name is query-escaped so that characters such as '&' or spaces cannot split the query.
std::string vtapsURL(Command& cmd, std::string_view name) {
  return apiURL(cmd, "/v1/vtaps/?name=" + common::QueryEscape(name));
}

// A scalar from a file as it goes into a query or a message: text as it is,
// numbers as their text, anything else as compact JSON.
std::string plainText(const Value& v) {
  // Example: name: web → "web"; name: 12 → "12"; a list or map → its compact JSON.
  if (v.IsString()) return v.AsString();
  if (v.IsNumber()) return v.NumberTextOf();
  return json::Write(v);
}

// ---- list ------------------------------------------------------------------

// The names of the exception values joined by ","; integers without a name
// in decimal, fractions and integers too long to write out as received.
std::string exceptionsText(Node exceptions) {
  // Each item is read as a reply number. Text that does not fit is appended raw. A fitting value
  // outside the int32 range, such as 5000000000, skips the name lookup and is written in decimal.
  const auto& names = pelorin::Exception_name();
  std::string out;
  for (Node e : exceptions.Items()) {
    // A comma goes before every item but the first, so an empty list yields "".
    if (!out.empty()) out += ',';
    common::ReplyNumber n = common::ReadReplyNumber(e.NumberTextOf());
    if (n.kind != common::ReplyNumber::Kind::fits) {
      out += n.text;
      continue;
    }
    auto it = names.end();
    if (n.value >= std::numeric_limits<int32_t>::min() && n.value <= std::numeric_limits<int32_t>::max()) {
      it = names.find(static_cast<int32_t>(n.value));
    }
    out += it != names.end() ? std::string(it->second) : std::to_string(n.value);
  }
  return out;
}

// Enumeration names for the cells of a listing. The values rows repeat are
// small numbers ("0" to "63"): their names are made once.
template <class E>
class EnumCells {
 public:
  // Only "0" to "63" written without a leading zero get the cache. "7" → 7 and "42" → 42, while
  // "07", "-1", "64" or "99" leave v at 64 or above and take the uncached path. The view returned
  // for that path points into other_, which the next such call overwrites.
  std::string_view operator()(Node n) {
    std::string_view text = n.NumberTextOf();
    unsigned v = 64;
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
      v = unsigned(text[0] - '0');
    } else if (text.size() == 2 && text[0] >= '1' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9') {
      v = unsigned(text[0] - '0') * 10 + unsigned(text[1] - '0');
    }
    if (v >= names_.size()) {
      other_ = common::EnumName<E>(n);
      return other_;
    }
    // Names are filled in lazily, so EnumName runs at most once per small value per listing.
    if (!known_[v]) {
      names_[v] = common::EnumName<E>(n);
      known_[v] = true;
    }
    return names_[v];
  }

 private:
  std::array<std::string, 64> names_;
  std::array<bool, 64> known_{};
  std::string other_;
};

// A name argument narrows the query. With -o yaml, DATA is printed as received; any other output
// value gives the table.
Status listAgent(Command& cmd, const Args& args, const std::string& output) {
  std::string url = apiURL(cmd, "/v1/vtaps/");
  if (!args.empty()) url += "?name=" + common::QueryEscape(args[0]);
  auto r = common::CURLPerform("GET", url, nullptr, "", common::LeafOptions(cmd));
  if (!r.ok()) {
    Out(*r.error + "\n");
    return Status::failed;
  }
  Node data = r.reply.Get("DATA");
  if (output == "yaml") {
    common::PrintDataYAML(data);
    return Status::ok;
  }

  table::Table t;
  t.SetHeader({"ID", "NAME", "TYPE", "CTRL_IP", "CTRL_MAC", "STATE", "GROUP", "EXCEPTIONS",
               "REVISION", "UPGRADE_REVISION"});
  // Every agent has the same members: each key keeps its position.
  const json::Key id("ID"), name("NAME"), type("TYPE"), ctrlIP("CTRL_IP"), ctrlMAC("CTRL_MAC"),
      state("STATE"), group("VTAP_GROUP_NAME"), exceptions("EXCEPTIONS"), revision("REVISION"),
      upgradeRevision("UPGRADE_REVISION");
  // RenderRows is handed the count and fills each row by index through the callback.
  json::Nodes agents = data.Items();
  EnumCells<common::VtapType> typeNames;
  EnumCells<common::VtapState> stateNames;
  t.RenderRows(agents.size(), [&](std::size_t i, table::Row& row) {
    Node a = agents[i];
    Node idNode = a.Get(id);
    // The ID is written as integer text when IntegerText yields one; otherwise IntegerOrZero is
    // used.
    if (auto text = jsonparser::IntegerText(idNode)) {
      row.Add(*text);
    } else {
      row.Add(jsonparser::IntegerOrZero(idNode));
    }
    row.Add(a.Get(name).AsString());
    row.Add(typeNames(a.Get(type)));
    row.Add(a.Get(ctrlIP).AsString());
    row.Add(a.Get(ctrlMAC).AsString());
    row.Add(stateNames(a.Get(state)));
    // The GROUP column is filled from VTAP_GROUP_NAME.
    row.Add(a.Get(group).AsString());
    row.Add(exceptionsText(a.Get(exceptions)));
    row.Add(a.Get(revision).AsString());
    row.Add(a.Get(upgradeRevision).AsString());
  });
  return Status::ok;
}

// ---- delete ----------------------------------------------------------------

Status deleteAgent(Command& cmd, const Args& args) {
  // Without a name nothing is requested; the command's example is shown instead.
  if (args.empty()) {
    Err(fmt::format("must specify name.\nExample: {}", cmd.example));
    return Status::failed;
  }
  auto found = common::CURLPerform("GET", vtapsURL(cmd, args[0]), nullptr, "", common::LeafOptions(cmd));
  if (!found.ok()) {
    Err(*found.error + "\n");
    return Status::failed;
  }
  // FoundLCUUID yields an error text when DATA cannot be resolved, an empty optional when no agent
  // matched, and the lcuuid otherwise; each case is handled in turn.
  auto lcuuid = common::FoundLCUUID(found.reply.Get("DATA"), "agent", args[0]);
  if (!lcuuid) {
    Err(lcuuid.error() + "\n");
    return Status::failed;
  }
  if (!*lcuuid) {
    Err(fmt::format("agent ({}) not exist\n", args[0]));
    return Status::failed;
  }
  // Agents are deleted by lcuuid, path-escaped, not by name.
  auto del = common::CURLPerform("DELETE", apiURL(cmd, "/v1/vtaps/" + common::PathEscape(**lcuuid) + "/"),
                                 nullptr, "", common::LeafOptions(cmd));
  if (!del.ok()) {
    Err(*del.error + "\n");
    return Status::failed;
  }
  return Status::ok;
}

// ---- update ----------------------------------------------------------------

// The capture mode of a `tap_mode` value: a mode's name, or its number (also
// as numeric text). Anything else is refused, so that a typo cannot silently
// switch an agent to "local".
std::optional<common::VtapTapMode> tapModeOf(const Value& v) {
  // Only one to three ASCII digits are accepted, so "+1", " 1", "-0" and "1000" are refused. The
  // cap also keeps n far from overflow. The value must equal one of VtapTapModes.
  auto byNumber = [](std::string_view digits) -> std::optional<common::VtapTapMode> {
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    int n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    for (common::VtapTapMode m : common::VtapTapModes) {
      if (m == n) return m;
    }
    return std::nullopt;
  };
  // Numbers go through their text, so 1.0 is refused because '.' is not a digit.
  if (v.IsNumber()) return byNumber(v.NumberTextOf());
  if (!v.IsString()) return std::nullopt;
  std::string text(v.AsString());
  // Names must match exactly, case included. Only after that fails is the string tried as digits.
  for (common::VtapTapMode m : common::VtapTapModes) {
    if (common::String(m) == text) return common::GetVtapTapModeByName(text);
  }
  return byNumber(text);
}

// The file is read, parsed and checked for name and tap_mode before any request, so a bad file
// changes nothing. Then come the agent lookup, a separate tap-mode PATCH, group resolution and the
// final PATCH.
Status updateAgent(Command& cmd, const Args&, const std::string& updateFilename) {
  auto fail = [](std::string_view text) {
    Err(std::string(text) + "\n");
    return Status::failed;
  };
  auto file = common::ReadFile(updateFilename);
  if (!file) return fail(file.error());
  auto parsed = common::YAMLToJSON(*file);
  if (!parsed) return fail(parsed.error());
  Value body = std::move(*parsed);
  // name is the lookup key and also stays in the body sent by the final PATCH.
  if (!body.IsObject() || !body.Has("name")) return fail("must specify agent name");
  std::string name = plainText(body.Get("name"));

  std::optional<common::VtapTapMode> tapMode;
  if (body.Has("tap_mode")) {
    tapMode = tapModeOf(body.Get("tap_mode"));
    if (!tapMode) {
      return fail(fmt::format(
          "invalid tap_mode ({}), use one of local, mirror, dedicated or the numbers 0 to 2",
          plainText(body.Get("tap_mode"))));
    }
  }

  auto opts = common::LeafOptions(cmd);
  auto found = common::CURLPerform("GET", vtapsURL(cmd, name), nullptr, "", opts);
  if (!found.ok()) return fail(*found.error);
  auto foundID = common::FoundLCUUID(found.reply.Get("DATA"), "agent", name);
  if (!foundID) return fail(foundID.error());
  if (!*foundID) return fail(fmt::format("agent ({}) not exist", name));
  std::string lcuuid = std::move(**foundID);

  // The tap mode has its own endpoint, which takes a list of lcuuids. Once it succeeds it is not
  // undone if a later step fails. Erasing tap_mode keeps it out of the final PATCH.
  if (tapMode) {
    Value change = Value::Object();
    change.Set("TAP_MODE", Value(static_cast<long long>(*tapMode)));
    change.Member("VTAP_LCUUIDS").Push(Value(lcuuid));
    auto r = common::CURLPerform("PATCH", apiURL(cmd, "/v1/vtaps-tap-mode/"), nullptr,
                                 json::Write(change), opts);
    if (!r.ok()) return fail(*r.error);
    body.Erase("tap_mode");
  }

  // The old key is accepted with a warning. Because agent_group_id is read afterwards, it wins
  // when both are present.
  Value groupID;
  if (body.Has("vtap_group_id")) {
    printutil::WarnWithColor("use agent_group_id instead of vtap_group_id");
    groupID = body.Get("vtap_group_id");
  }
  if (body.Has("agent_group_id")) groupID = body.Get("agent_group_id");
  // The group's short_uuid is resolved to its lcuuid, which is sent as VTAP_GROUP_LCUUID.
  if (!groupID.IsNull()) {
    std::string id = plainText(groupID);
    auto r = common::CURLPerform(
        "GET", apiURL(cmd, "/v1/vtap-groups/?short_uuid=" + common::QueryEscape(id)), nullptr, "",
        opts);
    if (!r.ok()) return fail(*r.error);
    auto group = common::FoundLCUUID(r.reply.Get("DATA"), "agent-group", id);
    if (!group) return fail(group.error());
    if (!*group) return fail(fmt::format("agent-group ({}) not exist", id));
    body.Set("VTAP_GROUP_LCUUID", Value(std::move(**group)));
    body.Erase("agent_group_id");
  }

  // enable is renamed to ENABLE. Every other key passes unchanged into the final PATCH.
  if (body.Has("enable")) {
    Value enable = body.Get("enable");
    body.Set("ENABLE", std::move(enable));
    body.Erase("enable");
  }

  auto r = common::CURLPerform("PATCH", apiURL(cmd, "/v1/vtaps/" + common::PathEscape(lcuuid) + "/"),
                               nullptr, json::Write(body), opts);
  if (!r.ok()) return fail(*r.error);
  return Status::ok;
}

// ---- rebalance -------------------------------------------------------------

struct RebalanceFlags {
  bool isDebug = false;
  bool isAggIP = false;
};

// An error text, or nothing.
using Error = std::optional<std::string>;

// The query is appended as given, so callers escape the kind themselves.
std::string rebalanceURL(Command& cmd, std::string_view query) {
  return apiURL(cmd, "/v1/rebalance-vtap/?" + std::string(query));
}

// check=false asks how many agents would switch servers; any nonzero count means a rebalance is
// needed.
std::expected<bool, std::string> ifNeedRebalance(Command& cmd, const std::string& kind) {
  auto r = common::CURLPerform(
      "POST", rebalanceURL(cmd, "check=false&type=" + common::QueryEscape(kind)), nullptr, "",
      common::LeafOptions(cmd));
  if (!r.ok()) return std::unexpected(*r.error);
  return r.reply.Get("DATA").Get("TOTAL_SWITCH_VTAP_NUM").AsInt() != 0;
}

// check=true performs the rebalance. An empty DETAILS is turned into an error, so printDetail
// always has rows to print.
std::expected<common::Document, std::string> execRebalance(Command& cmd, const std::string& kind) {
  auto r = common::CURLPerform(
      "POST", rebalanceURL(cmd, "check=true&type=" + common::QueryEscape(kind)), nullptr, "",
      common::LeafOptions(cmd));
  if (!r.ok()) return std::unexpected(*r.error);
  if (r.reply.Get("DATA").Get("DETAILS").Len() == 0) {
    return std::unexpected(std::string("return details is empty"));
  }
  return std::move(r.reply);
}

void printDetail(Node reply) {
  struct Column {
    std::string_view header, key;
    bool text;
  };
  static constexpr Column columns[] = {
      {"IP", "IP", true},
      {"AZ", "AZ", true},
      {"STATE", "STATE", false},
      {"BEFORE_AGENT_NUM", "BEFORE_VTAP_NUM", false},
      {"AFTER_AGENT_NUM", "AFTER_VTAP_NUM", false},
      {"SWITCH_AGENT_NUM", "SWITCH_VTAP_NUM", false},
  };
  Node details = reply.Get("DATA").Get("DETAILS");
  std::size_t widths[std::size(columns)];
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    widths[i] = std::max(columns[i].header.size(),
                         jsonparser::GetTheMaxSizeOfAttr(details, columns[i].key));
  }
  auto line = [&](auto cellOf) {
    std::string out;
    for (std::size_t i = 0; i < std::size(columns); ++i) {
      if (i > 0) out += ' ';
      out += printutil::PadRight(cellOf(i), widths[i]);
    }
    return out + "\n";
  };
  std::string out = line([&](std::size_t i) { return std::string(columns[i].header); });
  for (Node d : details.Items()) {
    out += line([&](std::size_t i) {
      Node v = d.Get(columns[i].key);
      return columns[i].text ? std::string(v.AsString()) : jsonparser::IntegerOrZero(v);
    });
  }
  Out(out);
}

// Debug mode sends is_debug=true without check and only prints the traffic tables. An empty
// TRAFFIC_AZ prints nothing and is not an error.
Error rebalanceDebug(Command& cmd, const std::string& kind, const RebalanceFlags& flags) {
  auto r = common::CURLPerform(
      "POST", rebalanceURL(cmd, "type=" + common::QueryEscape(kind) + "&is_debug=true"), nullptr,
      "", common::LeafOptions(cmd));
  if (!r.ok()) return *r.error;
  Node data = r.reply.Get("DATA");
  Node byAZ = data.Get("TRAFFIC_AZ");
  if (byAZ.Len() == 0) return std::nullopt;

  auto num = [](Node v) { return jsonparser::IntegerOrZero(v); };
  Out("\n");
  table::Table azTable;
  azTable.SetHeader({"REGION", "AZ", "ANALYZER_IP", "ANALYZER_STATE", "AZ_TRAFFIC", "AGENT_COUNT",
                     "ANALYZER_TRAFFIC"});
  for (Node e : byAZ.Items()) {
    azTable.Append({e.Get("REGION").AsString(), e.Get("AZ").AsString(),
                    e.Get("ANALYZER_IP").AsString(), num(e.Get("ANALYZER_STATE")),
                    num(e.Get("AZ_TRAFFIC")), num(e.Get("AGENT_COUNT")),
                    num(e.Get("ANALYZER_TRAFFIC"))});
  }
  azTable.Render();

  // The per-analyzer table comes from TRAFFIC_ANALYZER and is printed only with --agg-ip.
  if (flags.isAggIP) {
    Out("\n");
    table::Table ipTable;
    ipTable.SetHeader(
        {"REGION", "AZ", "ANALYZER_IP", "ANALYZER_STATE", "AGENT_COUNT", "ANALYZER_TRAFFIC"});
    for (Node e : data.Get("TRAFFIC_ANALYZER").Items()) {
      ipTable.Append({e.Get("REGION").AsString(), e.Get("AZ").AsString(),
                      e.Get("ANALYZER_IP").AsString(), num(e.Get("ANALYZER_STATE")),
                      num(e.Get("AGENT_COUNT")), num(e.Get("ANALYZER_TRAFFIC"))});
    }
    ipTable.Render();
  }
  return std::nullopt;
}

// `rebalanceType` is "null" when both kinds run; the messages then name the kind.
Error rebalance(Command& cmd, const std::string& rebalanceType, const std::string& typeVal,
                const RebalanceFlags& flags) {
  // With --debug, neither the check nor the rebalance request is made.
  if (flags.isDebug) return rebalanceDebug(cmd, typeVal, flags);
  auto needed = ifNeedRebalance(cmd, typeVal);
  if (!needed) return needed.error();
  if (*needed) {
    auto reply = execRebalance(cmd, typeVal);
    if (!reply) return reply.error();
    // A banner naming the kind separates the two outputs when both kinds run.
    if (rebalanceType == "null") {
      Out(fmt::format("------------------------ {} ------------------------\n", typeVal));
    }
    printDetail(*reply);
  } else if (rebalanceType == "null") {
    Out(fmt::format("{}: no balance required\n", typeVal));
  } else {
    Out("no balance required\n");
  }
  return std::nullopt;
}

// With --type only that kind runs; otherwise controller runs, then analyzer. A failure of the
// first does not stop the second, but any failure makes the status failed.
Status runRebalance(Command& cmd, const std::string& typeFlag) {
  RebalanceFlags flags{cmd.GetBool("debug"), cmd.GetBool("agg-ip")};
  bool failed = false;
  auto run = [&](const std::string& rebalanceType, const std::string& kind) {
    if (Error e = rebalance(cmd, rebalanceType, kind, flags)) {
      Out(*e + "\n");
      failed = true;
    }
  };
  if (!typeFlag.empty()) {
    run(typeFlag, typeFlag);
  } else {
    run("null", "controller");
    run("null", "analyzer");
  }
  return failed ? Status::failed : Status::ok;
}

}  // namespace

std::unique_ptr<Command> RegisterAgentCommand() {
  auto agent = command::NewGroup("agent", "agent operation commands", "please run with 'list'.\n");

  auto list = command::NewCommand(
      "list [name]", "list agent info", "ombrix-ctl agent list ombrix-agent -o yaml",
      [](Command& cmd, const Args& args) { return listAgent(cmd, args, cmd.GetString("output")); });
  list->Flags().String("output", 'o', "", "output format");

  auto del = command::NewCommand("delete [name]", "delete agent",
                                 "ombrix-ctl agent delete ombrix-agent", deleteAgent);

  auto update = command::NewCommand(
      "update -f <filename>", "update agent", "ombrix-ctl agent update -f agent.yaml",
      [](Command& cmd, const Args& args) {
        return updateAgent(cmd, args, cmd.GetString("filename"));
      });
  update->Flags().String("filename", 'f', "", "file to use update agent");
  update->MarkFlagRequired("filename");

  auto example = command::NewCommand("update-example", "example agent update yaml",
                                     "ombrix-ctl agent update-example", [](Command&, const Args&) {
                                       Out(example::YamlVtapUpdateConfig);
                                       return Status::ok;
                                     });

  auto rebalanceCmd = command::NewCommand(
      "rebalance", "rebalance controller or analyzer",
      "ombrix-ctl agent rebalance (rebalance controller and analyzer)\n"
      "ombrix-ctl agent rebalance --type=controller\n"
      "ombrix-ctl agent rebalance --type=analyzer",
      [](Command& cmd, const Args&) { return runRebalance(cmd, cmd.GetString("type")); });
  rebalanceCmd->Flags().String("type", 't', "", "request type controller/analyzer");
  rebalanceCmd->Flags().Bool("debug", 'd', false, "enable debug output");
  // The 0 gives this flag no short letter.
  rebalanceCmd->Flags().Bool("agg-ip", 0, false,
                             "aggregation based on analyzer ip, type only support analzyer");

  agent->AddCommand(std::move(list));
  agent->AddCommand(std::move(del));
  agent->AddCommand(std::move(update));
  agent->AddCommand(std::move(example));
  agent->AddCommand(std::move(rebalanceCmd));
  return agent;
}

}  // namespace ombrix::ctl
