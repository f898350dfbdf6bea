// server: the controllers and ingesters ("analyzers") the controller knows.
#include <charconv>

#include <fmt/format.h>

#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/jsonparser/jsonparser.h"
#include "cli/ctl/common/table/table.h"
#include "cli/ctl/groups.h"

namespace ombrix::ctl {
namespace {

using command::Args;
using command::Status;
using json::Node;
using json::Value;

// An integer cell: a whole decimal number as received, else "0".
std::string intCell(Node v) {
  return std::string(jsonparser::IntegerText(v).value_or("0"));
}

Status listServers(Command& cmd, std::string_view path, bool withMasterColumn) {
  common::Server server = common::GetServerInfo(cmd);
  auto res = common::CURLPerform("GET", common::ServerURL(server.IP, server.Port) + std::string(path),
                                 nullptr, "",
                                 common::LeafOptions(cmd));
  // On a failed request the error text is printed, nothing else is shown and the command reports
  // failure.
  if (!res.ok()) {
    command::Out(*res.error + "\n");
    return Status::failed;
  }
  Node data = res.reply["DATA"];
  // An empty DATA list prints nothing at all, not even the header, and still counts as success.
  if (data.Items().empty()) return Status::ok;
  table::Table t;
  std::vector<std::string> header = {"NAME", "IP", "REGION"};
  // The optional column is added to the header here and to each row at the matching place, so the
  // cells stay under their headers.
  if (withMasterColumn) header.push_back("IS_MASTER_REGION");
  // These three headers pair by position with the three keys read per row: MAX_AGENT_NUM with
  // VTAP_MAX, EXP_AGENT_NUM with VTAP_COUNT, CUR_AGENT_NUM with CUR_VTAP_COUNT; reordering one
  // list without the other mislabels the columns.
  for (auto* h : {"MAX_AGENT_NUM", "EXP_AGENT_NUM", "CUR_AGENT_NUM"}) header.push_back(h);
  t.SetHeader(std::move(header));
  for (Node s : data.Items()) {
    std::vector<std::string> row = {std::string(s["NAME"].AsString()), std::string(s["IP"].AsString()),
                                    std::string(s["REGION_NAME"].AsString())};
    // NODE_TYPE is compared as integer text. Only a value whose text is "1" shows true; a missing
    // or non-integer field reads as "0" and so shows false.
    if (withMasterColumn) row.push_back(intCell(s["NODE_TYPE"]) == "1" ? "true" : "false");
    for (auto* k : {"VTAP_MAX", "VTAP_COUNT", "CUR_VTAP_COUNT"}) row.push_back(intCell(s[k]));
    t.Append(std::move(row));
  }
  t.Render();
  return Status::ok;
}

Status listController(Command& cmd, const Args&) {
  return listServers(cmd, "/v1/controllers/", true);
}

Status listIngerter(Command& cmd, const Args&) {
  return listServers(cmd, "/v1/analyzers/", false);
}

std::unique_ptr<Command> controllerSubCommand() {
  auto c = command::NewGroup("controller", "server controller info", "please run with 'list'\n");
  c->AddCommand(command::NewCommand("list", "list controller info",
                                    "ombrix-ctl server controller list", listController));
  return c;
}

std::unique_ptr<Command> ingesterSubCommand() {
  auto c = command::NewGroup("ingester", "server ingester info", "please run with 'list'\n");
  c->AddCommand(command::NewCommand("list", "list ingester info",
                                    "ombrix-ctl server ingester list", listIngerter));
  return c;
}

}  // namespace

// Builds the top-level server group with two subgroups, controller and ingester, each offering
// only list; both share listServers and differ in path and in the extra column.
std::unique_ptr<Command> RegisterServerCommand() {
  auto c = command::NewGroup("server", "server operation commands",
                             "please run with 'controller | ingester'.\n");
  c->AddCommand(controllerSubCommand());
  c->AddCommand(ingesterSubCommand());
  return c;
}

}  // namespace ombrix::ctl
