/*
 * Keeps one process-wide pool of Stats messages, each created with room for four entries in each
 * of its four lists. Release clears a message before pooling it, so the next Acquire gets an empty
 * one. Encode appends a message to an encoder through a PB adapter.
 */
#include "server/libs/stats/pb/stats.h"

namespace ombrix::stats::pb {

void Init() { InitStats(); }

pool::LockFreePool<Stats>& poolOBStats() {
  // Never destroyed: messages may come back during the process's exit.
  static auto* p = new pool::LockFreePool<Stats>([] {
    auto* m = new Stats;
    m->TagNames.reserve(4);
    m->TagValues.reserve(4);
    m->MetricsFloatNames.reserve(4);
    m->MetricsFloatValues.reserve(4);
    return m;
  });
  return *p;
}

Stats* AcquireOBStats() { return poolOBStats().Get(); }

void ReleaseOBStats(Stats* m) {
  if (m == nullptr) return;
  m->Name.clear();
  m->Timestamp = 0;
  m->TagNames.clear();
  m->TagValues.clear();
  m->MetricsFloatNames.clear();
  m->MetricsFloatValues.clear();
  poolOBStats().Put(m);
}

void Encode(Stats& m, codec::SimpleEncoder& e) {
  codec::PBAdapter<Stats> a(m);
  e.WritePB(a);
}

}  // namespace ombrix::stats::pb
