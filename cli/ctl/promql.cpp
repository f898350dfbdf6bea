// promql: statistics of the PromQL queries run over a time window.
#include <strings.h>

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "cli/command/duration.h"
#include "cli/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/table/table.h"
#include "cli/ctl/groups.h"

namespace ombrix::ctl {
namespace {

using command::Args;
using command::Status;
using jsonparser::Value;

constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// An RFC 3339 date and time with its zone ("Z" or "+08:00"), a fraction of
// a second allowed; returns Unix seconds, the fraction dropped.
std::expected<int64_t, std::string> parseRFC3339(std::string_view text) {
  std::string_view s = text;
  auto fail = [&](std::string_view rest, std::string_view elem) {
    return std::unexpected(fmt::format("parsing time \"{}\" as \"{}\": cannot parse \"{}\" as \"{}\"",
                                       text, kRFC3339, rest, elem));
  };
  auto num = [&](size_t n, int& out, std::string_view elem) -> bool {
    if (s.size() < n) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    (void)elem;
    return true;
  };
  auto lit = [&](char c) {
    if (s.empty() || s[0] != c) return false;
    s.remove_prefix(1);
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!num(4, year, "2006")) return fail(s, "2006");
  if (!lit('-')) return fail(s, "-");
  if (!num(2, month, "01")) return fail(s, "01");
  if (!lit('-')) return fail(s, "-");
  if (!num(2, day, "02")) return fail(s, "02");
  if (!lit('T')) return fail(s, "T");
  if (!num(2, hour, "15")) return fail(s, "15");
  if (!lit(':')) return fail(s, ":");
  if (!num(2, minute, "04")) return fail(s, "04");
  if (!lit(':')) return fail(s, ":");
  if (!num(2, second, "05")) return fail(s, "05");
  if (!s.empty() && (s[0] == '.' || s[0] == ',')) {
    size_t i = 1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == 1) return fail(s, "Z07:00");
    s.remove_prefix(i);
  }
  int offset = 0;
  if (lit('Z')) {
  } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    int sign = s[0] == '-' ? -1 : 1;
    std::string_view zone = s;
    s.remove_prefix(1);
    int oh, om;
    if (!num(2, oh, "07") || !lit(':') || !num(2, om, "00")) return fail(zone, "Z07:00");
    if (oh > 24 || om > 59) {
      return std::unexpected(fmt::format("parsing time \"{}\": time zone offset out of range", text));
    }
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return fail(s, "Z07:00");
  }
  if (!s.empty()) {
    return std::unexpected(
        fmt::format("parsing time \"{}\": extra text: \"{}\"", text, s));
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12) {
    return std::unexpected(fmt::format("parsing time \"{}\": month out of range", text));
  }
  if (day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) {
    return std::unexpected(fmt::format("parsing time \"{}\": day out of range", text));
  }
  if (hour > 23) return std::unexpected(fmt::format("parsing time \"{}\": hour out of range", text));
  if (minute > 59) {
    return std::unexpected(fmt::format("parsing time \"{}\": minute out of range", text));
  }
  if (second > 59) {
    return std::unexpected(fmt::format("parsing time \"{}\": second out of range", text));
  }
  int64_t days = daysFromCivil(year, unsigned(month), unsigned(day));
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Window {
  int64_t from = 0, to = 0;
};

std::expected<Window, std::string> getQueryTime(Command& cmd) {
  std::string since = cmd.GetString("since");
  std::string fromText = cmd.GetString("from");
  std::string toText = cmd.GetString("to");
  std::optional<int64_t> from, to;
  if (!fromText.empty()) {
    auto t = parseRFC3339(fromText);
    if (!t) return std::unexpected(t.error());
    from = *t;
  }
  if (!toText.empty()) {
    auto t = parseRFC3339(toText);
    if (!t) return std::unexpected(t.error());
    to = *t;
  }
  Window w;
  if (!from && !to) {
    auto d = command::ParseDuration(since.empty() ? "1h" : since);
    if (!d) return std::unexpected(d.error());
    auto now = std::chrono::system_clock::now();
    auto start = now - *d;
    w.to = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    w.from = std::chrono::floor<std::chrono::seconds>(start.time_since_epoch()).count();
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
  if (w.from > w.to) {
    return std::unexpected(
        fmt::format("query time from: {} should not greater than to: {}", w.from, w.to));
  }
  return w;
}

std::string joinComma(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
  return out;
}

enum class Cell { count, duration, text };

Cell cellKind(std::string_view column) {
  auto is = [&](const char* name) { return strcasecmp(std::string(column).c_str(), name) == 0; };
  if (is("QUERY_COUNT")) return Cell::count;
  if (is("AVG_DURATION(MS)") || is("MAX_DURATION(MS)")) return Cell::duration;
  return Cell::text;
}

std::optional<std::string> statsQuery(Command& cmd, Window w, const std::string& metric,
                                      const std::vector<std::string>& targetLabels,
                                      const std::vector<std::string>& appLabels) {
  std::string path = fmt::format("/prom/api/v1/analysis?from={}&to={}", w.from, w.to);
  if (!metric.empty()) path += "&metric=" + common::QueryEscape(metric);
  if (!targetLabels.empty()) path += "&target=" + common::QueryEscape(joinComma(targetLabels));
  if (!appLabels.empty()) path += "&app=" + common::QueryEscape(joinComma(appLabels));
  common::Server server = common::GetServerInfo(cmd);
  auto res = common::CURLPerform("GET", common::ServerURL(server.IP, server.Port) + path, nullptr,
                                 "",
                                 {common::WithTimeout(common::GetTimeout(cmd)),
                                  common::WithORGID(common::GetORGID(cmd))});
  if (!res.ok()) {
    command::Out(*res.error + "\n");
    return res.error;
  }
  std::vector<std::string> columns;
  bool allText = true;
  for (const Value& c : res.reply["Columns"].Items()) {
    if (!c.IsString()) allText = false;
    columns.push_back(c.AsString());
  }
  if (!allText) columns.clear();
  table::Table t;
  if (!columns.empty()) t.SetHeader(columns);
  for (const Value& row : res.reply["Values"].Items()) {
    std::vector<std::string> cells;
    for (size_t i = 0; i < columns.size(); ++i) {
      const Value& v = row.At(i);
      switch (cellKind(columns[i])) {
        case Cell::count: cells.push_back(std::to_string(v.AsInt())); break;
        case Cell::duration: cells.push_back(fmt::format("{:.6f}", v.AsFloat())); break;
        case Cell::text: cells.push_back(v.AsString()); break;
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
    const std::vector<std::string> all = {"*"};
    switch (which) {
      case Labels::stats:
        if (cmd.GetBool("all-labels")) target = app = all;
        break;
      case Labels::target:
        target = cmd.GetStringSlice("target-labels");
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
