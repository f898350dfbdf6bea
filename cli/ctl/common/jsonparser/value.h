// The JSON value of the whole program: what every REST reply is parsed into,
// what every request body is built as, and the one JSON writer.
//
// Interface
//   Value        null, bool, number (kept as its text), string, array, or
//                object (members in arrival order).
//   Parse        reads the first JSON value of a text, ignoring what follows.
//   Write        the JSON text of a value: compact or indented, keys sorted
//                or in member order.
//
// Reading is lenient: a missing key, a value of another kind or an index
// past the end reads as the empty text, 0, false, an empty list or an empty
// object (a null Value), and never fails.
//
// Strings hold UTF-8. Invalid UTF-8 is decided once for reading and
// writing: each invalid byte stands for U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::jsonparser {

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

  // Typed lenient access.
  // The text of a string; empty for every other kind.
  const std::string& AsString() const;
  // A number's value; 0 for other kinds, for text that does not fit, and
  // for fractions in the integer forms (truncated toward zero when they
  // fit). AsInt of a number above INT64_MAX is 0.
  int64_t AsInt() const;
  uint64_t AsUint() const;
  double AsFloat() const;
  bool AsBool() const;  // false unless a true boolean
  // A number's JSON text as received ("1.50", "1e3"); empty for other kinds.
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

  // A deep copy whose objects (at every level) have their keys sorted.
  Value SortedCopy() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  // Object keys in member order. Objects of one reply mostly share their
  // keys, so a parsed document holds each distinct key list once; a shared
  // list is copied before it changes.
  struct Shape {
    std::vector<std::string> keys;
    std::vector<uint32_t> sorted;  // positions in key order, when known
    bool sortedKnown = false;
  };
  // Parsed documents keep their element arrays in blocks of their own
  // (one page fault per huge page instead of per 4 KiB); arrays built or
  // copied by code use the heap.
  struct Arena;
  template <typename T>
  struct ArenaAllocator {
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    std::shared_ptr<Arena> arena;
    ArenaAllocator() = default;
    explicit ArenaAllocator(std::shared_ptr<Arena> a) : arena(std::move(a)) {}
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>& o) : arena(o.arena) {}
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t n) noexcept;
    ArenaAllocator select_on_container_copy_construction() const { return {}; }
    template <typename U>
    bool operator==(const ArenaAllocator<U>& o) const { return arena == o.arena; }
  };
  struct Container {
    std::vector<Value, ArenaAllocator<Value>> items;  // array elements, or object values
    std::shared_ptr<Shape> shape;                     // object keys, beside items
  };
  Container& container();
  Shape& mutableShape();
  void dedupeKeys();
  friend class Builder;
  friend struct ParserAccess;

  Kind kind_ = Kind::null;
  bool bool_ = false;
  std::string text_;  // number text or string
  std::unique_ptr<Container> c_;
};

// Parses the first JSON value of `text` and ignores anything after it.
// Numbers keep their text. Duplicate keys: the later value wins, at the
// earlier position. The error is the parser's text.
std::expected<Value, std::string> Parse(std::string_view text);

// Like Parse, but may use `buffer`'s spare capacity as the parser's padding
// (saves a copy of large replies); `buffer` is left unchanged in content.
std::expected<Value, std::string> ParseBuffer(std::string& buffer);

enum class KeyOrder { sorted, member };

struct WriteOptions {
  // Per level; "" writes compact JSON, "    " and "\t" are the indents used.
  std::string_view indent = "";
  // Written before every line after the first when indenting.
  std::string_view prefix = "";
  KeyOrder order = KeyOrder::sorted;
  // Writes '<', '>', '&' as \u003c, \u003e, \u0026 (and U+2028, U+2029 as
  // escapes).
  bool escapeHTML = true;
};

// The JSON text of `v`. Numbers print exactly as their text; strings are
// escaped as above, control characters as \n, \r, \t or \u00XX. Indented
// output puts one member or element per line, `"key": value`, and writes
// empty objects and arrays as {} and [].
std::string Write(const Value& v, const WriteOptions& options = {});
// Appends the text to `out`.
void WriteTo(const Value& v, const WriteOptions& options, std::string& out);
// Writes the text in pieces of about 64 KiB to `sink`, so a large value
// never sits in memory twice.
void WriteStream(const Value& v, const WriteOptions& options,
                 const std::function<void(std::string_view)>& sink);
// The JSON string literal of `text`, quotes included.
std::string Quote(std::string_view text, bool escapeHTML = true);

// Re-indents JSON text: every token keeps its text, only white space
// changes (indent and prefix as in WriteOptions; no trailing line feed).
// The text must be one JSON value with nothing but white space after it;
// anything else gives the indenter's error.
std::expected<std::string, std::string> Reindent(std::string_view text, std::string_view prefix,
                                                 std::string_view indent);

// The shortest JSON number text of a double, the way JSON encoders print
// one: plain decimal unless the exponent is below -6 or at least 21.
std::string FormatFloat(double v);

}  // namespace ombrix::jsonparser
