// promql: statistics of the PromQL queries run over a time window.
#include <strings.h>

#include <chrono>

#include <fmt/format.h>

#include "base/command/duration.h"
#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/jsonparser/jsonparser.h"
#include "cli/ctl/common/table/table.h"
#include "cli/ctl/groups.h"
#include "server/common/time.h"

namespace ombrix::ctl {
namespace {

using command::Args;
using command::Status;
using json::Node;
using json::Value;

// Current Unix time in whole seconds, truncated toward zero.
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Query window in Unix seconds; getQueryTime guarantees that from <= to.
struct Window {
  int64_t from = 0, to = 0;
};

// Picks the window from --from, --to and --since. With neither time given, from is now minus
// --since (default 1h) and to is now. With only --from, to is now. With only --to, from is 3600
// seconds earlier. With both, they are used as given. --since is ignored whenever --from or --to
// is set.
std::expected<Window, std::string> getQueryTime(Command& cmd) {
  std::string since = cmd.GetString("since");
  std::string fromText = cmd.GetString("from");
  std::string toText = cmd.GetString("to");
  std::optional<int64_t> from, to;
  if (!fromText.empty()) {
    auto t = servercommon::ParseRFC3339(fromText);
    // An unparsable --from or --to returns the parser's error text unchanged.
    if (!t) return std::unexpected(t.error());
    from = t->unix;
  }
  if (!toText.empty()) {
    auto t = servercommon::ParseRFC3339(toText);
    if (!t) return std::unexpected(t.error());
    to = t->unix;
  }
  Window w;
  if (!from && !to) {
    auto d = command::ParseDuration(since.empty() ? "1h" : since);
    if (!d) return std::unexpected(d.error());
    // In 128 bits: a negative --since near the duration limit would overflow
    // the nanoseconds of now minus it.
    auto nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    __int128 startNs = static_cast<__int128>(nowNs) - d->count();
    __int128 fromS = startNs / 1'000'000'000;
    // Integer division truncates toward zero; for example, startNs = -1.5e9 gives -1 with
    // remainder -5e8, which this line corrects to -2.
    if (startNs % 1'000'000'000 < 0) --fromS;  // floor, not truncation
    // To is now in whole seconds; with the 1h default, floor division puts from exactly 3600
    // seconds earlier.
    w.to = nowNs / 1'000'000'000;
    w.from = static_cast<int64_t>(fromS);  // |fromS| < 2^63 ns / 1e9 + now: fits
  } else if (from && !to) {
    w.from = *from;
    w.to = nowSeconds();
  } else if (!from && to) {
    w.to = *to;
    w.from = *to - 3600;
  } else {
    w.from = *from;
    w.to = *to;
  }
  // Equal bounds are allowed; only a from later than to is rejected.
  if (w.from > w.to) {
    return std::unexpected(
        fmt::format("query time from: {} should not greater than to: {}", w.from, w.to));
  }
  return w;
}

// Joins with "," and no spaces, so {"a","b"} gives "a,b" and an empty vector gives "".
std::string joinComma(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
  return out;
}

enum class Cell { count, duration, text };

Cell cellKind(std::string_view column) {
  // Column names match case-insensitively, so "query_count" is also treated as a count.
  auto is = [&](const char* name) { return strcasecmp(std::string(column).c_str(), name) == 0; };
  if (is("QUERY_COUNT")) return Cell::count;
  if (is("AVG_DURATION(MS)") || is("MAX_DURATION(MS)")) return Cell::duration;
  return Cell::text;
}

std::optional<std::string> statsQuery(Command& cmd, Window w, const std::string& metric,
                                      const std::vector<std::string>& targetLabels,
                                      const std::vector<std::string>& appLabels) {
  // From and to go into the query string as whole Unix seconds; each optional filter is appended
  // only when non-empty and is escaped after joining.
  std::string path = fmt::format("/prom/api/v1/analysis?from={}&to={}", w.from, w.to);
  if (!metric.empty()) path += "&metric=" + common::QueryEscape(metric);
  if (!targetLabels.empty()) path += "&target=" + common::QueryEscape(joinComma(targetLabels));
  if (!appLabels.empty()) path += "&app=" + common::QueryEscape(joinComma(appLabels));
  // Queried directly at the server's IP and port rather than through APIURL.
  common::Server server = common::GetServerInfo(cmd);
  auto res = common::CURLPerform("GET", common::ServerURL(server.IP, server.Port) + path, nullptr,
                                 "",
                                 common::LeafOptions(cmd));
  if (!res.ok()) {
    command::Out(*res.error + "\n");
    return res.error;
  }
  std::vector<std::string> columns;
  bool allText = true;
  for (Node c : res.reply["Columns"].Items()) {
    if (!c.IsString()) allText = false;
    columns.emplace_back(c.AsString());
  }
  // If any column name is not a string, all columns are dropped, so no header is set and every row
  // yields an empty cell list.
  if (!allText) columns.clear();
  table::Table t;
  if (!columns.empty()) t.SetHeader(columns);
  for (Node row : res.reply["Values"].Items()) {
    std::vector<std::string> cells;
    // Cells are read by column position, so each rendered row has exactly as many cells as there
    // are columns.
    for (size_t i = 0; i < columns.size(); ++i) {
      Node v = row.At(i);
      switch (cellKind(columns[i])) {
        // Count cells go through IntegerOrZero, and duration cells are printed with six decimals,
        // so 12.5 becomes "12.500000".
        case Cell::count: cells.push_back(jsonparser::IntegerOrZero(v)); break;
        case Cell::duration: cells.push_back(fmt::format("{:.6f}", v.AsFloat())); break;
        case Cell::text: cells.emplace_back(v.AsString()); break;
      }
    }
    t.Append(std::move(cells));
  }
  t.Render();
  return std::nullopt;
}

enum class Labels { stats, target, app };

command::Action leaf(Labels which) {
  return [which](Command& cmd, const Args&) {
    auto w = getQueryTime(cmd);
    if (!w) {
      command::Err(fmt::format("parse time error: {}\n", w.error()));
      return Status::failed;
    }
    std::vector<std::string> target, app;
    // "*" requests every label of that kind.
    const std::vector<std::string> all = {"*"};
    switch (which) {
      case Labels::stats:
        // Only the bare stats leaf reads --all-labels, which requests every target and app label
        // together; without it both lists stay empty.
        if (cmd.GetBool("all-labels")) target = app = all;
        break;
      case Labels::target:
        target = cmd.GetStringSlice("target-labels");
        // With no labels given, the target leaf asks for all target labels, while app labels stay
        // empty; the app leaf below does the reverse.
        if (target.empty()) target = all;
        break;
      case Labels::app:
        app = cmd.GetStringSlice("app-lables");
        if (app.empty()) app = all;
        break;
    }
    if (auto err = statsQuery(cmd, *w, cmd.GetString("metric"), target, app)) {
      command::Err(fmt::format("promql stats query error: {}\n", *err));
      return Status::failed;
    }
    return Status::ok;
  };
}

std::unique_ptr<Command> statsSubCommand() {
  auto stats = command::NewCommand("stats", "stats --metric", "", leaf(Labels::stats));
  // Persistent, so the target and app subcommands also accept --metric and -A.
  stats->PersistentFlags().String("metric", 'm', "", "target metric name for stats analysis");
  stats->PersistentFlags().Bool("all-labels", 'A', false, "query metric and all labels stats info");
  auto target = command::NewCommand("target", "stats target --target-labels", "", leaf(Labels::target));
  target->Flags().StringArray("target-labels", 'l', {},
                              "specific target labels for stats analysis, default: [all]");
  auto app = command::NewCommand("app", "stats app --app-labels", "", leaf(Labels::app));
  app->Flags().StringArray("app-lables", 'l', {},
                           "specific app labels for stats analysis, default: [all]");
  stats->AddCommand(std::move(target));
  stats->AddCommand(std::move(app));
  return stats;
}

}  // namespace

std::unique_ptr<Command> RegisterPromQLCommand() {
  auto c = command::NewGroup("promql", "promql stats", "please run with 'stats'.\n");
  auto& pf = c->PersistentFlags();
  // Since, from and to are persistent on the group, so every stats leaf reads them in
  // getQueryTime.
  pf.String("since", 0, "1h",
            "analysis promql stats since time duration like [5s,1m,5m,1h], default: 1h");
  pf.String("from", 0, "",
            "analysis promql stats from a specific time(RFC3339), e.g.: 2000-01-01T00:00:00");
  pf.String("to", 0, "",
            "analysis promql stats to a specific time(RFC3339), e.g.: 2000-01-01T00:00:00");
  c->AddCommand(statsSubCommand());
  return c;
}

}  // namespace ombrix::ctl
