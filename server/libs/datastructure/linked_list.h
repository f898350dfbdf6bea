// A singly linked list whose nodes come from a process-wide pool.
//
// Interface
//   LinkedList<T>   PushBack, Remove(filter), Len, Iterator. Holds T*
//                   values it does not own: removing an element recycles
//                   only its node, never the value.
//   Iterator<T>     Empty, Value, Next.
//
// Not safe for concurrent use; the owner serialises access. A Remove
// recycles nodes at once, so no Iterator may be kept across it.
#pragma once

#include <cstdint>

#include "server/libs/pool/pool.h"

namespace ombrix::datastructure {

struct Element {
  static constexpr const char* kPoolTypeName = "datastructure.Element";
  void* value = nullptr;
  Element* next = nullptr;
};

pool::LockFreePool<Element>& ElementPool();

template <class T>
class Iterator {
 public:
  explicit Iterator(Element* current) : current_(current) {}
  bool Empty() const { return current_ == nullptr; }
  T* Value() const { return static_cast<T*>(current_->value); }
  void Next() { current_ = current_->next; }

 private:
  Element* current_;
};

template <class T>
class LinkedList {
 public:
  LinkedList() = default;
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;
  ~LinkedList() {
    Remove([](T*) { return true; });
  }

  void PushBack(T* value) {
    Element* e = ElementPool().Get();
    e->value = value;
    e->next = nullptr;
    if (tail_ != nullptr) {
      tail_->next = e;
    } else {
      head_ = e;
    }
    tail_ = e;
    size_++;
  }

  // Removes every element whose value `filter` accepts; the filter is called
  // once per element, head to tail, and the others keep their order.
  template <class Filter>
  void Remove(Filter&& filter) {
    Element* previous = nullptr;
    Element* e = head_;
    while (e != nullptr) {
      Element* next = e->next;
      if (filter(static_cast<T*>(e->value))) {
        size_--;
        if (e == head_) head_ = next;
        if (e == tail_) tail_ = previous;
        if (previous != nullptr) previous->next = next;
        e->value = nullptr;
        e->next = nullptr;
        ElementPool().Put(e);
      } else {
        previous = e;
      }
      e = next;
    }
  }

  int64_t Len() const { return size_; }
  datastructure::Iterator<T> Iterator() const { return datastructure::Iterator<T>(head_); }

 private:
  Element* head_ = nullptr;
  Element* tail_ = nullptr;
  int64_t size_ = 0;
};

}  // namespace ombrix::datastructure
