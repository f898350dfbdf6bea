/*
 * Builds the "ingester" group of the control tool's debug commands and implements its "tc" time
 * converter. ConvertTime tries the whole argument as an integer, then as an RFC 3339 text, then
 * each long run of digits inside it, and renders each instant through fromNumber and timeText.
 * RegisterIngesterCommand first points the debug client at the host and initialises the packages
 * whose commands it adds, then builds the subgroups, moves them under "ingester", attaches that
 * group to the root and finally writes the completion script from the finished tree.
 */
#include "server/ingester/ingesterctl/cmd/cmd.h"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "base/command/output.h"
#include "server/common/time.h"
#include "server/ingester/ingesterctl/cmd/decode_trace.h"
#include "server/ingester/murvel/profiler/profiler.h"
#include "server/ingester/murvel/queue/queue.h"
#include "server/ingester/prometheus/decoder/decoder.h"
#include "server/libs/debug/debug.h"
#include "server/libs/receiver/receiver.h"
#include "server/libs/utils/logger.h"

namespace ombrix::ingesterctl {
namespace {

using command::Command;
using command::NewCommand;

// Shown in the help of "tc", in its usage error and after every unsupported input.
constexpr std::string_view kTimeExample =
    "time format eg: '2020-03-27T07:06:00Z', '1585292760000000000', '1585292760'";
constexpr const char* kDefaultProfileAddress = "http://ombrix-agent.ombrix/api/v1/profile";

// The text form of an instant: date, clock with the fraction (trailing
// zeros dropped), offset and zone abbreviation.
std::string timeText(int64_t unix, int32_t nanos, int32_t offset, const std::string& zone) {
  // CivilFromUnix applies the offset, so the date and clock fields are the local ones.
  servercommon::Civil c = servercommon::CivilFromUnix(unix, offset);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute,
                                c.second);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09}", nanos);
    // Example: nanos 123400000 gives "123400000", then "1234", printed as ".1234"; nanos 0 prints
    // no fraction at all.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  int32_t off = offset < 0 ? -offset : offset;
  // Hours and minutes come from the absolute offset: -18000 gives "-0500" and 10800 gives "+0300".
  std::string offText = fmt::format("{}{:02}{:02}", offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  // Without a zone abbreviation the offset text is printed twice, as in "+0300 +0300".
  return out + " " + offText + " " + (zone.empty() ? offText : zone);
}

struct Instant {
  int64_t unix;
  __int128 unixNano;  // exact: seconds past about 292 years need more than 64 bits
  std::string text;
};

// A number as a time: above 10^17 nanoseconds, else seconds; shown in the
// local zone.
Instant fromNumber(int64_t n) {
  int64_t sec, nsec;
  // Exactly 10^17 is still read as seconds; 100000000000000001 becomes 100000000 seconds and 1
  // nanosecond, and negative numbers are always seconds.
  if (n > 100000000000000000) {
    sec = n / 1000000000;
    nsec = n % 1000000000;
  } else {
    sec = n;
    nsec = 0;
  }
  std::string zone;
  int32_t offset = servercommon::LocalOffset(sec, &zone);
  // The product is taken in 128 bits, because seconds near the int64 limit times 10^9 overflow 64
  // bits.
  return {sec, __int128(sec) * 1000000000 + nsec, timeText(sec, int32_t(nsec), offset, zone)};
}

// One optional sign, "+" or "-", then decimal digits.
std::optional<int64_t> parseInt64(std::string_view s) {
  // from_chars accepts no leading '+', so one is stripped first; "+-5" keeps its '+' and fails,
  // which avoids reading it as -5.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed; an empty text, a lone "+" or a number outside int64 also
  // yield nothing.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string fourLines(std::string_view arg, const Instant& t) {
  return fmt::format("'{}' is convert to:\n  Unix: {}\n  UnixNano: {}\n  String: {}\n", arg, t.unix, t.unixNano,
                     t.text);
}

std::unique_ptr<Command> group(std::string use, std::string shortText) { return NewCommand(std::move(use), std::move(shortText)); }

std::unique_ptr<Command> simple(uint16_t module, std::string use, std::string shortText) {
  return debug::ClientRegisterSimple(module, std::move(use), std::move(shortText), {});
}

}  // namespace

std::string ConvertTime(std::string_view arg) {
  // First form: the whole argument is one integer, shown in the indented four-line layout.
  if (auto n = parseInt64(arg)) {
    return fourLines(arg, fromNumber(*n));
  }
  if (auto t = servercommon::ParseRFC3339(arg)) {
    std::string zone = t->zone;
    if (zone.empty()) {
      // An offset that the local zone has at that instant reads as the local zone.
      std::string local;
      // A parsed offset without a zone name borrows the local abbreviation only when the local
      // zone has that same offset at that instant, otherwise the offset is shown twice.
      if (servercommon::LocalOffset(t->unix, &local) == t->offset) zone = local;
    }
    return fourLines(arg, {t->unix, __int128(t->unix) * 1000000000 + t->nanos,
                           timeText(t->unix, t->nanos, t->offset, zone)});
  }
  std::vector<Instant> times;
  // Last resort: every run of decimal digits is taken on its own, and signs and other characters
  // only separate runs, so "-9223372036854775807" contributes a positive number.
  for (size_t i = 0; i < arg.size();) {
    if (arg[i] < '0' || arg[i] > '9') {
      i++;
      continue;
    }
    size_t j = i;
    while (j < arg.size() && arg[j] >= '0' && arg[j] <= '9') j++;
    // Runs of 10^8 or less are ignored, so "abc12345" finds nothing; runs that overflow int64 fail
    // parseInt64 and are skipped as well.
    if (auto n = parseInt64(arg.substr(i, j - i)); n && *n > 100000000) times.push_back(fromNumber(*n));
    i = j;
  }
  // The "tc" handler reports failure for exactly the outputs that start with this word.
  if (times.empty()) return fmt::format("unsupport time format '{}'\n{}\n", arg, kTimeExample);
  std::string out = fmt::format("'{}' is convert to:\n", arg);
  for (const Instant& t : times) {
    // The digit-run form uses an unindented layout with a blank line after each instant.
    out += fmt::format("Unix:     {}\nUnixNano: {}\nString:   {}\n\n", t.unix, t.unixNano, t.text);
  }
  return out;
}

void RegisterIngesterCommand(Command& root) {
  const std::string ip = root.GetString("ip");
  const uint32_t orgID = root.GetUint32("org-id");
  // The target has to be set before the commands below are built.
  debug::SetTarget(ip, kDebugPort);

  // What the packages behind the tree set up at start: loggers and the
  // pools' descriptions (their records are made on first use).
  debug::Init();
  receiver::Init();
  murvel::profiler::Init();
  murvel::queue::Init();
  ingester::prometheus::decoder::Init();
  utils::NamedLogger("common");

  auto ingester = group("ingester", "Ingester debug commands");

  auto murvel = group("murvel", "Murvel debug commands");
  murvel->AddCommand(murvel::queue::RegisterCommand(1, {"1-receiver-to-statsd", "1-receiver-to-syslog"}));

  auto metrics = group("metrics", "FlowMetrics debug commands");
  metrics->AddCommand(murvel::queue::RegisterCommand(6, {"1-recv-unmarshall"}));
  metrics->AddCommand(simple(33, "platformData [filter]", "show flow metrics platform data statistics"));
  metrics->AddCommand(receiver::RegisterPelorinStatusCommand());

  auto flow = group("flow", "Flow log debug commands");
  flow->AddCommand(murvel::queue::RegisterCommand(7, {"1-receive-to-decode-l4", "1-receive-to-decode-l7"}));
  flow->AddCommand(simple(34, "platformData [filter]", "show flow log platform data statistics"));
  flow->AddCommand(simple(38, "l7", "show l7 flow log counter"));

  auto prometheus = group("prometheus", "Prometheus label debug commands");
  prometheus->AddCommand(simple(36, "platformData [filter]", "show prometheus platform data statistics"));
  prometheus->AddCommand(ingester::prometheus::decoder::RegisterClientPrometheusLabelCommand());
  prometheus->AddCommand(
      murvel::queue::RegisterCommand(11, {"1-receive-to-decode-prometheus", "2-decode-to-slow-decode-prometheus"}));

  auto exporters = group("exporters", "exporters debug commands");
  exporters->AddCommand(simple(39, "otlp", "show otlp exporter stats"));
  exporters->AddCommand(simple(44, "platformData", "show otlp platformData"));
  exporters->AddCommand(simple(42, "kafka", "show kafka exporter stats"));
  exporters->AddCommand(simple(43, "prometheus", "show prometheus exporter stats"));

  auto profile = group("profile", "profile debug commands");
  profile->AddCommand(simple(41, "platformData [filter]", "show profile platform data statistics"));

  // Each subgroup's pointer is moved out and left empty, so the local variables must not be used
  // after this loop.
  for (auto* g : {&murvel, &metrics, &flow, &prometheus, &exporters, &profile}) ingester->AddCommand(std::move(*g));
  ingester->AddCommand(murvel::profiler::RegisterProfilerCommand());
  ingester->AddCommand(debug::RegisterLogLevelCommand());
  ingester->AddCommand(NewCommand("tc", "time convert." + std::string(kTimeExample), {},
                                  [](Command&, const command::Args& args) {
                                    // Anything but exactly one argument prints the usage with the
                                    // format examples and fails.
                                    if (args.size() != 1) {
                                      command::Out(fmt::format("input time to convert. {} \n", kTimeExample));
                                      return command::Status::failed;
                                    }
                                    std::string out = ConvertTime(args[0]);
                                    command::Out(out);
                                    return out.starts_with("unsupport") ? command::Status::failed
                                                                        : command::Status::ok;
                                  }));
  // Unlike `simple`, this call passes subcommands as pairs of usage and help text.
  ingester->AddCommand(debug::ClientRegisterSimple(
      45, "continuous-profiler", "continuous profiler commands",
      {{"on", "start continuous profiler"},
       {"off", "stop continuous profiler"},
       {"status", "get continuous profiler status"},
       {"set-server-address [url]", std::string("set continuous profiler server address, default: ") +
                                        kDefaultProfileAddress + ". need to restart continuous profiler to take effect"},
       {"set-profile-types [cpu][,inuse_objects][,alloc_objects][,inuse_space][,alloc_space][,goroutines]"
        "[,mutex_count][,mutex_duration][,block_count][,block_duration]",
        "default continuous profiler profile types: cpu,inuse_objects,alloc_objects,inuse_space,alloc_space. "
        "need to restart continuous profiler to take effect"}}));
  ingester->AddCommand(
      simple(46, "switch-to-debug-org [org-id]", "the debugging command switches to the specified organization"));
  ingester->AddCommand(RegisterDecodeTraceCommand(ip, uint16_t(orgID)));

  // The group is attached before the script is written, so the completion covers the ingester
  // commands too.
  root.AddCommand(std::move(ingester));
  command::WriteBashCompletion(kCompletionPath, root);
}

}  // namespace ombrix::ingesterctl
