// One statistics point (a name, 3 tags, 5 fields) becomes a Stats frame
// packed into 1400-byte datagrams sent to a loopback socket, 1,000,000
// times: ours (pooled message, back-to-front encoder, UDPClient) against
// libprotobuf's generated Stats serialised into the same framing and sent
// the same way. Counters: ns per point, heap allocations per point.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


#include "bench/alloc_count/alloc_count.h"
#include "server/libs/stats/pb/stats.h"
#include "server/libs/stats/udp.h"
#include "stats.pb.h"


namespace {

namespace ostats = ombrix::stats;
namespace codec = ombrix::codec;

// Both benchmarks below are pinned to exactly this many iterations, so their per-point figures
// cover the same number of points.
constexpr int kPoints = 1000000;

// Every iteration encodes the same name, three tags and five fields, so the two benchmarks differ
// only in how the point is encoded, framed and sent.
struct Point {
  const char* name = "data_node_flow_cache";
  const char* tagNames[3] = {"host", "module", "queue"};
  const char* tagValues[3] = {"web7", "flow-cache", "q-1"};
  const char* fieldNames[5] = {"avg_scan", "hit", "max_bucket", "miss", "size"};
  double fieldValues[5] = {1, 123456, 7, 2345, 65536};
};

// A loopback socket that drops what it receives (the kernel queue overflows).
struct Sink {
  // Binding to port 0 on loopback lets the kernel pick a free port, and getsockname reads that
  // port back into addr. Nothing ever reads fd.
  Sink() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  ~Sink() { close(fd); }
  int fd;
  std::string addr;
};

template <class F>
void measure(benchmark::State& state, F&& onePoint) {
  for (int i = 0; i < 1000; ++i) onePoint(i);  // warm: pools and buffers
  // Allocations are counted only after the warm-up, so allocs_per_point reflects steady state. For
  // example, 2,000,000 allocations over 1,000,000 iterations reports 2.
  const uint64_t before = ombrix::bench::Allocations();
  int i = 0;
  // i restarts at 0 here, so timestamps in the timed loop repeat those of the warm-up.
  for (auto _ : state) onePoint(i++);
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_point"] =
      static_cast<double>(ombrix::bench::Allocations() - before) / static_cast<double>(state.iterations());
}

void BM_Ours(benchmark::State& state) {
  Sink sink;
  // The client gets the sink's address and a 1400-byte datagram limit, so the packing into
  // datagrams happens inside the client.
  auto client = ostats::NewUDPClient({sink.addr, 1400});
  codec::SimpleEncoder enc;
  const Point p;
  measure(state, [&](int i) {
    // A message is taken from the pool for every point and handed back at the end of the same
    // call.
    ostats::pb::Stats* m = ostats::pb::AcquireOBStats();
    // The timestamp changes with i, so no two points in one loop encode identically.
    m->Timestamp = 1734220800u + static_cast<uint64_t>(i);
    m->Name = p.name;
    for (int t = 0; t < 3; ++t) {
      m->TagNames.emplace_back(p.tagNames[t]);
      m->TagValues.emplace_back(p.tagValues[t]);
    }
    for (int f = 0; f < 5; ++f) {
      m->MetricsFloatNames.emplace_back(p.fieldNames[f]);
      m->MetricsFloatValues.push_back(p.fieldValues[f]);
    }
    // The encoder's bytes are passed to the client and then reset. Without the Reset, each point's
    // bytes would pile onto the previous ones.
    ostats::pb::Encode(*m, enc);
    (void)(*client)->Write(enc.Bytes());
    enc.Reset();
    ostats::pb::ReleaseOBStats(m);
  });
}

void BM_Libprotobuf(benchmark::State& state) {
  Sink sink;
  // The libprotobuf path rebuilds the same framing by hand: each datagram starts with the
  // OBStatsHeader bytes. The reserve of 1400 keeps appends within a datagram from reallocating.
  auto fd = ostats::DialUDP(sink.addr);
  const auto header = ostats::OBStatsHeader();
  std::vector<uint8_t> datagram(header.begin(), header.end());
  datagram.reserve(1400);
  std::string frame;
  ::stats::Stats m;
  const Point p;
  measure(state, [&](int i) {
    // Clear empties the repeated fields. Without it, each point would carry all the tags and
    // fields of the points before it.
    m.Clear();
    m.set_timestamp(1734220800u + static_cast<uint64_t>(i));
    m.set_name(p.name);
    for (int t = 0; t < 3; ++t) {
      m.add_tag_names(p.tagNames[t]);
      m.add_tag_values(p.tagValues[t]);
    }
    for (int f = 0; f < 5; ++f) {
      m.add_metrics_float_names(p.fieldNames[f]);
      m.add_metrics_float_values(p.fieldValues[f]);
    }
    // A frame is a 4-byte little-endian length followed by the message. For example, n = 300 gives
    // the bytes 0x2C, 0x01, 0, 0.
    const size_t n = m.ByteSizeLong();
    frame.resize(4 + n);
    for (int b = 0; b < 4; ++b) frame[static_cast<size_t>(b)] = static_cast<char>(n >> (8 * b));
    m.SerializeToArray(frame.data() + 4, static_cast<int>(n));
    // A datagram is sent before the frame that would push it past 1400 bytes, and a fresh one is
    // started with the header. A frame that alone exceeds the limit is still appended to a
    // header-only datagram.
    if (datagram.size() + frame.size() > 1400) {
      (void)ostats::SendDatagram(*fd, datagram);
      datagram.assign(header.begin(), header.end());
    }
    datagram.insert(datagram.end(), frame.begin(), frame.end());
  });
  // Closes the descriptor DialUDP returned; the Sink closes its own socket in its destructor.
  close(*fd);
}

BENCHMARK(BM_Ours)->Iterations(kPoints)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Libprotobuf)->Iterations(kPoints)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
