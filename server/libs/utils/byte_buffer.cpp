#include "server/libs/utils/byte_buffer.h"

#include <limits>

#include "server/libs/utils/utils.h"

namespace ombrix::utils {

std::span<uint8_t> ByteBuffer::Use(size_t n) {
  // offset moves first, as the quota check sees it; an n that cannot be
  // added without overflow is over any quota.
  int64_t next;
  if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      __builtin_add_overflow(offset_, static_cast<int64_t>(n), &next)) {
    offset_ = std::numeric_limits<int64_t>::max();
    Fatal("Quota limit exceeded!");
  }
  offset_ = next;
  if (offset_ > quota_) Fatal("Quota limit exceeded!");
  size_t end = static_cast<size_t>(offset_);
  if (buf_.size() < end) buf_.resize(buf_.size() + 2 * (end - buf_.size()));
  return {buf_.data() + (end - n), n};
}

pool::LockFreePool<ByteBuffer>& ByteBufferPool() {
  static auto* p = new pool::LockFreePool<ByteBuffer>([] {  // never destroyed
    auto* b = new ByteBuffer;
    b->SetQuota(65536);
    return b;
  });
  return *p;
}

}  // namespace ombrix::utils
