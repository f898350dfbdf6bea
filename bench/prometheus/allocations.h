// Heap allocations of the bench process so far (operator new is counted in
// flow_tags_bench.cpp, the one definition for both benches).
#pragma once

#include <cstdint>

namespace ombrix::bench_prom {
uint64_t Allocations();
}
