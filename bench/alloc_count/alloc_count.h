// Heap allocations of a benchmark binary that links ombrix_bench_alloc_count:
// it replaces operator new with one that counts its calls.
#pragma once

#include <cstdint>

namespace ombrix::bench {

// operator new calls so far, in every thread.
uint64_t Allocations();

}  // namespace ombrix::bench
