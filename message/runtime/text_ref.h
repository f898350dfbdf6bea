// TextRef: a text member that is either the record's own or a view into the
// bytes it was decoded from.
//
// Interface
//   assign, =, Set...   the text is copied and owned (what an owner does)
//   borrow              the text is a view of (data, n), not copied: it is
//                       valid only while those bytes stay as they are
//   own                 a view becomes an owned copy (nothing for an owned
//                       text)
//   owned               whether the text is its own
//   view, data, size    the text, either way
// A copy of an owned text owns a copy; a copy of a view is the same view.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ombrix::proto {

class TextRef {
 public:
  TextRef() = default;
  TextRef(std::string_view s) { assign(s); }  // NOLINT: owned, like a std::string
  TextRef(const char* s) { assign(std::string_view(s)); }  // NOLINT
  TextRef(const TextRef& o) { *this = o; }
  TextRef(TextRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)), own_(std::move(o.own_)) {}
  TextRef& operator=(const TextRef& o) {
    if (this == &o) return *this;
    if (o.own_) assign(o.view());
    else borrow(o.p_, o.n_);
    return *this;
  }
  TextRef& operator=(TextRef&& o) noexcept {
    if (this != &o) {
      p_ = std::exchange(o.p_, nullptr);
      n_ = std::exchange(o.n_, 0);
      own_ = std::move(o.own_);
    }
    return *this;
  }
  TextRef& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  TextRef& operator=(const char* s) { return *this = std::string_view(s); }
  TextRef& operator=(std::string&& s) {
    own_ = std::make_unique<std::string>(std::move(s));
    p_ = nullptr;
    n_ = 0;
    return *this;
  }

  void assign(const char* d, size_t n) { *this = std::string(d, n); }
  void assign(std::string_view s) { assign(s.data(), s.size()); }
  void assign(const char* s) { assign(std::string_view(s)); }
  void borrow(const char* d, size_t n) {
    own_.reset();
    p_ = d;
    n_ = n;
  }
  void own() {
    if (!own_) assign(p_, n_);
  }
  bool owned() const { return own_ != nullptr; }
  // The owned string, made from a view first: for changing the text in place.
  std::string& mutable_string() {
    own();
    return *own_;
  }
  void clear() {
    own_.reset();
    p_ = nullptr;
    n_ = 0;
  }

  const char* data() const { return own_ ? own_->data() : p_; }
  size_t size() const { return own_ ? own_->size() : n_; }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }  // NOLINT

  friend bool operator==(const TextRef& a, const TextRef& b) { return a.view() == b.view(); }
  friend bool operator==(const TextRef& a, std::string_view b) { return a.view() == b; }

 private:
  const char* p_ = nullptr;  // the view, when not owned
  size_t n_ = 0;
  std::unique_ptr<std::string> own_;
};

}  // namespace ombrix::proto
