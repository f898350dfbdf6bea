// U128LRU against std::unordered_map + std::list doing the same LRU, both
// full at 1M entries, with uniform and Zipf-distributed keys drawn from 2M.
// `run` beside this file prints the ratios.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <random>
#include <unordered_map>
#include <vector>

#include "server/libs/hmap/lru/u128_lru.h"

namespace {

constexpr int kEntries = 1 << 20;
constexpr int kKeySpace = 2 * kEntries;
constexpr int kOps = 1 << 22;
#ifndef LRU_BENCH_HASH_SLOTS
#define LRU_BENCH_HASH_SLOTS (1 << 20)
#endif
// One chain per entry; the figures for half and twice as many are in bench/README.md.
constexpr int kHashSlots = LRU_BENCH_HASH_SLOTS;

struct Key {
  uint64_t k0, k1;
  bool operator==(const Key&) const = default;
};

// The keys, one per rank; and draws of ranks, uniform or Zipf (s = 0.99).
const std::vector<Key>& keys() {
  static const std::vector<Key> k = [] {
    std::mt19937_64 rng(42);
    std::vector<Key> v(kKeySpace);
    for (Key& key : v) key = {rng(), rng()};
    return v;
  }();
  return k;
}

std::vector<uint32_t> draws(bool zipf) {
  std::mt19937_64 rng(zipf ? 7 : 9);
  std::vector<uint32_t> out(kOps);
  if (!zipf) {
    std::uniform_int_distribution<uint32_t> d(0, kKeySpace - 1);
    for (auto& r : out) r = d(rng);
    return out;
  }
  std::vector<double> cdf(kKeySpace);
  double sum = 0;
  for (int i = 0; i < kKeySpace; ++i) cdf[i] = sum += 1.0 / std::pow(i + 1, 0.99);
  std::uniform_real_distribution<double> u(0, sum);
  for (auto& r : out) {
    r = static_cast<uint32_t>(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin());
    r = std::min<uint32_t>(r, kKeySpace - 1);
  }
  return out;
}

// The drawn keys in order, so that the loop reads them sequentially and
// pays no cache miss of its own.
std::vector<Key> drawnKeys(bool zipf) {
  std::vector<Key> out;
  out.reserve(kOps);
  for (uint32_t r : draws(zipf)) out.push_back(keys()[r]);
  return out;
}

const std::vector<Key>& drawsFor(bool zipf) {
  static const std::vector<Key> uniform = drawnKeys(false);
  static const std::vector<Key> z = drawnKeys(true);
  return zipf ? z : uniform;
}

// Small chunks and mmapped ones (the large arrays) alike.
size_t heapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The peer: the classic LRU of a hash map onto list positions.
class StdLRU {
 public:
  explicit StdLRU(size_t capacity) : capacity_(capacity) { map_.reserve(capacity); }
  void Add(uint64_t k0, uint64_t k1, uint64_t v) {
    auto it = map_.find(Key{k0, k1});
    if (it != map_.end()) {
      it->second->value = v;
      list_.splice(list_.begin(), list_, it->second);
      return;
    }
    if (map_.size() >= capacity_) {
      const Entry& last = list_.back();
      map_.erase(Key{last.k0, last.k1});
      list_.pop_back();
    }
    list_.push_front(Entry{k0, k1, v});
    map_.emplace(Key{k0, k1}, list_.begin());
  }
  std::optional<uint64_t> Get(uint64_t k0, uint64_t k1) {
    auto it = map_.find(Key{k0, k1});
    if (it == map_.end()) return std::nullopt;
    list_.splice(list_.begin(), list_, it->second);
    return it->second->value;
  }

 private:
  struct Entry {
    uint64_t k0, k1, value;
  };
  struct Hash {
    size_t operator()(const Key& k) const {
      return static_cast<uint32_t>(ombrix::keyhash::Jenkins128(k.k0, k.k1));
    }
  };
  size_t capacity_;
  std::list<Entry> list_;
  std::unordered_map<Key, std::list<Entry>::iterator, Hash> map_;
};

struct U128 {
  ombrix::lru::U128LRU<uint64_t> m{"bench", kEntries, kHashSlots};
  void Add(uint64_t k0, uint64_t k1, uint64_t v) { m.Add(k0, k1, v); }
  std::optional<uint64_t> Get(uint64_t k0, uint64_t k1) { return m.Get(k0, k1, false); }
};

struct Std {
  StdLRU m{kEntries};
  void Add(uint64_t k0, uint64_t k1, uint64_t v) { m.Add(k0, k1, v); }
  std::optional<uint64_t> Get(uint64_t k0, uint64_t k1) { return m.Get(k0, k1); }
};

enum class Op { Add, Get };

template <class Map>
std::unique_ptr<Map> filled() {
  const auto& k = keys();
  auto map = std::make_unique<Map>();
  for (int i = 0; i < kEntries; ++i) map->Add(k[i].k0, k[i].k1, static_cast<uint64_t>(i));
  return map;
}

// Heap bytes per entry of a full map, measured once from a clean heap: later
// maps reuse blocks the first one left in the block pool.
template <class Map>
double bytesPerEntry() {
  static const double perEntry = [] {
    keys();
    size_t before = heapInUse();
    auto map = filled<Map>();
    return static_cast<double>(heapInUse() - before) / kEntries;
  }();
  return perEntry;
}

template <class Map>
void run(benchmark::State& state, Op op, bool zipf) {
  const auto& d = drawsFor(zipf);
  double perEntry = bytesPerEntry<Map>();
  auto map = filled<Map>();
  size_t i = 0;
  uint64_t hits = 0;
  for (auto _ : state) {
    const Key& key = d[i];
    if (op == Op::Add) {
      map->Add(key.k0, key.k1, i);
    } else {
      hits += map->Get(key.k0, key.k1).has_value();
    }
    if (++i == d.size()) i = 0;
  }
  // `hits` feeds a counter, so it is live without DoNotOptimize. With GCC,
  // benchmark 1.7's DoNotOptimize(T&) ("+m,r", an in-out operand with two
  // alternatives) let the compiler read the result from a register it never
  // wrote, and the ratio printed garbage (22.4M) that moved with unrelated
  // changes to this file.
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_per_entry"] = perEntry;
  if (op == Op::Get) state.counters["hit_ratio"] = static_cast<double>(hits) / state.iterations();
}

#define LRU_BENCH(name, map, op, zipf)                                  \
  void name(benchmark::State& s) { run<map>(s, op, zipf); }             \
  BENCHMARK(name)->Iterations(kOps)->Unit(benchmark::kNanosecond)

LRU_BENCH(BM_U128LRU_Add_Uniform, U128, Op::Add, false);
LRU_BENCH(BM_StdLRU_Add_Uniform, Std, Op::Add, false);
LRU_BENCH(BM_U128LRU_Get_Uniform, U128, Op::Get, false);
LRU_BENCH(BM_StdLRU_Get_Uniform, Std, Op::Get, false);
LRU_BENCH(BM_U128LRU_Add_Zipf, U128, Op::Add, true);
LRU_BENCH(BM_StdLRU_Add_Zipf, Std, Op::Add, true);
LRU_BENCH(BM_U128LRU_Get_Zipf, U128, Op::Get, true);
LRU_BENCH(BM_StdLRU_Get_Zipf, Std, Op::Get, true);

// Keys whose two halves are equal all hash to slot 0 (Jenkins128 XORs the
// halves' mixes), so such keys share one chain: Gets of 4,096 present keys,
// equal halves against random ones, in a map of that many entries. The peer
// uses the same hash and so shares the fate.
constexpr int kSmall = 4096;

template <class Map>
void equalHalves(benchmark::State& state, bool equal) {
  Map map(kSmall);
  std::mt19937_64 rng(5);
  std::vector<Key> k(kSmall);
  for (Key& key : k) {
    key.k0 = rng();
    key.k1 = equal ? key.k0 : rng();
  }
  for (int i = 0; i < kSmall; ++i) map.Add(k[i].k0, k[i].k1, static_cast<uint64_t>(i));
  std::vector<uint32_t> order(1 << 16);
  for (auto& o : order) o = static_cast<uint32_t>(rng() % kSmall);
  size_t i = 0;
  uint64_t hits = 0;
  for (auto _ : state) {
    const Key& key = k[order[i]];
    hits += map.Get(key.k0, key.k1).has_value();
    if (++i == order.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_ratio"] = static_cast<double>(hits) / state.iterations();
}

struct SmallU128 {
  explicit SmallU128(int n) : m("bench-small", n, n) {}
  ombrix::lru::U128LRU<uint64_t> m;
  void Add(uint64_t k0, uint64_t k1, uint64_t v) { m.Add(k0, k1, v); }
  std::optional<uint64_t> Get(uint64_t k0, uint64_t k1) { return m.Get(k0, k1, false); }
};

void BM_U128LRU_Get_RandomKeys4K(benchmark::State& s) { equalHalves<SmallU128>(s, false); }
void BM_U128LRU_Get_EqualHalves4K(benchmark::State& s) { equalHalves<SmallU128>(s, true); }
void BM_StdLRU_Get_RandomKeys4K(benchmark::State& s) { equalHalves<StdLRU>(s, false); }
void BM_StdLRU_Get_EqualHalves4K(benchmark::State& s) { equalHalves<StdLRU>(s, true); }
BENCHMARK(BM_U128LRU_Get_RandomKeys4K);
BENCHMARK(BM_U128LRU_Get_EqualHalves4K);
BENCHMARK(BM_StdLRU_Get_RandomKeys4K);
BENCHMARK(BM_StdLRU_Get_EqualHalves4K);

}  // namespace

int main(int argc, char** argv) {
  bytesPerEntry<U128>();
  bytesPerEntry<Std>();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
