// A growable byte buffer handed out in pieces, bounded by a quota.
//
// Interface
//   ByteBuffer::Use(n)   the next n bytes, as a view to fill at once; the
//                        view is valid until a later Use grows the buffer.
//                        Passing the quota stops the program with
//                        "Quota limit exceeded!".
//   Bytes                everything handed out since the last Reset.
//   Reset / SetQuota     start again (storage kept) / change the bound.
//   ByteBufferPool()     the process-wide pool; its buffers have quota 65536.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "server/libs/pool/pool.h"
#include "server/libs/pool/reference_count.h"

namespace ombrix::utils {

class ByteBuffer : public pool::ReferenceCount {
 public:
  static constexpr const char* kPoolTypeName = "utils.ByteBuffer";

  std::span<uint8_t> Use(size_t n);
  std::span<uint8_t> Bytes() { return {buf_.data(), static_cast<size_t>(offset_)}; }
  void Reset() { offset_ = 0; }
  void SetQuota(int64_t n) { quota_ = n; }

  int64_t Offset() const { return offset_; }
  int64_t Quota() const { return quota_; }
  size_t Capacity() const { return buf_.size(); }

 private:
  std::vector<uint8_t> buf_;
  int64_t offset_ = 0;
  int64_t quota_ = 0;
};

pool::LockFreePool<ByteBuffer>& ByteBufferPool();

}  // namespace ombrix::utils
