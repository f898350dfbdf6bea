// A pool whose description is made at start and whose records are made on
// the first Get: a run that never takes a record allocates nothing for it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "server/libs/pool/pool.h"

namespace ombrix::receiver {

template <class T>
class LazyPool {
 public:
  using Alloc = typename pool::LockFreePool<T>::Alloc;
  LazyPool(Alloc alloc, std::vector<pool::Option> options = {})
      : alloc_(std::move(alloc)), options_(std::move(options)) {}

  T* Get() { return pool().Get(); }
  void Put(T* record) { pool().Put(record); }
  // The pool itself, made on the first call.
  pool::LockFreePool<T>& pool() {
    std::call_once(once_, [this] { pool_ = pool::NewLockFreePool<T>(alloc_, options_); });
    return *pool_;
  }
  bool Made() const { return pool_ != nullptr; }

 private:
  Alloc alloc_;
  std::vector<pool::Option> options_;
  std::once_flag once_;
  std::unique_ptr<pool::LockFreePool<T>> pool_;
};

}  // namespace ombrix::receiver
