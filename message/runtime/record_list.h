// RecordList<T>: the list of a repeated message field. A vector of records
// that keeps the records it held when it is cleared: decoding again into a
// cleared record reuses them (their strings and lists too) instead of
// building new ones, which is what makes a decoder that runs again and again
// cheap. The records past size() are invisible; each is cleared when it is
// taken again.
//
// Interface: the parts of std::vector the records use (size, reserve,
// emplace_back, push_back, resize, iteration, indexing, erase, ==), and
// ClearWithin for a decoder's reset. Copies
// hold only the visible records. Large blocks are advised to the kernel as
// huge pages, since a big list is written through once as it is decoded.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>

namespace ombrix::proto {

// The most records a list of a reused decoder keeps room for across a reset
// (ClearWithin): enough for requests of ordinary size to allocate nothing.
inline constexpr size_t kReuseCeiling = 4096;

template <class T>
class RecordList {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<T*>;
  using const_reverse_iterator = std::reverse_iterator<const T*>;

  RecordList() = default;
  RecordList(const RecordList& o) { *this = o; }
  RecordList(RecordList&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        live_(std::exchange(o.live_, 0)),
        cap_(std::exchange(o.cap_, 0)) {}
  RecordList& operator=(const RecordList& o) {
    if (this == &o) return *this;
    clear();
    reserve(o.size_);
    for (const T& e : o) emplace_back() = e;
    return *this;
  }
  RecordList& operator=(RecordList&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      live_ = std::exchange(o.live_, 0);
      cap_ = std::exchange(o.cap_, 0);
    }
    return *this;
  }
  ~RecordList() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return cap_; }
  void reserve(size_t n) {
    if (n > cap_) grow(n);
  }
  // Empties the list; the records stay for reuse.
  void clear() { size_ = 0; }
  // Empties the list for a decoder that is used again: the storage stays
  // only while it has room for at most `ceiling` records, and no record is
  // kept, so nothing a record held of its own (labels, buckets) outlives it.
  // One large message thus leaves nothing large behind.
  void ClearWithin(size_t ceiling) {
    if (cap_ > ceiling) {
      release();
      return;
    }
    for (size_t i = 0; i < live_; ++i) data_[i].~T();
    size_ = live_ = 0;
  }

  // A new empty record at the end: a kept one, cleared, when there is one.
  T& emplace_back() {
    if (size_ < live_) {
      T& e = data_[size_++];
      e.Clear();
      return e;
    }
    if (live_ == cap_) grow(cap_ ? size_t{cap_} * 2 : 4);
    ::new (static_cast<void*>(data_ + live_)) T();
    ++live_;
    return data_[size_++];
  }
  void push_back(const T& v) { emplace_back() = v; }
  void push_back(T&& v) { emplace_back() = std::move(v); }
  void pop_back() { --size_; }
  void resize(size_t n) {
    if (n <= size_) {
      size_ = static_cast<uint32_t>(n);
      return;
    }
    reserve(n);
    while (size_ < n) emplace_back();
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    T* f = data_ + (first - data_);
    T* l = data_ + (last - data_);
    std::move(l, end(), f);
    size_ -= static_cast<uint32_t>(l - f);
    return f;
  }

  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  operator std::span<const T>() const { return {data_, size_}; }

  friend bool operator==(const RecordList& a, const RecordList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static constexpr size_t kHugePage = size_t{2} << 20;

  void grow(size_t n) {
    if (n > UINT32_MAX) throw std::length_error("RecordList too long");
    T* fresh = static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{alignof(T)}));
    const size_t bytes = n * sizeof(T);
    if (bytes >= 2 * kHugePage) {
      const auto b = reinterpret_cast<uintptr_t>(fresh);
      const uintptr_t lo = (b + kHugePage - 1) & ~(kHugePage - 1), hi = (b + bytes) & ~(kHugePage - 1);
      if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
    }
    for (size_t i = 0; i < live_; ++i) {
      ::new (static_cast<void*>(fresh + i)) T(std::move(data_[i]));
      data_[i].~T();
    }
    if (data_) ::operator delete(data_, std::align_val_t{alignof(T)});
    data_ = fresh;
    cap_ = static_cast<uint32_t>(n);
  }

  void release() {
    for (size_t i = 0; i < live_; ++i) data_[i].~T();
    if (data_) ::operator delete(data_, std::align_val_t{alignof(T)});
    data_ = nullptr;
    size_ = live_ = cap_ = 0;
  }

  // 32-bit counts keep the list as small as a std::vector: records are
  // held in the hundreds of thousands.
  T* data_ = nullptr;
  uint32_t size_ = 0;  // records visible
  uint32_t live_ = 0;  // records constructed (visible and kept)
  uint32_t cap_ = 0;
};

}  // namespace ombrix::proto
