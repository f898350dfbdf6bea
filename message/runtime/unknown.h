// UnknownFields: the bytes of the fields a record's decoder did not know,
// key included, as received. One pointer wide, since most records have none.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ombrix::proto {

class UnknownFields {
 public:
  UnknownFields() = default;
  UnknownFields(const UnknownFields& o) { *this = o.view(); }
  UnknownFields(UnknownFields&&) noexcept = default;
  UnknownFields& operator=(const UnknownFields& o) {
    if (this != &o) *this = o.view();
    return *this;
  }
  UnknownFields& operator=(UnknownFields&&) noexcept = default;
  UnknownFields& operator=(std::string_view bytes) {
    if (bytes.empty()) p_.reset();
    else p_ = std::make_unique<std::string>(bytes);
    return *this;
  }
  ~UnknownFields() = default;

  size_t size() const { return p_ ? p_->size() : 0; }
  bool empty() const { return size() == 0; }
  void clear() { p_.reset(); }
  void append(const char* data, size_t n) {
    if (!p_) p_ = std::make_unique<std::string>();
    p_->append(data, n);
  }
  std::string_view view() const { return p_ ? std::string_view(*p_) : std::string_view(); }
  operator std::string_view() const { return view(); }
  friend bool operator==(const UnknownFields& a, const UnknownFields& b) { return a.view() == b.view(); }

 private:
  std::unique_ptr<std::string> p_;
};

}  // namespace ombrix::proto
