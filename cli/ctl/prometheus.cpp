// prometheus: dump one of the controller's Prometheus caches (gRPC) and ask
// it to clean old Prometheus data (REST).
#include "cli/ctl/prometheus.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/groups.h"
#include "cli/ctl/halcyra_check.h"
#include "message/controller/grpc/prometheus_debug.h"

namespace ombrix::ctl {

using command::Args;
using command::Status;
using json::Value;

// Renders a JSON node recursively. Null becomes "<nil>", booleans become true or false, numbers
// keep their received text, strings are unquoted, arrays become space-separated items in brackets,
// and objects become "map[...]" with members sorted by key. For example, {"b":1,"a":[true,null]}
// gives "map[a:[true <nil>] b:1]".
std::string GoValueText(json::Node v) {
  switch (v.kind()) {
    case json::Kind::null: return "<nil>";
    case json::Kind::boolean: return v.AsBool() ? "true" : "false";
    case json::Kind::number: return std::string(v.NumberTextOf());
    case json::Kind::string: return std::string(v.AsString());
    case json::Kind::array: {
      std::string s = "[";
      for (size_t i = 0; i < v.Size(); ++i) {
        if (i > 0) s += ' ';
        s += GoValueText(v.At(i));
      }
      return s + "]";
    }
    case json::Kind::object: {
      // Sorts member indices rather than members, so each key stays paired with the MemberValues
      // entry at the same index.
      std::vector<size_t> order(v.Size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      auto keys = v.Keys();
      std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
      std::string s = "map[";
      for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0) s += ' ';
        s += std::string(keys[order[i]]) + ":" + GoValueText(v.MemberValues()[order[i]]);
      }
      return s + "]";
    }
  }
  // Reached only if kind() returns a value outside the six handled cases; yields an empty string.
  return {};
}

namespace {

constexpr const char* kSampleTime = "2006-01-02 15:04:05";

struct CacheType {
  const char* text;
  controller::PrometheusCacheType type;
};

// Maps flag text to the request type; lookup is a linear scan by exact, case-sensitive match.
constexpr CacheType kCacheTypes[] = {
    {"all", controller::PrometheusCacheType::ALL},
    {"metric-name", controller::PrometheusCacheType::METRIC_NAME},
    {"label-name", controller::PrometheusCacheType::LABEL_NAME},
    {"label-value", controller::PrometheusCacheType::LABEL_VALUE},
    {"metric-and-app-layout", controller::PrometheusCacheType::METRIC_AND_APP_LABEL_LAYOUT},
    {"target", controller::PrometheusCacheType::TARGET},
    {"label", controller::PrometheusCacheType::LABEL},
    {"metric-label", controller::PrometheusCacheType::METRIC_LABEL},
    {"metric-target", controller::PrometheusCacheType::METRIC_TARGET},
};

// Prints the cache named by `typeText`; the error otherwise.
std::optional<std::string> prometheusCache(Command& cmd, const std::string& typeText) {
  // The connection is made first, so an unsupported type is reported only once the server can be
  // reached.
  auto conn = getConn(cmd);
  if (!conn) return "connect to server via grpc error";
  const CacheType* t = nullptr;
  // There is no break, but the texts are distinct, so at most one entry matches.
  for (const CacheType& c : kCacheTypes)
    if (typeText == c.text) t = &c;
  if (t == nullptr)
    return fmt::format(
        "type({}) is not supported, please use all | metric-name | label-name | label-value | "
        "metric-and-app-layout | target | label | metric-label | metric-target",
        typeText);
  controller::PrometheusCacheRequest req;
  req.SetType(t->type);
  auto ctx = conn->Context();
  auto resp = controller::NewPrometheusDebugClient(conn->cc).DebugPrometheusCache(req, ctx.get());
  if (!resp) return resp.error().text();
  // A reply without content still prints a single newline.
  std::string out(resp->GetContent().value_or(""));
  out += '\n';
  command::Out(out);
  return std::nullopt;
}

// Posts {"EXPIRED_AT": expiredTime} exactly as given, with no local check of its format, and
// prints the whole reply wrapped in "&{...}".
Status prometheusClear(Command& cmd, const std::string& expiredTime) {
  Value body = Value::Object();
  body.Set("EXPIRED_AT", Value(expiredTime));
  auto res = common::CURLPerform("POST", common::APIURL(cmd, "/v1/prometheus-cleaner-tasks/"), &body, "",
                                 common::LeafOptions(cmd));
  if (!res.ok()) {
    command::Err(*res.error + "\n");
    return Status::failed;
  }
  // The reply is rendered through GoValueText, so object keys appear sorted.
  command::Out("&{" + GoValueText(res.reply) + "}\n");
  return Status::ok;
}

}  // namespace

std::unique_ptr<Command> RegisterPrometheusCommand() {
  auto g = command::NewGroup("prometheus", "prometheus operation commands", "please run with 'cache | cleaner'.\n");
  auto cache = command::NewCommand("cache", "pull prometheus cache data from ombrix-server",
                                   "ombrix-ctl prometheus cache -t metric-name", [](Command& cmd, const Args&) {
                                     // Any error text, including a connection failure, is printed
                                     // to standard output and the leaf fails.
                                     if (auto err = prometheusCache(cmd, cmd.GetString("type"))) {
                                       command::Out(*err + "\n");
                                       return Status::failed;
                                     }
                                     return Status::ok;
                                   });
  cache->Flags().String("type", 't', "all",
                        "cache type, options: all, metric-name, label-name, label-value, metric-and-app-layout, "
                        "target, label, metric-label, metric-target");
  g->AddCommand(std::move(cache));
  auto clear = command::NewCommand(
      "clear", "clear prometheus data in MySQL by ombrix-server, use with caution and not frequently!",
      fmt::format("ombrix-ctl prometheus clear -e \"{}\"", kSampleTime),
      [](Command& cmd, const Args&) { return prometheusClear(cmd, cmd.GetString("expired-time")); });
  // kSampleTime serves both as the flag's format hint and in the example command line.
  clear->Flags().String("expired-time", 'e', "", fmt::format("expired-time format: {}", kSampleTime));
  g->AddCommand(std::move(clear));
  return g;
}

}  // namespace ombrix::ctl
