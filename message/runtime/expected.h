// The result type of the message runtime: std::expected where the standard
// library has it, and a small stand-in for compilers whose library lacks it
// (clang 14 over libstdc++ 12, used for the fuzz build).
#pragma once

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>

namespace ombrix::proto {
template <class T, class E>
using Expected = std::expected<T, E>;
using std::unexpected;
}  // namespace ombrix::proto

#else
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace ombrix::proto {

template <class E>
class unexpected {
 public:
  explicit unexpected(E e) : e_(std::move(e)) {}
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};

template <class G>
struct IsUnexpected : std::false_type {};
template <class G>
struct IsUnexpected<unexpected<G>> : std::true_type {};

template <class T, class E>
class Expected {
 public:
  Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  // Not for Expected or unexpected themselves: a copy from a non-const lvalue
  // would otherwise land here and try to build a T from an Expected.
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Expected> && !IsUnexpected<std::remove_cvref_t<U>>::value)
  Expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class G>
  Expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  Expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class Expected<void, E> {
 public:
  Expected() = default;
  template <class G>
  Expected(const unexpected<G>& u) : e_(u.error()) {}
  template <class G>
  Expected(unexpected<G>&& u) : e_(std::move(u).error()) {}
  bool has_value() const { return !e_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const E& error() const { return *e_; }

 private:
  std::optional<E> e_;
};

}  // namespace ombrix::proto
#endif
