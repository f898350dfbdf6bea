// SharedBuffer<T> and SharedList<T>: the records of one repeated field of
// many records, decoded into one list that their parent owns.
//
// A parent (a request) holds one SharedBuffer; each child (a series) decoded
// through it holds a SharedList that is a view of its own run of places in
// that buffer: (buffer, start, count), never a pointer into the buffer's
// storage, so that the buffer may grow while later children are decoded and
// every earlier view keeps showing the same records. A copy of a child holds
// copies of the records it shows, so it outlives the parent; a child moved
// keeps its view. A child decoded on its own holds its records itself.
//
// Lifetime: a view is valid from the decode to the next reset (or the end)
// of its parent's buffer. The buffer counts its resets; a debug build stops on the
// use of a view taken before the last one, and in any build a view never
// reaches past the buffer's current end (it shows fewer records instead).
//
// Interface of SharedList: what the records use of RecordList (size,
// iteration, indexing, emplace_back, push_back, clear, ==). Changing a view
// (emplace_back, push_back, erase, resize, reserve) first copies the records
// it shows into the child's own list; clear drops the view.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "message/runtime/record_list.h"

namespace ombrix::proto {

template <class T>
struct SharedBuffer {
  RecordList<T> list;
  uint64_t resets = 0;  // resets so far: the age of a view

  // Empties the buffer for the next decode, its storage kept; every record
  // in use is cleared first (no reference to old input stays behind).
  void ResetReserved() {
    for (T& e : list) e.Clear();
    list.clear();
    ++resets;
  }
};

// The parent's hold on its buffer: the buffer lives apart from the parent,
// so that moving the parent keeps every child's view valid. A copied parent
// starts without one: its copied children hold their own records.
template <class T>
class SharedBufferBox {
 public:
  SharedBufferBox() = default;
  SharedBufferBox(const SharedBufferBox&) {}
  SharedBufferBox(SharedBufferBox&&) noexcept = default;
  SharedBufferBox& operator=(const SharedBufferBox& o) {
    if (this != &o) p_.reset();
    return *this;
  }
  SharedBufferBox& operator=(SharedBufferBox&&) noexcept = default;

  SharedBuffer<T>* get() const { return p_.get(); }
  SharedBuffer<T>& ensure() {
    if (!p_) p_ = std::make_unique<SharedBuffer<T>>();
    return *p_;
  }
  void reset() { p_.reset(); }

 private:
  std::unique_ptr<SharedBuffer<T>> p_;
};

template <class T>
class SharedList {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<T*>;
  using const_reverse_iterator = std::reverse_iterator<const T*>;

  SharedList() = default;
  SharedList(const SharedList& o) { *this = o; }
  SharedList(SharedList&&) noexcept = default;
  SharedList& operator=(const SharedList& o) {
    if (this == &o) return *this;
    RecordList<T> copy;
    copy.reserve(o.size());
    for (const T& e : o) copy.emplace_back() = e;
    own_ = std::move(copy);
    buf_ = nullptr;
    return *this;
  }
  SharedList& operator=(SharedList&&) noexcept = default;

  bool shared() const { return buf_ != nullptr; }
  size_t size() const {
    if (!buf_) return own_.size();
    check();
    const size_t n = buf_->list.size();
    return start_ >= n ? 0 : std::min<size_t>(count_, n - start_);
  }
  bool empty() const { return size() == 0; }
  size_t capacity() const { return buf_ ? size() : own_.capacity(); }

  T* data() { return buf_ ? buf_->list.data() + std::min<size_t>(start_, buf_->list.size()) : own_.data(); }
  const T* data() const { return buf_ ? buf_->list.data() + std::min<size_t>(start_, buf_->list.size()) : own_.data(); }
  iterator begin() { return data(); }
  iterator end() { return data() + size(); }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T& front() { return data()[0]; }
  const T& front() const { return data()[0]; }
  T& back() { return data()[size() - 1]; }
  const T& back() const { return data()[size() - 1]; }
  operator std::span<const T>() const { return {data(), size()}; }  // NOLINT

  // Decoding through a buffer: a cleared record at the buffer's end, and the
  // view from `start` (the buffer's length when the child's decode began)
  // to that end, whatever the list held before.
  T& AppendShared(SharedBuffer<T>& b, size_t start) {
    T& e = b.list.emplace_back();
    if (buf_ == nullptr) own_.clear();
    buf_ = &b;
    start_ = static_cast<uint32_t>(start);
    count_ = static_cast<uint32_t>(b.list.size() - start);
    resets_ = b.resets;
    return e;
  }
  void clear() {
    buf_ = nullptr;
    own_.clear();
  }
  T& emplace_back() {
    detach();
    return own_.emplace_back();
  }
  void push_back(const T& v) { emplace_back() = v; }
  void push_back(T&& v) { emplace_back() = std::move(v); }
  void pop_back() {
    detach();
    own_.pop_back();
  }
  void reserve(size_t n) {
    detach();
    own_.reserve(n);
  }
  void resize(size_t n) {
    detach();
    own_.resize(n);
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    const size_t f = static_cast<size_t>(first - begin()), l = static_cast<size_t>(last - begin());
    detach();
    return own_.erase(own_.begin() + f, own_.begin() + l);
  }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void check() const {
    assert(resets_ == buf_->resets && "label view used after its request was reset");
  }
  // The records shown become the child's own.
  void detach() {
    if (buf_) *this = SharedList(*this);
  }

  RecordList<T> own_;
  SharedBuffer<T>* buf_ = nullptr;
  uint32_t start_ = 0, count_ = 0;
  uint64_t resets_ = 0;
};

}  // namespace ombrix::proto
