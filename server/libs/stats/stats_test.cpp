// The reporter's cycle driven by hand with a clock of the test's own, and
// what statsd, frame and line-protocol receivers on loopback get.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <limits>

#include "message/runtime/testing.h"
#include "server/libs/stats/pb/stats.h"
#include "server/libs/stats/stats.h"
#include "server/libs/stats/udp_receiver_test.h"
#include "server/libs/utils/logger.h"
#include "tests/fixtures/influxdb/influxdb_server.h"

namespace ombrix::stats {
namespace {

using namespace std::chrono_literals;

// A source that reports what the test sets and counts its reads.
class Source : public Countable {
 public:
  // reads counts GetCounter calls so tests can check each source's countdown.
  explicit Source(CounterValue v) : value(std::move(v)) {}
  bool Closed() override { return closed; }
  CounterValue GetCounter() override {
    ++reads;
    return value;
  }
  CounterValue value;
  bool closed = false;
  int reads = 0;
};

std::shared_ptr<Source> items(std::vector<StatItem> v) { return std::make_shared<Source>(CounterValue{std::move(v)}); }

// A whole second on a 10-second boundary; the expected timestamps below are derived from it.
const Clock::time_point kT0 = Clock::time_point(1734220800s);

TEST(Reporter, ProcessNames) {
  struct Case {
    const char* argv0;
    const char* want;
  } cases[] = {
      {"/opt/bin/data-node", "data_node"}, {"data-node", "data_node"}, {"a/b//", "b"},
      {"", "."},                            {"///", "/"},               {"./x-y-z", "x_y_z"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProcessNameOf(c.argv0), c.want) << c.argv0;
}

TEST(Reporter, CounterToFields) {
  auto f = counterToFields(std::vector<StatItem>{
      {"big", uint64_t{1} << 63}, {"small", uint64_t{7}}, {"d", 0.5}, {"b", true}, {"none", std::monostate{}}});
  // 2^63 does not fit in int64_t, and the cast wraps it to the minimum value.
  EXPECT_EQ(f["big"], StatValue(std::numeric_limits<int64_t>::min()));
  EXPECT_EQ(f["small"], StatValue(int64_t{7}));
  EXPECT_EQ(f["d"], StatValue(0.5));
  EXPECT_EQ(f["b"], StatValue(true));
  EXPECT_EQ(f["none"], StatValue(std::monostate{}));

  // "hidden" is not exported and "" has no tag, so both are skipped. "hit,again" is named "hit"
  // and, coming later, replaces 4 with 5.
  auto r = counterToFields(CounterRecord{{
      {"in_use_objects,gauge", true, uint64_t{3}},
      {"hidden", false, int64_t{1}},
      {"", true, int64_t{2}},
      {"hit", true, int64_t{4}},
      {"hit,again", true, int64_t{5}},
  }});
  EXPECT_EQ(r, (std::map<std::string, StatValue>{{"in_use_objects", int64_t{3}}, {"hit", int64_t{5}}}));
}

TEST(Reporter, SourcesAreReadEveryMaxOfIntervalAndTenSecondsCycles) {
  Reporter rep;
  struct Case {
    std::chrono::seconds interval;
    int reads;  // in 12 cycles
  } cases[] = {{0s, 12}, {10s, 12}, {19s, 12}, {25s, 6}, {60s, 2}};
  std::vector<std::shared_ptr<Source>> sources;
  for (const Case& c : cases) {
    sources.push_back(items({{"v", int64_t{1}}}));
    rep.RegisterCountable("", "m", sources.back(), c.interval);
  }
  // No receivers: sources are still read and nothing is sent.
  for (int i = 0; i < 12; ++i) rep.RunOnce(kT0 + i * 10s);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(sources[i]->reads, cases[i].reads) << i;

  sources[0]->closed = true;
  rep.RunOnce(kT0 + 200s);
  EXPECT_EQ(sources[0]->reads, 12) << "a closed source is dropped, not read";
  sources[0]->closed = false;
  rep.RunOnce(kT0 + 210s);
  EXPECT_EQ(sources[0]->reads, 12) << "and stays dropped";
}

TEST(Reporter, PointsNamesAndRefusedPoints) {
  Reporter rep;
  rep.SetProcessName(ProcessNameOf("/opt/bin/data-node"));
  rep.RegisterCountable("", "flow-cache", items({{"hit", uint64_t{5}}}), 10s, {{"k", "v"}});
  rep.RegisterCountable("", "nan", items({{"x", std::nan("")}}));
  rep.RegisterCountable("", "empty", items({}));
  rep.RegisterCountable("", "absent", items({{"x", std::monostate{}}}));
  // 1.5 s after kT0, to show that the point keeps nanoseconds while the line rounds.
  auto batch = rep.collectBatchPoints(kT0 + 1500ms);
  // The NaN, empty and absent sources give no point.
  ASSERT_EQ(batch.size(), 1u);
  // Dashes stay in the point name; only the statsd and frame paths turn them into underscores.
  EXPECT_EQ(batch[0].Name, "data_node_flow-cache");
  EXPECT_EQ(batch[0].UnixNanos, 1734220801500000000);
  std::string line;
  AppendLine(line, batch[0]);
  EXPECT_EQ(line, "data_node_flow-cache,k=v hit=5i 1734220802000000000\n") << "rounded to the second";
}

TEST(Reporter, TicksRunPreHooksAndSkipASecondCycleInOneSlot) {
  // A ring of eight lines captures the "stats" logger's warnings.
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  Reporter rep;
  int hooks = 0;
  rep.RegisterPreHook([&] { ++hooks; });
  // With no source, Tick returns before the slot check, so lastTick_ stays 0.
  rep.Tick(kT0);
  EXPECT_EQ(hooks, 1) << "no source: hooks still run";
  auto src = items({{"v", int64_t{1}}});
  rep.RegisterCountable("", "m", src);
  auto logger = utils::NamedLogger("stats");
  logger->sinks().push_back(ring);
  // 9.9 s falls in slot 173422080 and runs; 10.1 s falls in 173422081 and runs; 19.9 s is in
  // 173422081 again and is skipped. That gives hooks 1 + 3 = 4 and reads 2.
  rep.Tick(kT0 + 9s + 900ms);
  rep.Tick(kT0 + 10s + 100ms);  // next slot: runs
  rep.Tick(kT0 + 19s + 900ms);  // the same slot again: skipped
  logger->sinks().pop_back();
  EXPECT_EQ(hooks, 4);
  EXPECT_EQ(src->reads, 2);
  auto logged = ring->last_formatted();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("the running interval is too short, cancel this execution. now time: 2024-12-15 "),
            std::string::npos)
      << logged[0];
}

TEST(Reporter, StatsdLinesDealtOverTheRemotes) {
  testing::UDPReceiver a, b;
  Reporter rep;
  rep.SetProcessName("app");
  rep.SetHostname("web7");
  rep.SetRemotes({a.Addr(), b.Addr()});
  rep.SetRemoteType(REMOTE_TYPE_STATSD);
  rep.RegisterCountable("", "cache-0", items({{"hit", int64_t{5}}, {"a-b", 0.1}}), 10s, {{"t", "a:b"}});
  rep.RegisterCountable("", "cache-1", items({{"up", true}}), 10s, {{"host", "given"}});
  rep.RegisterCountable("", "cache-2", items({{"n", int64_t{-3}}}));
  rep.RunOnce(kT0);
  // Each client tests its socket with two empty datagrams first.
  for (auto* rx : {&a, &b}) {
    for (int i = 0; i < 2; ++i) EXPECT_EQ(rx->Next(), "");
  }
  // Fields arrive sorted ("a-b" before "hit"), and dashes become underscores. ':' in a tag value
  // becomes '-', and host=web7 follows the point's own tags. cache-0 and cache-2 share receiver a,
  // while cache-1 goes to b and keeps its own host tag.
  EXPECT_EQ(a.Next(), "app_cache_0.a_b,t=a-b,host=web7:0.1|c\napp_cache_0.hit,t=a-b,host=web7:5|c\n"
                      "app_cache_2.n,host=web7:-3|c");
  EXPECT_EQ(b.Next(), "app_cache_1.up,host=given:|c");
}

TEST(Reporter, StatsdDatagramsStayWithinTheLimit) {
  testing::UDPReceiver rx;
  // A 40-byte limit with a long flush period means only size triggers a send until Flush is
  // called.
  auto c = StatsdClient::New(rx.Addr(), {.maxDatagram = 40, .flushPeriod = 10s});
  ASSERT_TRUE(c) << c.error();
  // Discards the two empty datagrams each new client sends first.
  rx.Next();
  rx.Next();
  for (int i = 0; i < 5; ++i) (*c)->Count("p.", "counter", {{"k", "v"}}, int64_t{i});  // 17 bytes a line
  // Two lines and their separator (35 bytes) fit; a third would make 53.
  EXPECT_EQ(rx.Next(), "p.counter,k=v:0|c\np.counter,k=v:1|c");
  EXPECT_EQ(rx.Next(), "p.counter,k=v:2|c\np.counter,k=v:3|c");
  (*c)->Flush();
  EXPECT_EQ(rx.Next(), "p.counter,k=v:4|c");
  // Outside text cannot break a line.
  (*c)->Count("a b|c.", "x:y\nz", {{"k=1,", "v|2 :3"}}, 1.5);
  (*c)->Flush();
  // Space, '|', ':', newline, '=' and ',' become '_', except that ':' in a tag value becomes '-'.
  EXPECT_EQ(rx.Next(), "a_b_c.x_y_z,k_1_=v_2_-3:1.5|c");
}

TEST(Reporter, StatsFramesToTheIngester) {
  testing::UDPReceiver rx;
  Reporter rep;
  rep.SetProcessName("data_node");
  rep.SetHostname("web7");
  rep.SetOBRemote(rx.Addr());
  rep.SetRemoteType(REMOTE_TYPE_OBSTATSD);
  rep.RegisterCountable("", "flow-cache", items({{"a-b", int64_t{-2}}, {"a_a", 0.5}, {"up", true}}), 10s,
                        {{"z", "a:b"}, {"m", "1"}});
  // Frames leave only when a later one does not fit: enough cycles to fill one datagram.
  std::optional<std::string> d;
  // Runs cycles 10 s apart, polling without waiting, until a datagram arrives or 40 cycles have
  // passed.
  for (int i = 0; i < 40 && !(d = rx.Next(0ms)); ++i) rep.RunOnce(kT0 + i * 10s);
  ASSERT_TRUE(d);
  ASSERT_LE(d->size(), 1400u);
  EXPECT_EQ(::ombrix::proto::testing::Hex(d->substr(0, 7)), "00 00 00 13 02 00 80");
  // The frames start after the datagram's first 19 bytes.
  std::string_view rest = std::string_view(*d).substr(19);
  int frames = 0;
  while (!rest.empty()) {
    ASSERT_GE(rest.size(), 4u);
    // Reads only the low two of the four little-endian length bytes, which is enough for frames of
    // this size.
    const uint32_t n = static_cast<uint8_t>(rest[0]) | static_cast<uint8_t>(rest[1]) << 8;
    pb::Stats m;
    ASSERT_TRUE(m.Unmarshal(rest.substr(4, n)));
    // One frame per cycle, so frame i carries kT0 + 10·i seconds.
    EXPECT_EQ(m.Timestamp, 1734220800u + 10u * frames);
    EXPECT_EQ(m.Name, "data_node_flow_cache");
    // Tags are in byte order, "m" before "z", and each value stays with its name.
    EXPECT_EQ(m.TagNames, (std::vector<std::string>{"m", "z"}));
    EXPECT_EQ(m.TagValues, (std::vector<std::string>{"1", "a:b"}));
    // "a-b" sorts before "a_a" because '-' is below '_'; the dash is converted only afterwards.
    // The boolean "up" is sent as 0.
    EXPECT_EQ(m.MetricsFloatNames, (std::vector<std::string>{"a_b", "a_a", "up"}));
    EXPECT_EQ(m.MetricsFloatValues, (std::vector<double>{-2, 0.5, 0}));
    rest = rest.substr(4 + n);
    ++frames;
  }
  EXPECT_GT(frames, 10);
}

TEST(Reporter, LineProtocolFirstCycleSends) {
  testing::UDPReceiver rx;
  Reporter rep;
  rep.SetProcessName("app");
  rep.SetRemotes({rx.Addr()});
  rep.SetRemoteType(REMOTE_TYPE_INFLUXDB);
  rep.RegisterCountable("", "m", items({{"v", int64_t{1}}}));
  // The first cycle connects and sends in the same pass.
  rep.RunOnce(kT0);
  EXPECT_EQ(rx.Next(), "app_m v=1i 1734220800000000000\n");
  rep.RunOnce(kT0 + 10s);
  EXPECT_EQ(rx.Next(), "app_m v=1i 1734220810000000000\n");
}

// Warnings of the "stats" logger while `run` runs.
std::vector<std::string> warningsOf(const std::function<void()>& run) {
  // The ring is attached only while run executes, then removed.
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto logger = utils::NamedLogger("stats");
  logger->sinks().push_back(ring);
  run();
  logger->sinks().pop_back();
  return ring->last_formatted();
}

bool anyHas(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

// A point that no datagram can hold is left out with a warning; the points
// after it still go, and the remote that took them stays.
TEST(Reporter, PointNoDatagramHoldsIsLeftOutAndTheRemoteKept) {
  testing::UDPReceiver a, b;
  Reporter rep;
  rep.SetProcessName("app");
  rep.SetRemotes({a.Addr(), b.Addr()});
  rep.SetRemoteType(REMOTE_TYPE_INFLUXDB);
  rep.RegisterCountable("", "a", items({{"v", int64_t{1}}}));
  // A 70000-byte tag value makes a 70035-byte line, which no datagram can hold.
  rep.RegisterCountable("", "big", items({{"v", int64_t{2}}}), 10s, {{"k", std::string(70000, 'x')}});
  rep.RegisterCountable("", "c", items({{"v", int64_t{3}}}));
  for (int cycle = 0; cycle < 2; ++cycle) {
    auto warned = warningsOf([&] { rep.RunOnce(kT0 + cycle * 10s); });
    const std::string t = std::to_string(1734220800 + 10 * cycle) + "000000000\n";
    // Points a and c arrive together on a, with big left out, in both cycles.
    EXPECT_EQ(a.Next(), "app_a v=1i " + t + "app_c v=3i " + t) << cycle;
    ASSERT_EQ(warned.size(), 1u) << cycle;
    EXPECT_NE(warned[0].find("line of measurement app_big left out: 70035 bytes"), std::string::npos) << warned[0];
  }
  // A left-out line does not count as a failed write, so the reporter never switches to b.
  EXPECT_FALSE(b.Next(100ms)) << "no move to the next remote";
}

// A remote whose socket fails (here refused: nothing listens) is left for
// the next one.
TEST(Reporter, RefusingRemoteMovesToTheNext) {
  std::string dead;
  {
    // The receiver closes at the end of this scope, leaving an address where nothing listens.
    testing::UDPReceiver closed;
    dead = closed.Addr();
  }
  testing::UDPReceiver rx;
  Reporter rep;
  rep.SetProcessName("app");
  rep.SetRemotes({dead, rx.Addr()});
  rep.SetRemoteType(REMOTE_TYPE_INFLUXDB);
  rep.RegisterCountable("", "m", items({{"v", int64_t{1}}}));
  std::optional<std::string> got;
  std::vector<std::string> warned;
  // The refusal comes back after the first datagram: a later send fails.
  for (int i = 0; i < 5 && !got; ++i) {
    warned = warningsOf([&] { rep.RunOnce(kT0 + i * 10s); });
    got = rx.Next(100ms);
  }
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->starts_with("app_m v=1i ")) << *got;
  // warned holds only the last cycle's warnings, which is the cycle that switched remotes.
  EXPECT_TRUE(anyHas(warned, "Connection refused")) << ::testing::PrintToString(warned);
}

// Into a real server's UDP listener: every point that fits a datagram is
// stored, the 65,507-byte line included; longer ones are left out.
TEST(Reporter, InfluxDBStoresEveryPointThatFitsADatagram) {
  auto server = fixture::InfluxDBServer::Start();
  ASSERT_TRUE(server) << server.error();
  auto open = (*server)->WaitForUdp();
  ASSERT_TRUE(open) << open.error();
  Reporter rep;
  rep.SetProcessName("app");
  rep.SetRemotes({(*server)->UdpAddr()});
  rep.SetRemoteType(REMOTE_TYPE_INFLUXDB);
  // The value that makes the module's line `bytes` long.
  auto valueFor = [](const std::string& module, size_t bytes) {
    std::string l;
    AppendLine(l, *NewPoint("app_" + module, {{"k", "x"}}, {{"v", int64_t{1}}}, 1734220800000000000));
    // Measures a line whose value is the single character "x", then sizes the value so the line,
    // without its newline, is exactly bytes long: length = 1 + bytes − (measured length without
    // newline).
    return std::string(1 + bytes - (l.size() - 1), 'x');
  };
  rep.RegisterCountable("", "a", items({{"v", int64_t{1}}}));
  rep.RegisterCountable("", "edge", items({{"v", int64_t{2}}}), 10s, {{"k", valueFor("edge", 65507)}});
  rep.RegisterCountable("", "over", items({{"v", int64_t{3}}}), 10s, {{"k", valueFor("over", 65508)}});
  rep.RegisterCountable("", "big", items({{"v", int64_t{4}}}), 10s, {{"k", std::string(70000, 'x')}});
  // The expected tags below show that the line writer drops the time=t pair.
  rep.RegisterCountable("", "z", items({{"v", int64_t{5}}}), 10s, {{"time", "t"}, {"host", "h"}});
  auto warned = warningsOf([&] { rep.RunOnce(kT0); });
  EXPECT_EQ(warned.size(), 2u) << ::testing::PrintToString(warned);
  EXPECT_TRUE(anyHas(warned, "line of measurement app_over left out: 65508 bytes"));
  EXPECT_TRUE(anyHas(warned, "line of measurement app_big left out: 70035 bytes"));

  const std::string_view db = fixture::InfluxDBServer::kUdpDatabase;
  std::vector<fixture::InfluxSeries> z;
  // Polls for up to about five seconds until the server has stored app_z.
  for (int i = 0; i < 100 && z.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    auto r = (*server)->Select(db, "SELECT v FROM app_z GROUP BY *");
    if (r) z = *r;
  }
  ASSERT_EQ(z.size(), 1u) << (*server)->LogTail();
  EXPECT_EQ(z[0].tags, (std::map<std::string, std::string>{{"host", "h"}})) << "the pair time=t left out";
  auto names = (*server)->Select(db, "SHOW MEASUREMENTS");
  ASSERT_TRUE(names) << names.error();
  ASSERT_EQ(names->size(), 1u);
  EXPECT_EQ((*names)[0].values,
            (std::vector<std::vector<std::string>>{{"app_a"}, {"app_edge"}, {"app_z"}, {"probe"}}));
  auto edge = (*server)->Select(db, "SELECT v FROM app_edge GROUP BY *");
  ASSERT_TRUE(edge) << edge.error();
  ASSERT_EQ(edge->size(), 1u);
  EXPECT_EQ((*edge)[0].tags.at("k"), valueFor("edge", 65507));
}

TEST(Reporter, StartedTaskTicks) {
  testing::UDPReceiver rx;
  Reporter rep;
  rep.SetRemotes({rx.Addr()});
  rep.SetRemoteType(REMOTE_TYPE_INFLUXDB);
  auto src = items({{"v", int64_t{1}}});
  rep.RegisterCountable("", "m", src);
  std::atomic<int> hooks{0};
  rep.RegisterPreHook([&] { ++hooks; });
  // Ticks 20 ms apart almost always fall in one 10-second slot, so the wait counts hooks, which
  // run on every tick, rather than cycles.
  rep.Start(10ms, 20ms);
  for (int i = 0; i < 200 && hooks < 2; ++i) std::this_thread::sleep_for(10ms);
  rep.Stop();
  EXPECT_GE(hooks.load(), 2);
  // The first tick's slot differs from the initial lastTick_, so its cycle runs and sends.
  EXPECT_TRUE(rx.Next()) << "the first tick's cycle sent its point";
}

}  // namespace
}  // namespace ombrix::stats
