#include "server/libs/pool/reference_count.h"

#include <execinfo.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "server/libs/utils/logger.h"

namespace ombrix::pool {
namespace {

std::atomic<int64_t>& lastStackDump() {
  static std::atomic<int64_t> t{0};
  return t;
}

std::string callStack() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; i++) {
    if (i > 0) out += '\n';
    out += symbols != nullptr ? symbols[i] : "?";
  }
  std::free(symbols);
  return out;
}

// One report an hour for the whole process, whichever record causes it.
void reportOverRelease(int32_t count) {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  int64_t last = lastStackDump().load(std::memory_order_relaxed);
  if (now - last <= 3600) return;
  if (!lastStackDump().compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  try {
    utils::NamedLogger("pool")->error("reference ({}) maybe double released\n{}", count, callStack());
  } catch (...) {
    // A failed log line must not take the release down with it.
  }
}

}  // namespace

bool ReferenceCount::SubReferenceCount() noexcept { return Release() == ReleaseResult::stillReferenced; }

ReleaseResult ReferenceCount::Release() noexcept {
  // acq_rel: the holder that recycles sees every other holder's writes.
  int32_t old = count_.fetch_sub(1, std::memory_order_acq_rel);
  int32_t n = static_cast<int32_t>(static_cast<uint32_t>(old) - 1u);
  if (n > 0) return ReleaseResult::stillReferenced;
  if (n == 0) return ReleaseResult::recycle;
  reportOverRelease(n);
  return ReleaseResult::overReleased;
}

namespace detail {
void ResetDoubleReleaseReport() noexcept { lastStackDump().store(0, std::memory_order_relaxed); }
}  // namespace detail

}  // namespace ombrix::pool
