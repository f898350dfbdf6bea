/*
 * Counts heap allocations by replacing global operator new with one that adds to a relaxed atomic
 * counter before calling malloc; delete frees with free.
 */
#include "bench/alloc_count/alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-size request asks malloc for one byte, so it does not yield null.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace ombrix::bench {

uint64_t Allocations() { return allocations.load(std::memory_order_relaxed); }

}  // namespace ombrix::bench
