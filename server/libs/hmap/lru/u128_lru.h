// U128LRU: a fixed-capacity map from 128-bit keys to values that drops the
// least recently used entry when full.
//
// Nodes live in pooled blocks of 256 and are linked by 32-bit indices; the
// live nodes occupy one run of consecutive ring positions without holes (a
// removal moves the run's first node into the freed place), so memory grows
// and shrinks by whole blocks and nothing is allocated per entry. A found
// entry moves to the front of its hash chain.
//
// Hash: keys whose two halves are equal (key0 == key1) all hash to slot 0
// (Jenkins128 XORs the halves' mixes), so a map fed only such keys is one
// chain and every lookup scans it; callers composing keys should not put
// the same id in both halves (bench/lru shows the cost).
//
// Threads: one task owns the map and makes every call but three:
// GetCounter (the statistics task), GetCollisionChain and
// SetCollisionChainDebugThreshold (an inspector) may come from other tasks.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/libs/hmap/debug.h"
#include "server/libs/hmap/keyhash/jenkins.h"
#include "server/libs/hmap/lru/common.h"
#include "server/libs/stats/countable.h"
#include "server/libs/utils/closable.h"

namespace ombrix::lru {

// ---- interface -------------------------------------------------------------

// The lookup statistics of one period.
struct Counter {
  int64_t Max = 0;  // "max-bucket": longest scan
  int64_t Size = 0;  // "size": entries at hand-over
  int64_t AvgScan = 0;  // "avg-scan": totalScan / scanTimes, toward zero
  int64_t Hit = 0;  // "hit"
  int64_t Miss = 0;  // "miss"
  int64_t totalScan = 0;
  int64_t scanTimes = 0;
};

template <class V>
class U128LRU final : public stats::Countable, public hmap::Debug {
 public:
  // A map for `capacity` entries (at least 1) with `hashSlots` chains,
  // rounded up to a power of two. It registers itself with HmapDebugger()
  // until it is closed or destroyed.
  U128LRU(std::string id, int capacity, int hashSlots);
  ~U128LRU() override;
  U128LRU(const U128LRU&) = delete;
  U128LRU& operator=(const U128LRU&) = delete;

  // Stores the value under the key, inserting or replacing; the entry
  // becomes the most recently used.
  void Add(uint64_t key0, uint64_t key1, V value);
  // Present key: the entry becomes the most recently used and the stored
  // value, unchanged, is returned for the caller to read or overwrite.
  // The pointer is valid only until the next operation on the map (any
  // operation may move nodes). Absent key: inserts the value, returns null.
  V* AddOrGet(uint64_t key0, uint64_t key1, V value);
  // The stored value, or nothing; unless peek, the entry becomes the most
  // recently used.
  std::optional<V> Get(uint64_t key0, uint64_t key1, bool peek);
  // Removes the key if present. Counts nothing.
  void Remove(uint64_t key0, uint64_t key1);
  // Empties the map and re-arms chain recording; the counters stay.
  void Clear();
  // Calls fn(key0, key1, value) from the most to the least recently used.
  // The callback may read entries with a peek Get and may Remove the entry
  // it is visiting (its value reference dies with it); the walk then goes
  // on with the next entry. It must not add, remove other entries, Clear,
  // or make a non-peek Get: those reorder or move what is still to come.
  template <class F>
  void Walk(F&& fn);
  int Size() const { return static_cast<int>(size_.load(std::memory_order_relaxed)); }

  std::string ID() const override { return id_; }
  int KeySize() const override { return 16; }

  // Ends the statistics period and returns its counters; the next period
  // starts at zero. A lookup running meanwhile counts in either period.
  Counter TakeCounter();
  // TakeCounter as a counter record with the statistics names.
  stats::CounterValue GetCounter() override;
  bool Closed() override { return closable_.Closed(); }
  // Ends statistics and inspection, not use: the map keeps working. Never fails.
  void Close();
  // Close, returning the map.
  U128LRU& NoStats();

  std::vector<uint8_t> GetCollisionChain() override;
  void SetCollisionChainDebugThreshold(int threshold) override;

  // ---- details ---------------------------------------------------------------
  // For tests: the live run of ring positions.
  int32_t BufferStartIndex() const { return bufferStartIndex_; }
  int32_t BufferEndIndex() const { return bufferEndIndex_; }
  // Ring slots that hold a block.
  int BlocksInUse() const;

 private:
  using Node = u128LRUNode<V>;
  using Block = u128LRUNodeBlock<V>;
  using Pool = u128LRUNodeBlockPool<V>;

  // Owner-written, read elsewhere: single-writer atomics, so the owner's
  // updates are plain loads and stores. Hits, misses and scans only grow;
  // a period is the difference to the last hand-over.
  struct Cells {
    std::atomic<int64_t> max{0};
    std::atomic<int64_t> hit{0};
    std::atomic<int64_t> miss{0};
    std::atomic<int64_t> totalScan{0};
    std::atomic<int64_t> scanTimes{0};
  };
  static void bump(std::atomic<int64_t>& a, int64_t by) {
    a.store(a.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
  }

  Node& node(int32_t index) { return ringBuffer_[index >> _BLOCK_SIZE_BITS]->nodes[index & _BLOCK_SIZE_MASK]; }
  const Node& node(int32_t index) const {
    return ringBuffer_[index >> _BLOCK_SIZE_BITS]->nodes[index & _BLOCK_SIZE_MASK];
  }
  int32_t compressHash(uint64_t key0, uint64_t key1) const {
    return keyhash::Jenkins128(key0, key1) & (hashSlots_ - 1);
  }
  int32_t incIndex(int32_t index) const {
    ++index;
    return (index >> _BLOCK_SIZE_BITS) >= static_cast<int32_t>(ringBuffer_.size()) ? 0 : index;
  }
  int32_t find(uint64_t key0, uint64_t key1, bool isAdd, int32_t slot);
  void checkChain(uint64_t key0, uint64_t key1, bool failedAdd, int64_t n, int32_t slot);
  void updateNode(int32_t index);
  void newNode(uint64_t key0, uint64_t key1, V&& value, int32_t slot);
  void removeNode(int32_t index);

  utils::Closable closable_;
  std::string id_;
  std::vector<Block*> ringBuffer_;
  int32_t bufferStartIndex_ = 0;
  int32_t bufferEndIndex_ = 0;
  int32_t hashSlots_ = 1;
  uint32_t hashSlotBits_ = 0;
  std::vector<int32_t> hashSlotHead_;
  int32_t timeListHead_ = -1;
  int32_t timeListTail_ = -1;
  int64_t capacity_ = 1;
  std::atomic<int64_t> size_{0};

  Cells cells_;
  std::mutex counterMu_;  // serialises hand-overs
  Counter handedOver_;  // running totals at the last hand-over

  std::atomic<uint32_t> collisionChainDebugThreshold_{0};
  std::atomic<uint32_t> debugChainRead_{1};
  std::mutex debugChainMu_;
  std::vector<uint8_t> debugChain_;
};

// ---- implementation ------------------------------------------------------------

template <class V>
U128LRU<V>::U128LRU(std::string id, int capacity, int hashSlots) : id_(std::move(id)) {
  // Keep every index within 32 bits.
  constexpr int64_t maxCapacity = int64_t{1} << 30;
  capacity_ = std::clamp<int64_t>(capacity, 1, maxCapacity);
  uint32_t slots = std::bit_ceil(static_cast<uint32_t>(std::clamp<int64_t>(hashSlots, 1, maxCapacity)));
  hashSlots_ = static_cast<int32_t>(slots);
  hashSlotBits_ = static_cast<uint32_t>(std::countr_zero(slots));
  hashSlotHead_.assign(slots, -1);
  // capacity + 255 positions at least, so that a block the start leaves
  // behind never holds a live node.
  ringBuffer_.assign(static_cast<size_t>((capacity_ + 2 * _BLOCK_SIZE - 2) / _BLOCK_SIZE), nullptr);
  Pool::Instance();  // made before the map, so it outlives it
  hmap::RegisterForDebug({this});
}

template <class V>
U128LRU<V>::~U128LRU() {
  hmap::DeregisterForDebug({this});
  for (Block*& b : ringBuffer_) {
    if (b) Pool::Instance().Put(b);
    b = nullptr;
  }
}

template <class V>
int32_t U128LRU<V>::find(uint64_t key0, uint64_t key1, bool isAdd, int32_t slot) {
  bump(cells_.scanTimes, 1);
  int64_t scanned = 0;
  for (int32_t i = hashSlotHead_[slot]; i != -1;) {
    const Node& n = node(i);
    ++scanned;
    if (n.key0 == key0 && n.key1 == key1) {
      bump(cells_.totalScan, scanned);
      if (scanned > cells_.max.load(std::memory_order_relaxed)) {
        cells_.max.store(scanned, std::memory_order_relaxed);
      }
      bump(cells_.hit, 1);
      checkChain(key0, key1, false, scanned, slot);
      return i;
    }
    i = n.hashListNext;
  }
  bump(cells_.miss, 1);
  bump(cells_.totalScan, scanned);
  int64_t n = isAdd ? scanned + 1 : scanned;  // an insertion makes the chain one longer
  if (n > cells_.max.load(std::memory_order_relaxed)) cells_.max.store(n, std::memory_order_relaxed);
  checkChain(key0, key1, isAdd, n, slot);
  return -1;
}

template <class V>
void U128LRU<V>::checkChain(uint64_t key0, uint64_t key1, bool failedAdd, int64_t n, int32_t slot) {
  if (debugChainRead_.load(std::memory_order_relaxed) != 1) return;
  uint32_t threshold = collisionChainDebugThreshold_.load(std::memory_order_relaxed);
  if (threshold == 0 || n < static_cast<int64_t>(threshold)) return;
  std::vector<uint8_t> chain;
  chain.reserve(static_cast<size_t>(n) * 16);
  auto put = [&chain](uint64_t k0, uint64_t k1) {
    for (int s = 56; s >= 0; s -= 8) chain.push_back(static_cast<uint8_t>(k0 >> s));
    for (int s = 56; s >= 0; s -= 8) chain.push_back(static_cast<uint8_t>(k1 >> s));
  };
  if (failedAdd) put(key0, key1);
  for (int32_t i = hashSlotHead_[slot]; i != -1 && chain.size() < static_cast<size_t>(n) * 16;
       i = node(i).hashListNext) {
    put(node(i).key0, node(i).key1);
  }
  {
    std::lock_guard lock(debugChainMu_);
    debugChain_.swap(chain);
  }
  debugChainRead_.exchange(0);
}

template <class V>
void U128LRU<V>::updateNode(int32_t index) {
  Node& n = node(index);
  if (timeListHead_ != index) {
    node(n.timeListPrev).timeListNext = n.timeListNext;
    if (n.timeListNext != -1) {
      node(n.timeListNext).timeListPrev = n.timeListPrev;
    } else {
      timeListTail_ = n.timeListPrev;
    }
    n.timeListPrev = -1;
    n.timeListNext = timeListHead_;
    node(timeListHead_).timeListPrev = index;
    timeListHead_ = index;
  }
  int32_t& head = hashSlotHead_[n.hash];
  if (head != index) {
    node(n.hashListPrev).hashListNext = n.hashListNext;
    if (n.hashListNext != -1) node(n.hashListNext).hashListPrev = n.hashListPrev;
    n.hashListPrev = -1;
    n.hashListNext = head;
    node(head).hashListPrev = index;
    head = index;
  }
}

template <class V>
void U128LRU<V>::newNode(uint64_t key0, uint64_t key1, V&& value, int32_t slot) {
  if (size_.load(std::memory_order_relaxed) >= capacity_) removeNode(timeListTail_);
  const int32_t index = bufferEndIndex_;
  Block*& block = ringBuffer_[index >> _BLOCK_SIZE_BITS];
  if (!block) block = Pool::Instance().Get();
  Node& n = block->nodes[index & _BLOCK_SIZE_MASK];
  n.key0 = key0;
  n.key1 = key1;
  n.value = std::move(value);
  n.hash = slot;
  int32_t& head = hashSlotHead_[slot];
  n.hashListPrev = -1;
  n.hashListNext = head;
  if (head != -1) node(head).hashListPrev = index;
  head = index;
  n.timeListPrev = -1;
  n.timeListNext = timeListHead_;
  if (timeListHead_ != -1) {
    node(timeListHead_).timeListPrev = index;
  } else {
    timeListTail_ = index;
  }
  timeListHead_ = index;
  size_.store(size_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  bufferEndIndex_ = incIndex(index);
}

template <class V>
void U128LRU<V>::removeNode(int32_t index) {
  Node& n = node(index);
  if (n.hashListPrev != -1) {
    node(n.hashListPrev).hashListNext = n.hashListNext;
  } else {
    hashSlotHead_[n.hash] = n.hashListNext;
  }
  if (n.hashListNext != -1) node(n.hashListNext).hashListPrev = n.hashListPrev;
  if (n.timeListPrev != -1) {
    node(n.timeListPrev).timeListNext = n.timeListNext;
  } else {
    timeListHead_ = n.timeListNext;
  }
  if (n.timeListNext != -1) {
    node(n.timeListNext).timeListPrev = n.timeListPrev;
  } else {
    timeListTail_ = n.timeListPrev;
  }

  const int32_t start = bufferStartIndex_;
  Node& first = node(start);
  if (index != start) {
    // Keep the run without holes: the run's first node takes the freed place.
    n = std::move(first);
    if (n.hashListPrev != -1) {
      node(n.hashListPrev).hashListNext = index;
    } else {
      hashSlotHead_[n.hash] = index;
    }
    if (n.hashListNext != -1) node(n.hashListNext).hashListPrev = index;
    if (n.timeListPrev != -1) {
      node(n.timeListPrev).timeListNext = index;
    } else {
      timeListHead_ = index;
    }
    if (n.timeListNext != -1) {
      node(n.timeListNext).timeListPrev = index;
    } else {
      timeListTail_ = index;
    }
  }
  first = Node{};
  if ((start & _BLOCK_SIZE_MASK) == _BLOCK_SIZE_MASK) {
    Block*& block = ringBuffer_[start >> _BLOCK_SIZE_BITS];
    Pool::Instance().Put(block);
    block = nullptr;
  }
  bufferStartIndex_ = incIndex(start);
  size_.store(size_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

template <class V>
void U128LRU<V>::Add(uint64_t key0, uint64_t key1, V value) {
  const int32_t slot = compressHash(key0, key1);
  const int32_t i = find(key0, key1, true, slot);
  if (i >= 0) {
    updateNode(i);
    node(i).value = std::move(value);
    return;
  }
  newNode(key0, key1, std::move(value), slot);
}

template <class V>
V* U128LRU<V>::AddOrGet(uint64_t key0, uint64_t key1, V value) {
  const int32_t slot = compressHash(key0, key1);
  const int32_t i = find(key0, key1, true, slot);
  if (i >= 0) {
    updateNode(i);
    return &node(i).value;
  }
  newNode(key0, key1, std::move(value), slot);
  return nullptr;
}

template <class V>
std::optional<V> U128LRU<V>::Get(uint64_t key0, uint64_t key1, bool peek) {
  const int32_t i = find(key0, key1, false, compressHash(key0, key1));
  if (i < 0) return std::nullopt;
  if (!peek) updateNode(i);
  return node(i).value;
}

template <class V>
void U128LRU<V>::Remove(uint64_t key0, uint64_t key1) {
  for (int32_t i = hashSlotHead_[compressHash(key0, key1)]; i != -1; i = node(i).hashListNext) {
    if (node(i).key0 == key0 && node(i).key1 == key1) {
      removeNode(i);
      return;
    }
  }
}

template <class V>
void U128LRU<V>::Clear() {
  for (Block*& b : ringBuffer_) {
    if (!b) continue;
    for (Node& n : b->nodes) n.value = V{};
    Pool::Instance().Put(b);
    b = nullptr;
  }
  bufferStartIndex_ = 0;
  bufferEndIndex_ = 0;
  std::fill(hashSlotHead_.begin(), hashSlotHead_.end(), -1);
  timeListHead_ = -1;
  timeListTail_ = -1;
  size_.store(0, std::memory_order_relaxed);
  debugChainRead_.store(1);
}

template <class V>
template <class F>
void U128LRU<V>::Walk(F&& fn) {
  for (int32_t i = timeListHead_; i != -1;) {
    // Read on before the call: removing the visited node may free its block
    // or move the run's first node into its place.
    Node& n = node(i);
    int32_t next = n.timeListNext;
    const int32_t start = bufferStartIndex_;
    const int64_t before = size_.load(std::memory_order_relaxed);
    fn(n.key0, n.key1, n.value);
    if (size_.load(std::memory_order_relaxed) < before && next == start) next = i;
    i = next;
  }
}

template <class V>
Counter U128LRU<V>::TakeCounter() {
  std::lock_guard lock(counterMu_);
  Counter total;
  total.Hit = cells_.hit.load(std::memory_order_relaxed);
  total.Miss = cells_.miss.load(std::memory_order_relaxed);
  total.totalScan = cells_.totalScan.load(std::memory_order_relaxed);
  total.scanTimes = cells_.scanTimes.load(std::memory_order_relaxed);
  Counter c;
  c.Max = cells_.max.exchange(0, std::memory_order_relaxed);
  c.Hit = total.Hit - handedOver_.Hit;
  c.Miss = total.Miss - handedOver_.Miss;
  c.totalScan = total.totalScan - handedOver_.totalScan;
  c.scanTimes = total.scanTimes - handedOver_.scanTimes;
  if (c.scanTimes != 0) c.AvgScan = c.totalScan / c.scanTimes;
  c.Size = size_.load(std::memory_order_relaxed);
  handedOver_ = total;
  return c;
}

template <class V>
stats::CounterValue U128LRU<V>::GetCounter() {
  Counter c = TakeCounter();
  stats::CounterRecord r;
  r.Fields = {
      {"max-bucket", true, c.Max},     {"size", true, c.Size}, {"avg-scan", true, c.AvgScan},
      {"hit", true, c.Hit},            {"miss", true, c.Miss}, {"", false, c.totalScan},
      {"", false, c.scanTimes},
  };
  return r;
}

template <class V>
void U128LRU<V>::Close() {
  hmap::DeregisterForDebug({this});
  closable_.Close();
}

template <class V>
U128LRU<V>& U128LRU<V>::NoStats() {
  Close();
  return *this;
}

template <class V>
std::vector<uint8_t> U128LRU<V>::GetCollisionChain() {
  if (debugChainRead_.load() == 1) return {};
  std::vector<uint8_t> chain;
  {
    std::lock_guard lock(debugChainMu_);
    chain = debugChain_;
  }
  debugChainRead_.exchange(1);
  return chain;
}

template <class V>
void U128LRU<V>::SetCollisionChainDebugThreshold(int threshold) {
  collisionChainDebugThreshold_.exchange(static_cast<uint32_t>(threshold));
  if (threshold > 0) debugChainRead_.exchange(1);
}

template <class V>
int U128LRU<V>::BlocksInUse() const {
  int n = 0;
  for (const Block* b : ringBuffer_) n += b != nullptr;
  return n;
}

}  // namespace ombrix::lru
