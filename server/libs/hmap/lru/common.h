// Node storage of the LRU maps: nodes in blocks of 256, linked by 32-bit
// indices, and the process-wide pool of blocks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace spdlog {
class logger;
}

namespace ombrix::lru {

inline constexpr int _BLOCK_SIZE_BITS = 8;
inline constexpr int _BLOCK_SIZE = 1 << _BLOCK_SIZE_BITS;
inline constexpr int _BLOCK_SIZE_MASK = _BLOCK_SIZE - 1;

// The package's named logger "lru".
spdlog::logger& Logger();

template <class V>
struct u128LRUNode {
  uint64_t key0 = 0;
  uint64_t key1 = 0;
  V value{};
  int32_t hashListNext = 0;
  int32_t hashListPrev = 0;
  int32_t timeListNext = 0;  // towards the least recently used
  int32_t timeListPrev = 0;
  int32_t hash = 0;  // the hash slot whose chain holds the node
};

template <class V>
struct u128LRUNodeBlock {
  std::array<u128LRUNode<V>, _BLOCK_SIZE> nodes{};
};

// Free blocks shared by every map with values of type V, safe from any
// task. Like any cache it may drop blocks: it keeps a few megabytes at most.
template <class V>
class u128LRUNodeBlockPool {
 public:
  using Block = u128LRUNodeBlock<V>;

  // A block from the pool, or a new all-zero one.
  Block* Get() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        Block* b = free_.back().release();
        free_.pop_back();
        return b;
      }
    }
    return new Block();
  }

  // Takes back a block no map uses any more.
  void Put(Block* b) {
    std::unique_ptr<Block> owned(b);
    std::lock_guard lock(mu_);
    if (free_.size() < kMaxFree) free_.push_back(std::move(owned));
  }

  static u128LRUNodeBlockPool& Instance() {
    static u128LRUNodeBlockPool pool;
    return pool;
  }

 private:
  static constexpr size_t kMaxFree = std::max<size_t>(4, (size_t{4} << 20) / sizeof(Block));
  std::mutex mu_;
  std::vector<std::unique_ptr<Block>> free_;
};

}  // namespace ombrix::lru
