// The mutable JSON value: request bodies, values a command changes and sends
// on (a YAML file, a --config text, renamed keys) and the records' JSON
// forms. Replies are read through the read-only Document (document.h); a
// Value can be made from any of its nodes (Node::ToValue).
//
// Interface
//   Kind         null, boolean, number, string, array, object.
//   Value        one value: numbers kept as their text, objects with members
//                in insertion order.
//   FormatFloat  the shortest JSON number text of a double.
//
// Reading is lenient as in Document: a missing key, a value of another kind
// or an index past the end reads as the empty text, 0, false, an empty list
// or an empty object (a null Value), and never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::json {

enum class Kind : uint8_t { null, boolean, number, string, array, object };

class Value {
 public:
  Value() = default;  // null
  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept = default;
  ~Value() = default;

  // Constructors of each kind. String values take text; numbers take either
  // a number or its JSON text (NumberText does not check the text).
  Value(std::string text) : kind_(Kind::string), text_(std::move(text)) {}
  Value(std::string_view text) : kind_(Kind::string), text_(text) {}
  Value(const char* text) : kind_(Kind::string), text_(text) {}
  Value(bool b) = delete;  // use Bool(): keeps pointers from becoming bools
  Value(int v) : Value(static_cast<long long>(v)) {}
  Value(long v) : Value(static_cast<long long>(v)) {}
  Value(long long v);
  Value(unsigned v) : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long v) : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long long v);
  Value(double v);  // NaN and infinities become null (JSON has no form)
  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value NumberText(std::string text);
  static Value Array();
  static Value Object();

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::null; }
  bool IsBool() const { return kind_ == Kind::boolean; }
  bool IsNumber() const { return kind_ == Kind::number; }
  bool IsString() const { return kind_ == Kind::string; }
  bool IsArray() const { return kind_ == Kind::array; }
  bool IsObject() const { return kind_ == Kind::object; }

  // The text of a string; empty for every other kind.
  const std::string& AsString() const;
  // A number's value; 0 for other kinds, for text that does not fit, and
  // for fractions in the integer forms (truncated toward zero when they
  // fit). AsInt of a number above INT64_MAX is 0.
  int64_t AsInt() const;
  uint64_t AsUint() const;
  double AsFloat() const;
  bool AsBool() const;  // false unless a true boolean
  // A number's JSON text ("1.50", "1e3"); empty for other kinds.
  const std::string& NumberTextOf() const;

  // Arrays: elements in order; empty for other kinds.
  std::span<const Value> Items() const;
  std::size_t Size() const;  // elements of an array or members of an object
  // Element `i`, or a null Value when not an array or past the end.
  const Value& At(std::size_t i) const;
  const Value& operator[](std::size_t i) const { return At(i); }
  // For literals: v[0] would otherwise also match the key forms.
  const Value& operator[](int i) const { return At(i < 0 ? SIZE_MAX : static_cast<std::size_t>(i)); }

  // Objects: keys in member order; empty for other kinds.
  std::span<const std::string> Keys() const;
  // Values in member order, beside Keys().
  std::span<const Value> MemberValues() const;
  bool Has(std::string_view key) const;
  // The member `key`, or a null Value when missing or not an object.
  const Value& Get(std::string_view key) const;
  const Value& operator[](std::string_view key) const { return Get(key); }
  const Value& operator[](const char* key) const { return Get(key); }

  // Building. Set turns a non-object into an empty object first, replaces an
  // existing member in place (keeping its position) or appends a new one.
  Value& Set(std::string_view key, Value v);
  // The member `key`, added as null when missing (turns a non-object into an
  // object first).
  Value& Member(std::string_view key);
  // Removes the member `key` if present; returns whether it was there.
  bool Erase(std::string_view key);
  // Push turns a non-array into an empty array first.
  Value& Push(Value v);
  // Element `i` of an array for change; precondition: i < Size().
  Value& MutableAt(std::size_t i);
  // The members' values of an object for change, in member order.
  std::span<Value> MutableMemberValues();
  // Renames keys in place (e.g. upper-casing); duplicate keys that result
  // keep the later value at the earlier position.
  void RenameKeys(std::string (*rename)(std::string_view));
  // Room for `n` elements or members (building from a known count).
  void Reserve(std::size_t n);
  // Appends a member without looking for an existing one: for builders that
  // know their keys are distinct (a document's object).
  Value& AppendMember(std::string_view key, Value v);

  // A deep copy whose objects (at every level) have their keys sorted.
  Value SortedCopy() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  struct Container {
    std::vector<Value> items;       // array elements, or object values
    std::vector<std::string> keys;  // object keys, beside items
  };
  Container& container();

  Kind kind_ = Kind::null;
  bool bool_ = false;
  std::string text_;  // number text or string
  std::unique_ptr<Container> c_;
};

// The shortest JSON number text of a double, the way JSON encoders print
// one: plain decimal unless the exponent is below -6 or at least 21.
std::string FormatFloat(double v);

}  // namespace ombrix::json
