// One Get and one Put of a pooled record against new and delete of the same
// record, on 1 and 8 threads.
#include <benchmark/benchmark.h>

#include "server/libs/pool/pool.h"

namespace {

struct Record {
  uint64_t fields[16];
};

ombrix::pool::LockFreePool<Record>& recordPool() {
  static ombrix::pool::LockFreePool<Record> p([] { return new Record{}; });
  return p;
}

void PoolGetPut(benchmark::State& state) {
  auto& p = recordPool();
  for (auto _ : state) {
    Record* r = p.Get();
    benchmark::DoNotOptimize(r);
    p.Put(r);
  }
}
BENCHMARK(PoolGetPut)->Threads(1)->Threads(2)->Threads(4)->Threads(8);

// Each thread with a pool of its own: what sharing one pool costs.
void PoolGetPutOwnPool(benchmark::State& state) {
  ombrix::pool::LockFreePool<Record> p([] { return new Record{}; });
  for (auto _ : state) {
    Record* r = p.Get();
    benchmark::DoNotOptimize(r);
    p.Put(r);
  }
}
BENCHMARK(PoolGetPutOwnPool)->Threads(1)->Threads(8);

// Several records held at once, as a pipeline stage does.
void PoolGetPutBatch(benchmark::State& state) {
  auto& p = recordPool();
  Record* held[64];
  for (auto _ : state) {
    for (auto& r : held) r = p.Get();
    benchmark::DoNotOptimize(held);
    for (auto* r : held) p.Put(r);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(PoolGetPutBatch)->Threads(1)->Threads(8);

void NewDelete(benchmark::State& state) {
  for (auto _ : state) {
    Record* r = new Record;
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    delete r;
  }
}
BENCHMARK(NewDelete)->Threads(1)->Threads(8);

void NewDeleteBatch(benchmark::State& state) {
  Record* held[64];
  for (auto _ : state) {
    for (auto& r : held) r = new Record;
    benchmark::DoNotOptimize(held);
    benchmark::ClobberMemory();
    for (auto* r : held) delete r;
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(NewDeleteBatch)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
