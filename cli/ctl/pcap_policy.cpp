// pcap-policy: which traffic the platform captures as packets.
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/table/writer.h"
#include "cli/ctl/common/yaml.h"
#include "cli/ctl/groups.h"
#include "server/common/time.h"
#include "server/controller/db/mysql/pcap_policy.h"

namespace ombrix::ctl {
namespace {

using command::Args;
using command::Status;
using json::Node;
using json::Value;
using mysql::PcapPolicy;

// Numeric capture types as stored in a policy's SourceCaptureType and DestCaptureType;
// captureTypeMapUint maps each one to the name shown in YAML output.
constexpr uint64_t COMPUTE_RESOURCE = 1;
constexpr uint64_t NETWORK_RESOURCE = 2;
constexpr uint64_t CONTAINER_RESOURCE = 3;

const std::map<uint64_t, std::string>& captureTypeMapUint() {
  // Built once on first call as a function-local static, so every caller shares the same map.
  static const std::map<uint64_t, std::string> m = {
      {COMPUTE_RESOURCE, "compute_resource"},
      {NETWORK_RESOURCE, "network_resource"},
      {CONTAINER_RESOURCE, "container_resource"},
  };
  return m;
}

std::string captureTypeName(uint64_t v) {
  auto it = captureTypeMapUint().find(v);
  // Any value outside the three constants, such as 0 or 4, gives an empty string rather than an
  // error, so YAML shows an empty capture type.
  return it == captureTypeMapUint().end() ? std::string() : it->second;
}

// Integers keep their exact text (a double would round those above 2^53);
// every other number is written back in its shortest decimal form.
void normaliseNumbers(Value& v) {
  if (v.IsNumber()) {
    std::string_view t = v.NumberTextOf();
    // Text with no '.', 'e' or 'E' counts as an integer and is left untouched, so "-7" or a
    // 20-digit id passes through exactly as written.
    bool integer = t.find_first_of(".eE") == std::string::npos;
    if (!integer) {
      double d = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
      // Rewritten only when from_chars consumes the whole text; for example "2.50" becomes the
      // shortest form of 2.5. Text it cannot fully parse keeps its original form.
      if (ec == std::errc() && end == t.data() + t.size()) v = Value::NumberText(json::FormatFloat(d));
    }
  } else if (v.IsArray()) {
    // Recurses into every element and member value, so numbers nested at any depth are handled.
    for (size_t i = 0; i < v.Size(); ++i) normaliseNumbers(v.MutableAt(i));
  } else if (v.IsObject()) {
    for (Value& m : v.MutableMemberValues()) normaliseNumbers(m);
  }
}

std::expected<Value, std::string> parseConfig(Command& cmd) {
  std::string text = cmd.GetString("config");
  // An empty --config, including the flag left at its default, fails before any parsing or
  // request.
  if (text.empty()) return std::unexpected("error: --config parameter is required");
  // Whole text, not the first value only: "{...} junk" is not a configuration.
  if (auto whole = common::JsonFormat(text); !whole) {
    return std::unexpected("error unmarshalling config: " + whole.error());
  }
  // Parsed a second time to get the value itself, now that the whole text is known to be valid
  // JSON.
  auto v = json::ParseValue(text);
  if (!v) return std::unexpected("error unmarshalling config: " + v.error());
  // Arrays, strings and numbers parse fine but are rejected here, because the request body must be
  // an object.
  if (!v->IsObject()) {
    return std::unexpected("error unmarshalling config: the configuration is not a JSON object");
  }
  // Done before returning, so the body that sendConfig sends carries the normalised numbers.
  normaliseNumbers(*v);
  return std::move(*v);
}

std::string policyURL(Command& cmd) {
  return common::APIURL(cmd, "/v1/pcap-policy/");
}

// Shared by create and update. Both send the parsed configuration as the body to the same URL and
// differ only in HTTP method and in the message printed on success.
Status sendConfig(Command& cmd, std::string_view method, std::string_view done) {
  auto config = parseConfig(cmd);
  if (!config) {
    command::Err(config.error() + "\n");
    return Status::failed;
  }
  // The body is the normalised config object, sent to the collection URL with nothing added to the
  // path.
  auto res = common::CURLPerform(method, policyURL(cmd), &*config, "", common::LeafOptions(cmd));
  if (!res.ok()) {
    command::Err(*res.error + "\n");
    return Status::failed;
  }
  command::Out(done);
  return Status::ok;
}

Status createPcapPolicy(Command& cmd, const Args&) {
  return sendConfig(cmd, "POST", "PCAP policy create complete.\n");
}

Status updatePcapPolicy(Command& cmd, const Args&) {
  return sendConfig(cmd, "PATCH", "PCAP policy update complete.");
}

Status deletePcapPolicy(Command& cmd, const Args& args) {
  // Only the first argument is used as the name; any further arguments are ignored.
  if (args.empty()) {
    command::Err(fmt::format("must specify name.\nExample: {}", cmd.example));
    return Status::failed;
  }
  // The name travels as a query parameter and is escaped, so a space or '&' in it cannot break the
  // query string.
  auto res = common::CURLPerform("DELETE", policyURL(cmd) + "?name=" + common::QueryEscape(args[0]),
                                 nullptr, "", common::LeafOptions(cmd));
  if (!res.ok()) {
    command::Err(*res.error + "\n");
    return Status::failed;
  }
  command::Out("PCAP policy delete complete.");
  return Status::ok;
}

// Builds the multi-line cell for one filter side, with one "label:value" line per non-empty field
// in a fixed order where the pod name comes before IP. For example, cluster "c1" with port 80 and
// every other field empty gives two lines, the cluster and then the port. If all fields are empty,
// the cell is empty.
std::string getFieldValues(const std::string& computeName, const std::string& cluster,
                           const std::string& ns, const std::string& workload, uint64_t port,
                           const std::string& podName, const std::string& ip,
                           const std::string& protocol) {
  std::string out;
  if (!computeName.empty()) out += fmt::format("云服务器:{}\n", computeName);
  if (!cluster.empty()) out += fmt::format("集群:{}\n", cluster);
  if (!ns.empty()) out += fmt::format("命名空间:{}\n", ns);
  if (!workload.empty()) out += fmt::format("工作负载:{}\n", workload);
  if (!podName.empty()) out += fmt::format("Pod名称:{}\n", podName);
  if (!ip.empty()) out += fmt::format("IP:{}\n", ip);
  // Port 0 is treated as unset and left out.
  if (port != 0) out += fmt::format("端口:{}\n", port);
  if (!protocol.empty()) out += fmt::format("协议:{}\n", protocol);
  return out;
}

// The YAML view of one policy: every key, in this order.
Value PolicyOutput(const PcapPolicy& p) {
  // Object keys keep insertion order, and that order fixes the field order of the YAML output.
  Value o = Value::Object();
  o.Set("id", Value(p.ID));
  o.Set("name", Value(p.Name));
  o.Set("state", Value(p.State));
  // Capture types are written as names via captureTypeName, not as their stored numbers.
  o.Set("source_capture_type", Value(captureTypeName(p.SourceCaptureType)));
  o.Set("source_compute_name", Value(p.SourceComputeName));
  o.Set("source_cluster", Value(p.SourceCluster));
  o.Set("source_namespace", Value(p.SourceNamespace));
  o.Set("source_workload", Value(p.SourceWorkload));
  o.Set("source_pod_name", Value(p.SourcePodName));
  o.Set("source_ip", Value(p.SourceIP));
  o.Set("source_port", Value(p.SourcePort));
  o.Set("source_protocol", Value(p.SourceProtocol));
  o.Set("dest_capture_type", Value(captureTypeName(p.DestCaptureType)));
  o.Set("dest_compute_name", Value(p.DestComputeName));
  o.Set("dest_cluster", Value(p.DestCluster));
  o.Set("dest_namespace", Value(p.DestNamespace));
  o.Set("dest_workload", Value(p.DestWorkload));
  o.Set("dest_pod_name", Value(p.DestPodName));
  o.Set("dest_ip", Value(p.DestIP));
  o.Set("dest_port", Value(p.DestPort));
  o.Set("dest_protocol", Value(p.DestProtocol));
  o.Set("max_packet_size", Value(p.MaxPacketSize));
  o.Set("capture_duration", Value(p.CaptureDuration));
  o.Set("lcuuid", Value(p.Lcuuid));
  // Timestamps are formatted as RFC3339 text, so YAML shows readable times instead of raw values.
  o.Set("created_at", Value(servercommon::FormatRFC3339(p.CreatedAt)));
  o.Set("updated_at", Value(servercommon::FormatRFC3339(p.UpdatedAt)));
  o.Set("team_id", Value(p.TeamID));
  o.Set("user_id", Value(p.UserID));
  return o;
}

void outputAsYAML(const std::vector<PcapPolicy>& policies) {
  Value list = Value::Array();
  // Policies keep the order in which the server returned them.
  for (const PcapPolicy& p : policies) list.Push(PolicyOutput(p));
  command::Out(common::JSONToYAML(list));
}

void outputAsTable(const std::vector<PcapPolicy>& policies) {
  table::Writer::Settings s;
  s.headerAlignment = table::Align::left;
  s.alignment = table::Align::left;
  s.gap = "  ";
  s.headerLine = true;
  s.autoFormatHeaders = true;
  s.autoWrapText = true;
  table::Writer w(std::move(s));
  w.SetHeader({"ID", "名称", "启/禁用", "采集点过滤规则", "对端过滤规则", "Payload截断", "采集时长",
               "更新时间"});
  // Sized for the row count and the eight header columns; each appended row must supply eight
  // cells in the same order.
  w.Reserve(policies.size(), 8);
  for (const PcapPolicy& p : policies) {
    // Only state 1 shows as enabled; any other state value shows as disabled.
    w.Append({std::to_string(p.ID), p.Name, p.State == 1 ? "启用" : "禁用",
              getFieldValues(p.SourceComputeName, p.SourceCluster, p.SourceNamespace,
                             p.SourceWorkload, p.SourcePort, p.SourcePodName, p.SourceIP,
                             p.SourceProtocol),
              getFieldValues(p.DestComputeName, p.DestCluster, p.DestNamespace, p.DestWorkload,
                             p.DestPort, p.DestPodName, p.DestIP, p.DestProtocol),
              std::to_string(p.MaxPacketSize), std::to_string(p.CaptureDuration),
              servercommon::FormatRFC3339(p.UpdatedAt)});
  }
  w.Render();
}

// Fetches all policies, or only those matching a name when a non-empty first argument is given,
// then prints them as YAML or as a table.
Status listPcapPolicy(Command& cmd, const Args& args, const std::string& output) {
  std::string url = policyURL(cmd);
  // An empty-string argument counts as no argument, so every policy is listed.
  if (!args.empty() && !args[0].empty()) url += "?name=" + common::QueryEscape(args[0]);
  auto res = common::CURLPerform("GET", url, nullptr, "", common::LeafOptions(cmd));
  if (!res.ok()) {
    command::Err(*res.error + "\n");
    return Status::failed;
  }
  // Only the reply's DATA member is decoded into policies; if decoding fails, the error is
  // reported and nothing is printed.
  auto policies = mysql::DecodePcapPolicies(res.reply["DATA"].ToValue());
  if (!policies) {
    command::Err("Failed to unmarshal JSON: " + policies.error() + "\n");
    return Status::failed;
  }
  // Only the exact value "yaml" selects YAML; any other value, including the empty default, gives
  // the table.
  if (output == "yaml") outputAsYAML(*policies);
  else outputAsTable(*policies);
  return Status::ok;
}

constexpr const char* kConfigHelp = "JSON formatted configuration for the pcap policy";

}  // namespace

// Builds the group and its four leaves. Create and update each need --config, list takes
// -o/--output, and delete takes its name as an argument and has no flags.
std::unique_ptr<Command> RegisterPcapPolicyCommand() {
  auto c = command::NewGroup("pcap-policy", "pcap policy operation commands",
                             "please run with 'create | update | delete | list'.\n");
  auto create = command::NewCommand(
      "create", "create pcap policy",
      "ombrix-ctl pcap-policy create --config '{\"name\": \"example\", \"source_capture_type\": "
      "\"compute_resource\" , ...}'",
      createPcapPolicy);
  create->Flags().String("config", 0, "", kConfigHelp);
  auto update = command::NewCommand(
      "update", "update pcap policy",
      "ombrix-ctl pcap-policy update --config '{\"name\": \"example\", \"source_capture_type\": "
      "\"compute_resource\" , ...}'",
      updatePcapPolicy);
  update->Flags().String("config", 0, "", kConfigHelp);
  auto list = command::NewCommand("list [name]", "list pcap policy info",
                                  "ombrix-ctl pcap-policy list policy-name",
                                  [](Command& cmd, const Args& args) {
                                    // The output format is read when the leaf runs, not when it is
                                    // registered.
                                    return listPcapPolicy(cmd, args, cmd.GetString("output"));
                                  });
  list->Flags().String("output", 'o', "", "output yaml format");
  auto del = command::NewCommand("delete [name]", "delete pcap policy",
                                 "ombrix-ctl pcap-policy delete policy-name", deletePcapPolicy);
  c->AddCommand(std::move(create));
  c->AddCommand(std::move(update));
  c->AddCommand(std::move(list));
  c->AddCommand(std::move(del));
  return c;
}

}  // namespace ombrix::ctl
