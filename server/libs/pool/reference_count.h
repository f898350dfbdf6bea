// Atomic reference counts embedded in pooled records.
//
// Interface
//   ReferenceCount     the count; a pooled record inherits it.
//   ReleaseResult      what one release did: still referenced, recycle the
//                      record, or an over-release.
//   ReleaseToPool      the one way a holder gives up a pooled record: the
//                      record is cleared and put back only when its count
//                      reaches exactly 0.
//
// Convention: the taker calls Reset (count 1) before sharing the record,
// every further holder AddReferenceCount, and every holder ReleaseToPool
// (or Release and act on its result) when done.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix::pool {

template <class T>
class LockFreePool;

enum class ReleaseResult {
  stillReferenced,  // other holders remain
  recycle,          // the count reached 0: clear the record and put it back
  overReleased,     // released more often than taken; do not pool it again
};

class ReferenceCount {
 public:
  ReferenceCount() = default;
  // Copies carry the count's value, so a record can be cleared by assigning
  // a fresh one.
  ReferenceCount(const ReferenceCount& o) noexcept : count_(o.GetReferenceCount()) {}
  ReferenceCount& operator=(const ReferenceCount& o) noexcept {
    count_.store(o.GetReferenceCount(), std::memory_order_relaxed);
    return *this;
  }

  // Sets the count to 1. Only the single owner calls it, before sharing.
  void Reset() noexcept { count_.store(1, std::memory_order_relaxed); }
  void AddReferenceCount() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  void AddReferenceCountN(int32_t n) noexcept { count_.fetch_add(n, std::memory_order_relaxed); }
  // Subtracts 1. True while the new count is above 0; false when it is 0 or
  // less. A count below 0 is logged on "pool" at most once an hour.
  bool SubReferenceCount() noexcept;
  int32_t GetReferenceCount() const noexcept { return count_.load(std::memory_order_relaxed); }

  // Subtracts 1 and says what the caller must do; an over-release is logged
  // as SubReferenceCount logs it.
  ReleaseResult Release() noexcept;

 private:
  std::atomic<int32_t> count_{0};
};

// Releases one hold on `record`, a T that inherits ReferenceCount. When the
// count reaches exactly 0, calls `clear(*record)` (which returns the record to
// its zero state) and puts it into `pool`. An over-released record is left
// alone: it may already be in the pool or with a new owner.
template <class T, class Clear>
ReleaseResult ReleaseToPool(LockFreePool<T>& pool, T* record, Clear&& clear) {
  if (record == nullptr) return ReleaseResult::stillReferenced;
  ReleaseResult r = static_cast<ReferenceCount&>(*record).Release();
  if (r == ReleaseResult::recycle) {
    clear(*record);
    pool.Put(record);
  }
  return r;
}

namespace detail {
// Forgets the time of the last over-release report (tests only).
void ResetDoubleReleaseReport() noexcept;
}  // namespace detail

}  // namespace ombrix::pool
