/*
 * Collects points from registered sources and sends them by statsd, as length-prefixed Stats
 * frames over UDP, or as line protocol, as the remote-type bits choose. Start runs a thread that
 * calls Tick once per period. Tick runs the pre-hooks, refuses a second cycle in the same
 * 10-second slot, and then calls RunOnce, which builds the batch with collectBatchPoints and
 * dispatches it. Two mutexes split the shared state: lock_ guards sources and hooks, settingsMu_
 * guards remotes and names. Each step copies what it needs out of them before any network work.
 * Connections and clients are created when first needed and kept across cycles.
 */
#include "server/libs/stats/stats.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "server/libs/stats/pb/stats.h"
#include "server/libs/utils/logger.h"

namespace ombrix::stats {

namespace {

spdlog::logger& logger() {
  static auto l = utils::NamedLogger("stats");
  return *l;
}

std::string dashesToUnderscores(std::string s) {
  std::replace(s.begin(), s.end(), '-', '_');
  return s;
}

// Casts an unsigned value to int64_t, so 2^63 becomes INT64_MIN; every other alternative passes
// through unchanged.
StatValue signedIfUnsigned(const StatValue& v) {
  if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  return v;
}

}  // namespace

std::map<std::string, StatValue> counterToFields(const CounterValue& counter) {
  std::map<std::string, StatValue> out;
  if (auto* items = std::get_if<std::vector<StatItem>>(&counter)) {
    // A later item with the same name overwrites an earlier one.
    for (const StatItem& it : *items) out[it.Name] = signedIfUnsigned(it.Value);
    return out;
  }
  for (const CounterField& f : std::get<CounterRecord>(counter).Fields) {
    if (!f.Exported || f.Tag.empty()) continue;
    // The field name is the tag up to its first comma, so "in_use_objects,gauge" gives
    // "in_use_objects". When there is no comma, find returns npos and substr keeps the whole tag.
    std::string_view name = f.Tag.substr(0, f.Tag.find(','));
    out[std::string(name)] = signedIfUnsigned(f.Value);
  }
  return out;
}

std::string ProcessNameOf(std::string_view argv0) {
  std::string name;
  if (argv0.empty()) {
    name = ".";
  } else {
    // Trailing slashes are ignored: "a/b//" is cut to "a/b", and the text after its last slash
    // gives "b".
    const auto end = argv0.find_last_not_of('/');
    if (end == std::string_view::npos) {
      name = "/";
    } else {
      argv0 = argv0.substr(0, end + 1);
      const auto slash = argv0.rfind('/');
      name = std::string(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
    }
  }
  return dashesToUnderscores(std::move(name));
}

std::string LongTime(Clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Splits the count into seconds and a fraction that is never negative. For -1.5 s, division
  // gives -1 and remainder -500000000, which are adjusted to -2 s and 500000000.
  time_t secs = static_cast<time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  tm local{};
  localtime_r(&secs, &local);
  char date[32], zone[64];
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  strftime(zone, sizeof zone, " %z %Z", &local);
  std::string out = date;
  if (frac != 0) {
    char digits[16];
    snprintf(digits, sizeof digits, ".%09ld", frac);
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + zone;
}

Reporter::Reporter() { statsdClients_.reserve(2); }

// Stopping joins the task thread, so it can no longer touch this reporter once destruction
// proceeds.
Reporter::~Reporter() { Stop(); }

void Reporter::RegisterCountable(std::string modulePrefix, std::string module, std::shared_ptr<Countable> countable,
                                 std::chrono::nanoseconds interval, std::map<std::string, std::string> tags) {
  std::lock_guard lock(lock_);
  // skip starts at 0; the first cycle decrements it to -1, which is not above 0, so a new source
  // is read on its first cycle.
  statSources_.push_back(
      StatSource{std::move(modulePrefix), std::move(module), interval, std::move(countable), std::move(tags), 0});
}

void Reporter::RegisterPreHook(std::function<void()> hook) {
  std::lock_guard lock(lock_);
  preHooks_.push_back(std::move(hook));
}

void Reporter::SetRemotes(std::vector<std::string> remotes) {
  std::lock_guard lock(settingsMu_);
  remotes_ = std::move(remotes);
}
void Reporter::SetOBRemote(std::string remote) {
  std::lock_guard lock(settingsMu_);
  obRemote_ = std::move(remote);
}
void Reporter::SetRemoteType(uint8_t bits) {
  std::lock_guard lock(settingsMu_);
  remoteType_ = bits;
}
void Reporter::SetMinInterval(std::chrono::nanoseconds d) {
  std::lock_guard lock(settingsMu_);
  minInterval_ = d;
}
void Reporter::SetHostname(std::string hostname) {
  std::lock_guard lock(settingsMu_);
  hostname_ = std::move(hostname);
}
void Reporter::SetProcessName(std::string name) {
  std::lock_guard lock(settingsMu_);
  processName_ = std::move(name);
}
void Reporter::SetStatsdOptions(StatsdOptions options) {
  std::lock_guard lock(settingsMu_);
  statsdOptions_ = options;
}

void Reporter::Tick(Clock::time_point now) {
  // Copies the hooks under the lock and runs them outside it, so a hook may register hooks or
  // sources without deadlocking on lock_.
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(lock_);
    hooks = preHooks_;
  }
  for (auto& h : hooks) h();
  {
    std::lock_guard lock(lock_);
    if (statSources_.empty()) return;
  }
  // Slot is whole seconds divided by 10. For example, 1734220809.9 s gives 173422080, while
  // 1734220810.1 s and 1734220819.9 s both give 173422081, so the last of these three ticks is
  // skipped.
  const int64_t slot = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count() / TICK_COUNT;
  // lastTick_ starts at 0, so only a first tick within the epoch's first ten seconds would be
  // skipped.
  if (slot == lastTick_) {
    logger().warn("the running interval is too short, cancel this execution. now time: {}", LongTime(now));
    return;
  }
  RunOnce(now);
  lastTick_ = slot;
}

std::vector<Point> Reporter::collectBatchPoints(Clock::time_point t) {
  std::string prefix;
  std::chrono::nanoseconds minInterval;
  {
    std::lock_guard lock(settingsMu_);
    // Point names are processName + "_" + modulePrefix + module; "data_node" with module
    // "flow-cache" gives "data_node_flow-cache".
    prefix = processName_ + processNameJoiner_;
    minInterval = minInterval_;
  }
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::vector<Point> batch;
  std::lock_guard lock(lock_);
  // Closed sources are erased for good, so a source that reopens later is never read again.
  statSources_.remove_if([](const StatSource& s) { return s.countable->Closed(); });
  for (StatSource& s : statSources_) {
    if (--s.skip > 0) continue;
    // Countdown in 10-second cycles, using integer division. An interval of 25 s gives 2 (read
    // every other cycle), 19 s gives 1, and 60 s gives 6. If both the interval and minInterval are
    // under 10 s, the result is 0, and the next decrement still reads the source every cycle.
    s.skip = std::max(s.interval, minInterval) / TICK_CYCLE;
    std::map<std::string, FieldValue> fields;
    for (auto& [name, v] : counterToFields(s.countable->GetCounter())) {
      // Converts each StatValue alternative to its FieldValue alternative; unsigned values were
      // already made signed by counterToFields.
      if (auto* i = std::get_if<int64_t>(&v)) {
        fields.emplace(name, *i);
      } else if (auto* d = std::get_if<double>(&v)) {
        fields.emplace(name, *d);
      } else if (auto* b = std::get_if<bool>(&v)) {
        fields.emplace(name, *b);
      } else if (auto* str = std::get_if<std::string>(&v)) {
        fields.emplace(name, *str);
      }
      // An absent value is no field.
    }
    // NewPoint may return no point; the tests expect none for a NaN-only, an empty or an
    // all-absent field set. Such a source is still read, and its countdown still advances.
    auto p = NewPoint(prefix + s.modulePrefix + s.module, s.tags, fields, nanos);
    if (p) batch.push_back(std::move(*p));
  }
  return batch;
}

void Reporter::RunOnce(Clock::time_point t) {
  std::vector<Point> batch = collectBatchPoints(t);
  std::vector<std::string> remotes;
  std::string obRemote;
  uint8_t remoteType;
  {
    std::lock_guard lock(settingsMu_);
    remotes = remotes_;
    obRemote = obRemote_;
    remoteType = remoteType_;
  }
  // With no remotes configured the batch is still built, so countdowns advance, but nothing is
  // sent.
  if (remotes.empty() && obRemote.empty()) return;
  // Both the statsd and the frame remotes are served by sendStatsd.
  if (remoteType & (REMOTE_TYPE_STATSD | REMOTE_TYPE_OBSTATSD)) sendStatsd(batch);
  if (remoteType & REMOTE_TYPE_INFLUXDB) {
    // A cycle that has to connect first still sends its batch through the
    // new connection, so the first cycle's points are not lost.
    for (size_t attempt = 0; attempt < remotes.size(); ++attempt) {
      if (!connection_) {
        if (auto r = nextRemote(); !r) {
          logger().warn("{}", r.error());
          continue;
        }
      }
      auto w = connection_->Write(batch);
      if (w) {
        // No remote could take these: the remote keeps its place.
        for (const LeftOut& l : *w) {
          logger().warn("line of measurement {} left out: {} bytes, more than a UDP datagram holds ({})", l.Name,
                        l.Bytes, kMaxLine);
        }
        // A write that succeeds ends the loop even if lines were left out, so the current
        // connection and remote are kept.
        break;
      }
      logger().warn("{}", w.error());
      // A failed write replaces the connection with the next remote's, which the next attempt
      // uses.
      if (auto r = nextRemote(); !r) logger().warn("{}", r.error());
    }
  }
}

std::expected<void, std::string> Reporter::nextRemote() {
  std::string remote;
  {
    std::lock_guard lock(settingsMu_);
    if (remotes_.empty()) return std::unexpected(std::string("no remote"));
    // remoteIndex_ starts at -1, so the first pick is index 0; after that it wraps modulo the
    // list's current size.
    remoteIndex_ = (remoteIndex_ + 1) % static_cast<int>(remotes_.size());
    remote = remotes_[static_cast<size_t>(remoteIndex_)];
  }
  auto w = NewLineWriter(remote, 1400);
  if (!w) return std::unexpected(w.error());
  connection_ = std::move(*w);
  return {};
}

std::unique_ptr<StatsdClient> Reporter::newStatsdClient(const std::string& remote) {
  StatsdOptions options;
  {
    std::lock_guard lock(settingsMu_);
    options = statsdOptions_;
  }
  auto c = StatsdClient::New(remote, options);
  // A failed client is logged and returned as null; sendStatsd stores the null and tries to create
  // the client again on the next cycle.
  if (!c) {
    logger().warn("{}", c.error());
    return nullptr;
  }
  return std::move(*c);
}

void Reporter::sendStatsd(const std::vector<Point>& batch) {
  std::vector<std::string> remotes;
  std::string obRemote, hostname;
  uint8_t remoteType;
  {
    std::lock_guard lock(settingsMu_);
    remotes = remotes_;
    obRemote = obRemote_;
    remoteType = remoteType_;
    hostname = hostname_;
  }
  const bool statsd = remoteType & REMOTE_TYPE_STATSD;
  if (statsd) {
    for (size_t i = 0; i < remotes.size(); ++i) {
      // The client list grows to match the remotes, and null slots are recreated on every cycle.
      if (statsdClients_.size() <= i) statsdClients_.push_back(newStatsdClient(remotes[i]));
      if (!statsdClients_[i]) statsdClients_[i] = newStatsdClient(remotes[i]);
    }
  }
  // The frame client is created only once a remote is set. If creation fails, nothing is logged
  // and it is tried again on the next cycle.
  if (!obstatsdClient_ && !obRemote.empty()) {
    if (auto c = NewUDPClient(UDPConfig{obRemote, 1400})) obstatsdClient_ = std::move(*c);
  }
  StatsdTags tags;
  for (size_t k = 0; k < batch.size(); ++k) {
    const Point& p = batch[k];
    if (statsd && !statsdClients_.empty()) {
      // Points are dealt round-robin: point k goes to client k mod count, so with two clients
      // points 0 and 2 share the first client. A null client's points are dropped for that cycle.
      if (StatsdClient* c = statsdClients_[k % statsdClients_.size()].get()) {
        tags.assign(p.Tags.begin(), p.Tags.end());  // ':' in values becomes '-' in the client
        const bool hasHost = std::any_of(tags.begin(), tags.end(), [](auto& t) { return t.first == "host"; });
        // The reporter's host tag is added only when the point has none of its own.
        if (!hostname.empty() && !hasHost) tags.emplace_back("host", hostname);
        const std::string prefix = dashesToUnderscores(p.Name) + ".";
        for (const auto& [name, value] : p.Fields) c->Count(prefix, dashesToUnderscores(name), tags, value);
      }
    }
    if (obstatsdClient_) {
      pb::Stats* m = pb::AcquireOBStats();
      // The frame's timestamp is the point's time floored to whole seconds.
      m->Timestamp = static_cast<uint64_t>(std::chrono::floor<std::chrono::seconds>(std::chrono::nanoseconds(p.UnixNanos)).count());
      m->Name = dashesToUnderscores(p.Name);
      // Tags and fields are sorted by their bytes already.
      for (const auto& [k2, v] : p.Tags) {
        m->TagNames.push_back(k2);
        m->TagValues.push_back(v);
      }
      for (const auto& [name, value] : p.Fields) {
        m->MetricsFloatNames.push_back(dashesToUnderscores(name));
        // Fields that are neither integer nor double, such as booleans, are sent as 0.
        double d = 0;
        if (auto* i = std::get_if<int64_t>(&value)) {
          d = static_cast<double>(*i);
        } else if (auto* f = std::get_if<double>(&value)) {
          d = *f;
        }
        m->MetricsFloatValues.push_back(d);
      }
      // Each message is framed into encoder_ and handed to the UDP client. The encoder is then
      // reset so the next frame starts alone, and the message goes back to the pool. The write's
      // result is ignored.
      pb::Encode(*m, encoder_);
      (void)obstatsdClient_->Write(encoder_.Bytes());
      encoder_.Reset();
      pb::ReleaseOBStats(m);
    }
  }
}

void Reporter::Start(std::chrono::milliseconds delay, std::chrono::milliseconds period) {
  std::lock_guard lock(runMu_);
  // A second Start while the task runs does nothing.
  if (task_.joinable()) return;
  stopping_ = false;
  task_ = std::thread([this, delay, period] {
    std::unique_lock l(runMu_);
    // The predicate makes a Stop during the delay end the task before it ever ticks.
    if (runCv_.wait_for(l, delay, [this] { return stopping_; })) return;
    // Each deadline is the previous one plus period, not the end of the last tick plus period, so
    // ticks do not drift; a tick longer than the period makes the next wait return at once.
    auto next = Clock::now() + period;
    while (!runCv_.wait_until(l, next, [this] { return stopping_; })) {
      next += period;
      // runMu_ is released during Tick so that Stop can set stopping_; Stop's join then waits for
      // the tick to finish.
      l.unlock();
      Tick(Clock::now());
      l.lock();
    }
  });
}

void Reporter::Stop() {
  std::thread t;
  {
    std::lock_guard lock(runMu_);
    stopping_ = true;
    // Moves the thread out under the lock and joins outside it, because the task needs runMu_ to
    // observe stopping_.
    t = std::move(task_);
  }
  runCv_.notify_all();
  // The joinable check makes Stop on a reporter that never started, as in the destructor, do
  // nothing.
  if (t.joinable()) t.join();
}

Reporter& DefaultReporter() {
  // Never destroyed: sources may be closed during the process's exit.
  static auto* r = new Reporter;
  return *r;
}

void StartDefault(std::string_view argv0) {
  Reporter& r = DefaultReporter();
  char host[256] = {};
  // Passing one less than the buffer size keeps the zero-filled final byte as a terminator even if
  // the name is truncated.
  if (gethostname(host, sizeof host - 1) == 0) r.SetHostname(host);
  r.SetProcessName(ProcessNameOf(argv0));
  r.Start();
}

}  // namespace ombrix::stats
