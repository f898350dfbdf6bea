// Decode of a 10,000-series remote-write request: our WriteRequest, reused
// with ResetWithBufferReserved, against libprotobuf's generated parser for
// the same schema on an arena that is reset between requests. The series
// are the label sets and samples that a real Prometheus sent
// (tests/fixtures/prometheus), repeated to 10,000.
// Counters: MB/s of input, heap allocations per request (steady state).
#include <benchmark/benchmark.h>

#include <google/protobuf/arena.h>

#include <fstream>
#include <sstream>

#include "bench/alloc_count/alloc_count.h"
#include "remote.pb.h"  // libprotobuf's
#include "server/libs/datatype/prompb/prompb.h"

namespace {

using namespace ombrix;

// Number of series in the built request, and so in every decode timed below.
constexpr size_t kSeries = 10000;

// Built once on first call: the three fixture requests are unmarshalled, their series pooled in
// file order, then repeated cyclically up to kSeries and marshalled again into one byte string.
const std::string& input() {
  static const std::string bytes = [] {
    datatype::prompb::WriteRequest all;
    for (const char* name : {"write-1.bin", "write-2.bin", "write-3.bin"}) {
      std::ifstream f(std::string(OMBRIX_PROM_FIXTURES) + "/" + name, std::ios::binary);
      std::stringstream s;
      s << f.rdbuf();
      const std::string bytes = s.str();
      datatype::prompb::WriteRequest r;
      if (!r.Unmarshal(bytes)) std::abort();
      // Called while the loop's local bytes string is still alive, before the series are copied
      // into the pool.
      r.OwnTexts();
      for (auto& ts : r.Timeseries) all.Timeseries.push_back(ts);
    }
    datatype::prompb::WriteRequest out;
    // Cycles through the pool, e.g. with 7 pooled series, output series 9 is a copy of pooled
    // series 2 (9 % 7).
    for (size_t i = 0; i < kSeries; ++i) out.Timeseries.push_back(all.Timeseries[i % all.Timeseries.size()]);
    return *out.Marshal();
  }();
  return bytes;
}

// One untimed decode and reset before the loop, so the allocation count taken at before reflects
// steady-state requests only.
void BM_DecodeWriteRequest_Ours(benchmark::State& state) {
  const std::string& in = input();
  datatype::prompb::WriteRequest r;
  if (!r.Unmarshal(in)) std::abort();
  r.ResetWithBufferReserved();
  size_t labels = 0;
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    if (!r.Unmarshal(in)) std::abort();
    // Summed over every iteration, then divided by the iteration count below.
    labels += r.labelBuffer.get()->list.size();
    benchmark::DoNotOptimize(r.Timeseries.data());
    r.ResetWithBufferReserved();
  }
  const double n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(in.size() * state.iterations()));
  state.counters["allocs_per_request"] = static_cast<double>(bench::Allocations() - before) / n;
  state.counters["labels_per_request"] = static_cast<double>(labels) / n;
}

// The arena starts with a 1 MiB block and grows blocks up to 8 MiB.
void BM_DecodeWriteRequest_LibprotobufArena(benchmark::State& state) {
  const std::string& in = input();
  google::protobuf::ArenaOptions options;
  options.start_block_size = 1 << 20;
  options.max_block_size = 8 << 20;
  google::protobuf::Arena arena(options);
  size_t labels = 0;
  {
    ::prometheus::WriteRequest m;
    if (!m.ParseFromString(in)) std::abort();
    for (const auto& ts : m.timeseries()) labels += static_cast<size_t>(ts.labels_size());
  }
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    auto* m = google::protobuf::Arena::CreateMessage<::prometheus::WriteRequest>(&arena);
    if (!m->ParseFromString(in)) std::abort();
    benchmark::DoNotOptimize(m);
    // Frees everything the message allocated at once; m is not used after this.
    arena.Reset();
  }
  const double n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(in.size() * state.iterations()));
  state.counters["allocs_per_request"] = static_cast<double>(bench::Allocations() - before) / n;
  state.counters["labels_per_request"] = static_cast<double>(labels);
}

BENCHMARK(BM_DecodeWriteRequest_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeWriteRequest_LibprotobufArena)->Unit(benchmark::kMicrosecond);

}  // namespace
