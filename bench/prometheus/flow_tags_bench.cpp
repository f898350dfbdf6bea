// GenerateNewFlowTags over a stream of 1,000,000 series, with its two
// U128LRU maps against the same steps over std::unordered_map + std::list
// LRU caches. 200 metrics of 100 series each are scraped in turn every 15 s
// (1,333 series a second), so a label is seen again every 15 s and
// announced again once its 60-second flush timeout has passed: about one
// call in five produces rows (the pod label is unique to its series).
// Counters: ns per call, map look-ups per second, heap allocations per call
// (the whole stream once before timing, so the pools and texts are warm).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <list>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/alloc_count/alloc_count.h"
#include "server/ingester/prometheus/dbwriter/prometheus_sample.h"

namespace {

using namespace ombrix;
using prometheus::dbwriter::Label;
using prometheus::dbwriter::TimeSeries;
using prometheus::dbwriter::PrometheusSampleMini;

constexpr int kMetrics = 200, kSeriesPerMetric = 100, kCalls = 1000000, kCapacity = 1 << 16;
constexpr uint32_t kFlushTimeout = 60;

// The stream's input is a decoded remote-write request: label texts in its
// bytes, labels in its one buffer, series after series, so that reading them
// is sequential as in the ingester.
struct Series {
  std::string_view metric;
  const TimeSeries* series;
  std::span<const uint32_t> nameIDs, valueIDs;
  uint32_t metricID;
};

struct Stream {
  std::string bytes;
  datatype::prompb::WriteRequest request;
  std::vector<uint32_t> nameIDs, valueIDs;
  std::vector<Series> series;
};

const Stream& input() {
  static const Stream all = [] {
    Stream st;
    std::vector<std::vector<std::string>> texts;
    std::vector<std::vector<uint32_t>> valueIDs;
    std::unordered_map<std::string, uint32_t> ids;
    auto id = [&](const std::string& s) { return ids.emplace(s, ids.size() + 1).first->second; };
    const char* names[] = {"job", "instance", "namespace", "pod"};
    for (int m = 0; m < kMetrics; ++m) {
      for (int s = 0; s < kSeriesPerMetric; ++s) {
        const std::string metric = "node_metric_" + std::to_string(m);
        texts.push_back({"__name__", metric, "job", "job-" + std::to_string(s % 10), "instance",
                         "10.0." + std::to_string(s) + ".7:9100", "namespace", "ns-" + std::to_string(s % 5), "pod",
                         "pod-" + std::to_string(m) + "-" + std::to_string(s)});
        valueIDs.emplace_back();
        for (int n = 0; n < 4; ++n) valueIDs.back().push_back(id(std::string(names[n]) + "=" + texts.back()[3 + 2 * n]));
      }
    }
    datatype::prompb::WriteRequest sent;
    for (auto& t : texts) {
      TimeSeries& ts = sent.Timeseries.emplace_back();
      for (size_t k = 0; k < t.size(); k += 2) {
        Label& l = ts.Labels_.emplace_back();
        l.SetName(t[k]);
        l.SetValue(t[k + 1]);
      }
    }
    st.bytes = *sent.Marshal();
    if (!st.request.Unmarshal(st.bytes)) std::abort();
    st.nameIDs.reserve(texts.size() * 4);
    st.valueIDs.reserve(texts.size() * 4);
    for (size_t i = 0; i < texts.size(); ++i) {
      const size_t i0 = st.nameIDs.size();
      for (uint32_t n = 1; n <= 4; ++n) st.nameIDs.push_back(n);
      for (uint32_t v : valueIDs[i]) st.valueIDs.push_back(v);
      const TimeSeries& ts = st.request.Timeseries[i];
      st.series.push_back(Series{ts.GetLabels()[0].GetValue(), &ts, std::span(st.nameIDs).subspan(i0, 4),
                                 std::span(st.valueIDs).subspan(i0, 4), static_cast<uint32_t>(i / kSeriesPerMetric + 1)});
    }
    return st;
  }();
  return all;
}

// The peer: an LRU of a hash map onto list positions, storing times.
class StdLRU {
 public:
  explicit StdLRU(size_t capacity) : capacity_(capacity) { map_.reserve(capacity); }
  uint32_t* AddOrGet(uint64_t k0, uint64_t k1, uint32_t v) {
    ++lookups;
    auto it = map_.find(Key{k0, k1});
    if (it != map_.end()) {
      list_.splice(list_.begin(), list_, it->second);
      return &it->second->value;
    }
    if (map_.size() >= capacity_) {
      map_.erase(Key{list_.back().k0, list_.back().k1});
      list_.pop_back();
    }
    list_.push_front(Entry{k0, k1, v});
    map_.emplace(Key{k0, k1}, list_.begin());
    return nullptr;
  }
  uint64_t lookups = 0;

 private:
  struct Key {
    uint64_t k0, k1;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    size_t operator()(const Key& k) const { return static_cast<uint32_t>(keyhash::Jenkins128(k.k0, k.k1)); }
  };
  struct Entry {
    uint64_t k0, k1;
    uint32_t value;
  };
  size_t capacity_;
  std::list<Entry> list_;
  std::unordered_map<Key, std::list<Entry>::iterator, Hash> map_;
};

struct Ours {
  flow_tag::FlowTagCache cache{0, kCapacity, kFlushTimeout};
  void call(const PrometheusSampleMini& s, const Series& x) {
    s.GenerateNewFlowTags(cache, x.metric, *x.series, {}, x.nameIDs, x.valueIDs);
    release(cache.Fields, cache.FieldValues);
  }
  static void release(std::vector<flow_tag::FlowTag*>& a, std::vector<flow_tag::FlowTag*>& b) {
    for (auto* t : a) flow_tag::ReleaseFlowTag(t);
    for (auto* t : b) flow_tag::ReleaseFlowTag(t);
    rows += a.size() + b.size();
  }
  static inline uint64_t rows = 0;
};

struct Peer {
  StdLRU fieldMap{kCapacity}, valueMap{kCapacity};
  flow_tag::FlowTagInfo info;
  std::vector<flow_tag::FlowTag*> fields, values;
  void call(const PrometheusSampleMini& s, const Series& x) {
    prometheus::dbwriter::detail::generateNewFlowTags(s, info, fields, values, kFlushTimeout, fieldMap, valueMap,
                                                      x.metric, x.series->GetLabels(), {}, x.nameIDs, x.valueIDs);
    Ours::release(fields, values);
  }
};

// Call i of the stream: series i mod 20,000, 1,333 calls a second.
template <class Impl>
void stream(Impl& impl, PrometheusSampleMini& s, uint32_t t0, int from, int to) {
  const auto& all = input().series;
  for (int i = from; i < to; ++i) {
    const Series& x = all[static_cast<size_t>(i) % all.size()];
    s.MetricID = x.metricID;
    s.Timestamp = t0 + static_cast<uint32_t>(i / 1333);
    impl.call(s, x);
  }
}

template <class Impl>
void run(benchmark::State& state) {
  input();
  auto impl = std::make_unique<Impl>();
  PrometheusSampleMini s;
  s.OrgId = 1;
  // Warm: the whole stream once, then timed from where it left off in time.
  stream(*impl, s, 1000000, 0, kCalls);
  Ours::rows = 0;
  const uint64_t allocBefore = bench::Allocations();
  int i = 0;
  for (auto _ : state) {
    stream(*impl, s, 1000000 + kCalls / 1333 + 1, i, i + 1);
    ++i;
  }
  const uint64_t allocs = bench::Allocations() - allocBefore;
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.counters["rows_per_call"] = static_cast<double>(Ours::rows) / static_cast<double>(state.iterations());
  // Look-ups: one per label but __name__, plus one per label whose value row was made.
  uint64_t lookups = 0;
  if constexpr (std::is_same_v<Impl, Peer>) lookups = impl->fieldMap.lookups + impl->valueMap.lookups;
  state.counters["lookups"] = static_cast<double>(lookups);
}

void BM_GenerateNewFlowTags_U128LRU(benchmark::State& s) { run<Ours>(s); }
void BM_GenerateNewFlowTags_StdLRU(benchmark::State& s) { run<Peer>(s); }
BENCHMARK(BM_GenerateNewFlowTags_U128LRU)->Iterations(kCalls)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_GenerateNewFlowTags_StdLRU)->Iterations(kCalls)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
