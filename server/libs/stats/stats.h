// The statistics reporter: registered sources are read every 10 seconds (or
// their interval) and their points sent by statsd, Stats frames and line
// protocol, as the remote type's bits choose.
//
// Interface
//   Reporter           the reporter's state and its cycle. Nothing starts a
//                      task but Start; tests drive Tick and RunOnce with a
//                      time of their own.
//   DefaultReporter()  the process-wide reporter (no task until started).
//   ProcessNameOf      the point-name prefix of a program path.
//   counterToFields    the fields of a source's counter.
//
// Sources' Closed and GetCounter run with the reporter's lock held and must
// not call back into it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/libs/codec/codec.h"
#include "server/libs/stats/countable.h"
#include "server/libs/stats/influx.h"
#include "server/libs/stats/statsd.h"
#include "server/libs/stats/udp.h"

namespace ombrix::stats {

// ---- interface -------------------------------------------------------------

inline constexpr uint8_t REMOTE_TYPE_INFLUXDB = 1;
inline constexpr uint8_t REMOTE_TYPE_STATSD = 2;
inline constexpr uint8_t REMOTE_TYPE_OBSTATSD = 4;
inline constexpr std::chrono::seconds TICK_CYCLE{10};
inline constexpr int64_t TICK_COUNT = 10;

using Clock = std::chrono::system_clock;

struct StatSource {
  std::string modulePrefix;
  std::string module;
  std::chrono::nanoseconds interval{0};
  std::shared_ptr<Countable> countable;
  std::map<std::string, std::string> tags;
  int64_t skip = 0;
};

// The fields of a counter: a list's items by name, a record's exported,
// tagged fields by the tag's text up to its first comma (a later field of
// the same name wins); unsigned integers become signed 64-bit.
std::map<std::string, StatValue> counterToFields(const CounterValue& counter);

// The last element of the program path with '-' turned into '_': "." for
// an empty path, "/" for one of only slashes.
std::string ProcessNameOf(std::string_view argv0);

// The local time in the long date-time form of the too-short warning.
std::string LongTime(Clock::time_point t);

class Reporter {
 public:
  Reporter();
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Registration and settings (they may be called from any task).
  void RegisterCountable(std::string modulePrefix, std::string module, std::shared_ptr<Countable> countable,
                         std::chrono::nanoseconds interval = std::chrono::seconds(10),
                         std::map<std::string, std::string> tags = {});
  void RegisterPreHook(std::function<void()> hook);
  void SetRemotes(std::vector<std::string> remotes);
  void SetOBRemote(std::string remote);
  void SetRemoteType(uint8_t bits);
  void SetMinInterval(std::chrono::nanoseconds d);
  void SetHostname(std::string hostname);
  void SetProcessName(std::string name);
  void SetStatsdOptions(StatsdOptions options);

  // One tick at `now`: the pre-hooks, then a cycle unless no source is
  // registered or a cycle already ran in now's 10-second slot (warned).
  void Tick(Clock::time_point now);
  // One collection and sending cycle with the points' time t.
  void RunOnce(Clock::time_point t);
  // The points due at t (each source's countdown advances).
  std::vector<Point> collectBatchPoints(Clock::time_point t);

  // Starts the task: waits `delay`, then ticks every `period`. Stop ends it.
  void Start(std::chrono::milliseconds delay = std::chrono::seconds(1),
             std::chrono::milliseconds period = TICK_CYCLE);
  void Stop();

 private:
  void sendStatsd(const std::vector<Point>& batch);
  std::expected<void, std::string> nextRemote();
  std::unique_ptr<StatsdClient> newStatsdClient(const std::string& remote);

  std::mutex lock_;  // statSources and preHooks
  std::list<StatSource> statSources_;
  std::vector<std::function<void()>> preHooks_;

  // Used by the reporter's task only, once the task runs.
  std::mutex settingsMu_;
  std::vector<std::string> remotes_;
  std::string obRemote_;
  uint8_t remoteType_ = REMOTE_TYPE_OBSTATSD;
  std::chrono::nanoseconds minInterval_ = std::chrono::seconds(10);
  std::string hostname_;
  std::string processName_;
  std::string processNameJoiner_ = "_";
  StatsdOptions statsdOptions_;

  int64_t lastTick_ = 0;
  int remoteIndex_ = -1;
  std::unique_ptr<LineWriter> connection_;
  std::vector<std::unique_ptr<StatsdClient>> statsdClients_;
  std::unique_ptr<UDPClient> obstatsdClient_;
  codec::SimpleEncoder encoder_;

  std::mutex runMu_;
  std::condition_variable runCv_;
  bool stopping_ = false;
  std::thread task_;
};

// The process-wide reporter; its host and process names are set by
// StartDefault, which starts its task (nothing in ombrix-ctl calls it).
Reporter& DefaultReporter();
void StartDefault(std::string_view argv0);

}  // namespace ombrix::stats
