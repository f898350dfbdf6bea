// Object pools for records that are recycled instead of allocated afresh.
//
// Interface
//   LockFreePool<T>   Get and Put of T records, safe from any thread. Each
//                     thread keeps one list with records and one with room
//                     in front of two shared stores (lists with records,
//                     lists with room); the shared stores are only touched
//                     once per list, so Get and Put normally take no lock.
//   Counter           the pool's usage gauges, readable by the statistics
//                     reporter through stats::Countable.
//   Option*           sizing options of the pool's constructor.
//
// Ownership: a record handed out by Get belongs to the caller until it is
// Put back; the pool deletes the records it holds when it is destroyed.
// Pools are meant to live as long as the process: package pools are made
// on first use and never destroyed, so records can come back at any time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "server/libs/pool/reference_count.h"
#include "server/libs/stats/countable.h"

namespace ombrix::pool {

inline constexpr int POOL_SIZE_PER_CPU = 256;
inline constexpr int INIT_FULL_POOL_SIZE = 256;
inline constexpr int OPTIMAL_BLOCK_SIZE = 65536;

struct OptionPoolSizePerCPU { int value; };
struct OptionInitFullPoolSize { int value; };
struct OptionCounterNameSuffix { std::string value; };
using Option = std::variant<OptionPoolSizePerCPU, OptionInitFullPoolSize, OptionCounterNameSuffix>;

// The sizes a pool ends up with for `objectSize`-byte records and `options`.
struct PoolSizes {
  int poolSizePerCPU;
  int initFullPoolSize;
  std::string suffix;
};
PoolSizes ComputePoolSizes(size_t objectSize, const std::vector<Option>& options);

class Counter final : public stats::Countable {
 public:
  Counter(std::string name, uint64_t objectSize, uint32_t poolSizePerCPU, uint32_t initFullPoolSize);

  const std::string Name;  // "package.Type" and the name suffix
  const uint64_t ObjectSize;
  const uint32_t PoolSizePerCPU;
  const uint32_t InitFullPoolSize;

  // Get calls minus Put calls so far (0 when more were put than taken), and
  // that many times ObjectSize. A reader racing Gets and Puts on other
  // threads sees a value between 0 and the records taken.
  uint64_t InUseObjects() const;
  uint64_t InUseBytes() const;

  // True once a newer pool registered a counter of the same name.
  bool Closed() override;
  // A record with "in_use_objects,gauge" and "in_use_bytes,gauge".
  stats::CounterValue GetCounter() override;

  // One thread's share of the counts; only that thread writes it.
  struct alignas(64) Slot {
    std::atomic<uint64_t> gets{0};
    std::atomic<uint64_t> puts{0};
  };
  Slot* NewSlot();
  void MarkClosed() { closed_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<bool> closed_{false};
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

// Every counter made so far, in creation order.
std::vector<std::shared_ptr<Counter>> AllCounters();

namespace detail {

// The untyped pool behind LockFreePool<T>.
class PoolCore;

class PoolHandle {
 public:
  PoolHandle(std::function<void*()> alloc, void (*destroy)(void*), size_t objectSize,
             std::string typeName, const std::vector<Option>& options);
  ~PoolHandle();
  PoolHandle(const PoolHandle&) = delete;
  PoolHandle& operator=(const PoolHandle&) = delete;

  void* Get();
  void Put(void* p);
  Counter& counter() const;

 private:
  std::shared_ptr<PoolCore> core_;
};

// "codec.SimpleEncoder" for ombrix::codec::SimpleEncoder and
// "pb.AppProtoLogsData" for ombrix::datatype::pb::AppProtoLogsData: the
// innermost namespace, a dot and the type; other types keep their demangled
// name with dots for "::".
std::string TypeNameFromMangled(const char* mangled);

}  // namespace detail

// The counter name of T: T::kPoolTypeName when it has one, else its type name.
template <class T>
std::string PoolTypeName() {
  if constexpr (requires { std::string_view(T::kPoolTypeName); }) {
    return std::string(T::kPoolTypeName);
  } else {
    return detail::TypeNameFromMangled(typeid(T).name());
  }
}

template <class T>
class LockFreePool {
 public:
  using Alloc = std::function<T*()>;

  // Makes a pool whose lists hold records made by `alloc`; sizes follow
  // ComputePoolSizes. Calls `alloc` once here, to check it, and drops that
  // record.
  explicit LockFreePool(Alloc alloc, const std::vector<Option>& options = {})
      : handle_([a = std::move(alloc)]() -> void* { return a(); },
                [](void* p) { delete static_cast<T*>(p); }, sizeof(T), PoolTypeName<T>(), options) {}

  // A record: one put back earlier, or a new one. Never fails.
  T* Get() { return static_cast<T*>(handle_.Get()); }
  // Takes back a record the caller has cleared and no longer uses.
  void Put(T* record) { handle_.Put(record); }

  Counter& counter() const { return handle_.counter(); }

 private:
  detail::PoolHandle handle_;
};

template <class T>
std::unique_ptr<LockFreePool<T>> NewLockFreePool(typename LockFreePool<T>::Alloc alloc,
                                                 const std::vector<Option>& options = {}) {
  return std::make_unique<LockFreePool<T>>(std::move(alloc), options);
}

}  // namespace ombrix::pool
