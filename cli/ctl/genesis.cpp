// genesis: what the controller's resource discovery has collected from the
// agents (sync tables, Kubernetes API objects, agent statistics, storage).
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/jsonparser/jsonparser.h"
#include "cli/ctl/common/table/writer.h"
#include "cli/ctl/groups.h"

namespace ombrix::ctl {
namespace {

using command::Args;
using command::Err;
using command::Out;
using command::Status;
using common::Node;
using common::Value;
using table::Writer;

// --- the sync tables ---

enum class CellKind { text, integer, boolean };

// One printed column: header is the title shown in the table, member is the key read from each
// DATA element (the two differ for AGENT_ID, which reads VTAP_ID, and CLUSTER_ID), and kind
// chooses how the member's value becomes text.
struct Column {
  std::string_view header;
  std::string_view member;
  CellKind kind;
};

// A whole decimal number as received, whatever its size; "0" for anything
// else (fractions and exponent forms included, even when whole: 12.0, 1e3).
void integerCell(Node v, std::string& out) { out.assign(jsonparser::IntegerText(v).value_or("0")); }

// Writes one cell into out, overwriting what the reused string held. A boolean cell reads "true"
// only for a JSON true, so a missing member, a number or the text "true" all give "false".
void cell(Node element, const Column& c, std::string& out) {
  Node v = element.Get(c.member);
  switch (c.kind) {
    case CellKind::text:
      out.assign(v.AsString());
      return;
    case CellKind::integer:
      integerCell(v, out);
      return;
    case CellKind::boolean:
      out.assign(v.IsBool() && v.AsBool() ? "true" : "false");
      return;
  }
}

// Titles follow the column order; extra, when not empty, becomes one more title after them, which
// is why one spare slot is reserved.
void setHeader(Writer& w, std::span<const Column> columns, std::string_view extra = {}) {
  std::vector<std::string> header;
  header.reserve(columns.size() + 1);
  for (const auto& c : columns) header.emplace_back(c.header);
  if (!extra.empty()) header.emplace_back(extra);
  w.SetHeader(std::move(header));
}

// Fills `row` with the element's cells; `row` is reused from row to row so
// its texts keep their room.
void rowOf(Node element, std::span<const Column> columns, std::vector<std::string>& row) {
  // resize both grows the row on first use and trims it back: tableVinterface appends an IP cell
  // after the column cells, and this call drops it again so every row starts with exactly
  // columns.size() cells.
  row.resize(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) cell(element, columns[i], row[i]);
}

// One row per element of DATA (none when DATA is missing or not a list).
void fillTable(Node reply, Writer& w, std::span<const Column> columns) {
  setHeader(w, columns);
  // Each element of DATA gives one row, in the order received.
  auto items = reply.Get("DATA").Items();
  // The hint is one row per element; tableVinterface gives the same hint even though it can append
  // more rows than elements.
  w.Reserve(items.size(), columns.size());
  std::vector<std::string> row;
  for (const auto& element : items) {
    rowOf(element, columns, row);
    w.Append(row);
  }
  // Rendering happens once, after every row has been appended.
  w.Render();
}

using T = CellKind;

// The sync column sets; each one pairs with one table function below and one type in kSyncTables.
constexpr Column kVm[] = {{"NAME", "NAME", T::text},
                          {"LABEL", "LABEL", T::text},
                          {"LAUNCH_SERVER", "LAUNCH_SERVER", T::text},
                          {"STATE", "STATE", T::integer}};
constexpr Column kVpc[] = {{"NAME", "NAME", T::text}};
constexpr Column kHost[] = {{"HOSTNAME", "HOSTNAME", T::text}, {"IP", "IP", T::text}};
constexpr Column kPort[] = {{"MAC", "MAC", T::text},
                            {"TYPE", "TYPE", T::integer},
                            {"DEVICETYPE", "DEVICETYPE", T::integer}};
constexpr Column kLldp[] = {{"SYSTEM_NAME", "SYSTEM_NAME", T::text},
                            {"HOST_IP", "HOST_IP", T::text},
                            {"HOST_INTERFACE", "HOST_INTERFACE", T::text},
                            {"MANAGEMENT_ADDRESS", "MANAGEMENT_ADDRESS", T::text},
                            {"VINTERFACE_DESCRIPTION", "VINTERFACE_DESCRIPTION", T::text}};
constexpr Column kIp[] = {{"IP", "IP", T::text}, {"MASKLEN", "MASKLEN", T::integer}};
// The AGENT_ID column is filled from the VTAP_ID member of each element.
constexpr Column kVip[] = {{"IP", "IP", T::text}, {"AGENT_ID", "VTAP_ID", T::integer}};
constexpr Column kNetwork[] = {{"NAME", "NAME", T::text},
                               {"EXTERNAL", "EXTERNAL", T::boolean},
                               {"SEGMENTATION_ID", "SEGMENTATION_ID", T::integer},
                               {"NET_TYPE", "NET_TYPE", T::integer}};
// The last column, IP, is one address of IPS per row (tableVinterface).
constexpr Column kVinterface[] = {{"MAC", "MAC", T::text},
                                  {"NAME", "NAME", T::text},
                                  {"TAP_MAC", "TAP_MAC", T::text},
                                  {"TAP_NAME", "TAP_NAME", T::text},
                                  {"IF_TYPE", "IF_TYPE", T::text},
                                  {"DEVICE_TYPE", "DEVICE_TYPE", T::text},
                                  {"DEVICE_NAME", "DEVICE_NAME", T::text},
                                  {"HOST_IP", "HOST_IP", T::text},
                                  {"AGENT_ID", "VTAP_ID", T::integer},
                                  {"CLUSTER_ID", "KUBERNETES_CLUSTER_ID", T::text},
                                  {"NETNS_ID", "NETNS_ID", T::integer},
                                  {"TEAM_ID", "TEAM_ID", T::integer}};
// START_TIME is taken as text, exactly as received.
constexpr Column kProcess[] = {{"PID", "PID", T::integer},
                               {"AGENT_ID", "VTAP_ID", T::integer},
                               {"NETNS_ID", "NETNS_ID", T::integer},
                               {"NAME", "NAME", T::text},
                               {"PROCESS_NAME", "PROCESS_NAME", T::text},
                               {"USER", "USER", T::text},
                               {"START_TIME", "START_TIME", T::text}};

// Each wrapper binds one column set to fillTable so that it matches the print pointer type of
// SyncTable.
void tableVm(Node reply, Writer& w) { fillTable(reply, w, kVm); }
void tableVpc(Node reply, Writer& w) { fillTable(reply, w, kVpc); }
void tableHost(Node reply, Writer& w) { fillTable(reply, w, kHost); }
void tablePort(Node reply, Writer& w) { fillTable(reply, w, kPort); }
void tableLldp(Node reply, Writer& w) { fillTable(reply, w, kLldp); }
void tableIp(Node reply, Writer& w) { fillTable(reply, w, kIp); }
void tableVip(Node reply, Writer& w) { fillTable(reply, w, kVip); }
void tableNetwork(Node reply, Writer& w) { fillTable(reply, w, kNetwork); }
void tableProcess(Node reply, Writer& w) { fillTable(reply, w, kProcess); }

// One row per address in IPS: the first piece always gives a row (an
// interface without addresses still shows), later empty pieces give none.
void tableVinterface(Node reply, Writer& w) {
  // Example: IPS "a,,b" gives the pieces "a", "" and "b", and so two rows. IPS "" gives one row
  // with an empty IP. IPS ",a" gives a row with an empty IP and then a row for "a".
  setHeader(w, kVinterface, "IP");
  auto items = reply.Get("DATA").Items();
  w.Reserve(items.size(), std::size(kVinterface) + 1);
  std::vector<std::string> row;
  for (const auto& element : items) {
    std::string_view ips = element.Get("IPS").AsString();
    bool first = true;
    for (;;) {
      std::size_t comma = ips.find(',');
      // With no comma left, substr(0, npos) takes the rest of the text as the last piece. A
      // trailing comma leaves an empty last piece, which gives no row.
      std::string_view piece = ips.substr(0, comma);
      if (first || !piece.empty()) {
        rowOf(element, kVinterface, row);
        // The IP cell goes after the column cells; the next rowOf call cuts it off again.
        row.emplace_back(piece);
        w.Append(row);
      }
      first = false;
      if (comma == std::string_view::npos) break;
      // Skipping the comma itself means consecutive commas produce empty pieces, and those are
      // skipped by the test above.
      ips.remove_prefix(comma + 1);
    }
  }
  w.Render();
}

// Maps one value of --type to the function that fills the writer from the reply.
struct SyncTable {
  std::string_view type;
  void (*print)(Node, Writer&);
};

// The types are distinct, so a given --type selects at most one table.
constexpr SyncTable kSyncTables[] = {
    {"vm", tableVm},           {"vpc", tableVpc},         {"host", tableHost},
    {"port", tablePort},       {"lldp", tableLldp},       {"ip", tableIp},
    {"vip", tableVip},         {"network", tableNetwork}, {"vinterface", tableVinterface},
    {"process", tableProcess},
};

// --- the leaves ---

Status syncInfo(Command& cmd, const std::string& type) {
  // The sync request goes straight to the configured server IP and Port, unlike agentInfo, which
  // first resolves a pod address.
  common::Server server = common::GetServerInfo(cmd);
  std::string url =
      common::ServerURL(server.IP, server.Port) + "/v1/sync/" + common::PathEscape(type) + "/";
  auto r = common::CURLPerform("GET", url, nullptr, "", common::LeafOptions(cmd));
  if (!r.ok()) {
    Err(*r.error + "\n");
    return Status::failed;
  }
  Writer w(Writer::Settings{
      .headerAlignment = table::Align::left, .alignment = table::Align::left, .gap = "  "});
  // The type is compared exactly; an unknown one prints nothing.
  for (const auto& t : kSyncTables) {
    // After the first match the loop stops, so a type is printed once at most.
    if (t.type == type) {
      t.print(r.reply, w);
      break;
    }
  }
  return Status::ok;
}

// Prints one reported object re-indented, or why it is not JSON.
bool printK8sObject(Node element) {
  // The element is expected to be text holding one JSON object; any element that fails to format
  // is reported on Out and counted as a failure.
  auto formatted = common::JsonFormat(element.AsString());
  if (!formatted) {
    Out("format json str faild: " + formatted.error() + "\n");
    return false;
  }
  Out(*formatted + "\n");
  return true;
}

Status k8sInfo(Command& cmd, const Args& args, const std::string& type) {
  // The cluster id is positional and required; only the first argument is used.
  if (args.empty()) {
    Err(fmt::format("must specify cluster_id.\nExample: {}\n", cmd.example));
    return Status::failed;
  }
  common::Server server = common::GetServerInfo(cmd);
  std::string url = common::ServerURL(server.IP, server.Port) + "/v1/kubernetes-info/" +
                    common::PathEscape(args[0]) + "/";
  auto r = common::CURLPerform("GET", url, nullptr, "", common::LeafOptions(cmd));
  if (!r.ok()) {
    Err(*r.error + "\n");
    return Status::failed;
  }
  Node data = r.reply.Get("DATA");
  bool ok = true;
  if (!type.empty()) {
    // When a type is given, it must be a key of DATA, and DATA must be an object, before anything
    // is printed.
    if (!data.IsObject() || !data.Has(type)) {
      Err(fmt::format("not found k8s resource type: {}\n", type));
      return Status::failed;
    }
    // The print call comes before && ok, so every element is still printed after an earlier one
    // fails; the status only records that some element failed.
    for (const auto& element : data.Get(type).Items()) ok = printK8sObject(element) && ok;
    return ok ? Status::ok : Status::failed;
  }
  // Without a type: every member that is a list, its text elements only.
  for (const auto& member : data.MemberValues()) {
    for (const auto& element : member.Items()) {
      // Without a type, elements that are not text are skipped silently, whereas with a type every
      // element goes to printK8sObject.
      if (element.IsString()) ok = printK8sObject(element) && ok;
    }
  }
  return ok ? Status::ok : Status::failed;
}

Status agentInfo(Command& cmd, const Args& args) {
  // The agent id is optional; with none, the path ends in "//".
  std::string id = args.empty() ? std::string() : args[0];
  common::Server server = common::GetServerInfo(cmd);
  // Agent statistics are asked from the pod address resolved from the controller address, on
  // SvcPort; a failed resolution ends the command before any request is sent.
  auto pod = common::ConvertControllerAddrToPodIP(server.IP, server.Port, common::GetTimeout(cmd));
  if (!pod) {
    Err(pod.error() + "\n");
    return Status::failed;
  }
  std::string url =
      common::ServerURL(*pod, server.SvcPort) + "/v1/agent-stats/" + common::PathEscape(id) + "/";
  auto r = common::CURLPerform("GET", url, nullptr, "", common::LeafOptions(cmd));
  if (!r.ok()) {
    Err(*r.error + "\n");
    return Status::failed;
  }
  // The whole reply is printed, not only DATA, with keys sorted and a four-space indent.
  Out(json::Write(r.reply, {.indent = "    ", .order = json::KeyOrder::sorted}) + "\n");
  return Status::ok;
}

Status storageInfo(Command& cmd, const Args& args) {
  if (args.empty()) {
    Err(fmt::format("must specify agent id.\nExample: {}\n", cmd.example));
    return Status::failed;
  }
  // The agent id is path-escaped; the request and all output are left to GetURLInfo.
  return common::GetURLInfo(cmd, "/v1/genesis-storage/" + common::PathEscape(args[0]) + "/",
                            common::LeafOptions(cmd));
}

}  // namespace

// Builds the genesis group with four leaves; agent and storage are passed directly because their
// signatures already match the leaf callback.
std::unique_ptr<Command> RegisterGenesisCommand() {
  auto group = command::NewGroup("genesis", "genesis operation commands",
                                 "please run with 'sync | k8s | agent | storage'.\n");

  auto sync = command::NewCommand(
      "sync", "genesis sync info", "ombrix-ctl genesis sync",
      [](Command& cmd, const Args&) { return syncInfo(cmd, cmd.GetString("type")); });
  // The default of vinterface makes a plain "genesis sync" print the interface table.
  sync->Flags().String("type", 't', "vinterface",
                       "genesis sync type: 'vm | vpc | host | port | lldp | ip | vip | network | "
                       "vinterface | process'\ndefault: vinterface");
  group->AddCommand(std::move(sync));

  auto k8s = command::NewCommand(
      "k8s", "genesis k8s info", "ombrix-ctl genesis k8s cluster_id",
      [](Command& cmd, const Args& args) { return k8sInfo(cmd, args, cmd.GetString("type")); });
  // The value is compared with the member keys of DATA exactly, as received, so it must match one
  // of the controller's type names character for character.
  k8s->Flags().String("type", 't', "",
                      "k8s info resource type: '*version.Info | *v1.Pod | *v1.ConfigMap | "
                      "*v1.Namespace | \n*v1.Service | *v1.Deployment | *v1.DaemonSet | "
                      "*v1.ReplicaSet | *v1beta1.Ingress | \n*v1.CloneSet | *v1.StatefulSet'");
  group->AddCommand(std::move(k8s));

  group->AddCommand(command::NewCommand(
      "agent", "genesis agent info", "ombrix-ctl genesis agent -i node_ip [agent_id]", agentInfo));
  group->AddCommand(command::NewCommand("storage", "genesis storage info",
                                        "ombrix-ctl genesis storage agent_id", storageInfo));
  return group;
}

}  // namespace ombrix::ctl
