// A closed flag for records that another thread asks whether they are done
// (the statistics reporter reads it on its own thread).
#pragma once

#include <atomic>

namespace ombrix::utils {

class Closable {
 public:
  Closable() = default;
  Closable(const Closable& o) noexcept : closed_(o.Closed()) {}
  Closable& operator=(const Closable& o) noexcept {
    closed_.store(o.Closed(), std::memory_order_release);
    return *this;
  }

  // Marks the record closed; never fails.
  void Close() noexcept { closed_.store(true, std::memory_order_release); }
  bool Closed() const noexcept { return closed_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> closed_{false};
};

}  // namespace ombrix::utils
