// A parsed JSON text as a read-only document: what every REST reply is.
//
// Interface
//   Document     owns the text it was parsed from and a flat array of
//                16-byte nodes; strings and number texts are views into the
//                text (unescaped in place) or into one side store.
//   Node         a view of one value of a document: two pointers, copied
//                freely, valid while its document lives (moving the
//                document keeps it valid).
//   Nodes        the elements of an array or the values of an object:
//                indexable in constant time, iterable.
//   Parse        the first JSON value of a text, ignoring what follows.
//   ParseStrict  the whole text as one JSON value (white space after it).
//   ParseValue   Parse into a mutable Value.
//
// Reading is lenient: a missing key, a value of another kind or an index
// past the end reads as the empty text, 0, false, an empty list or an empty
// object (a null Node), and never fails.
//
// Numbers keep their text. Duplicate keys: the later value wins, at the
// earlier position. Strings hold UTF-8: each byte that starts no valid UTF-8
// sequence, and each lone surrogate escape, reads as U+FFFD. Objects of one
// document with the same key list share that list and its sorted order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace ombrix::json {

namespace internal {
// One value of a document. Strings and numbers: `n` bytes at `text`.
// Arrays and objects: `n` children at slots[first], contiguous; objects name
// their key list by `shape`.
struct Slot {
  Kind kind;
  uint8_t flags;
  uint16_t reserved;
  uint32_t n;
  union {
    const char* text;
    struct {
      uint32_t first;
      uint32_t shape;
    } c;
  };
};
static_assert(sizeof(Slot) == 16);
struct Data;
}  // namespace internal

class Nodes;

// A member name that remembers where it was found: looking it up again in an
// object with the same key list (the rows of a listing) takes no search.
// One Key serves one loop; it is not shared between threads.
class Key {
 public:
  explicit constexpr Key(std::string_view name) : name_(name) {}
  std::string_view name() const { return name_; }

 private:
  friend class Node;
  std::string_view name_;
  // The document and shape of the last object looked in, and the position
  // there (UINT32_MAX: missing).
  mutable uint64_t document_ = 0;
  mutable uint32_t shape_ = 0;
  mutable uint32_t position_ = 0;
};

enum class ParseMode {
  first,  // the first value; what follows it is ignored
  whole,  // the whole text: only white space may follow the value
};

class Node {
 public:
  Node();  // null

  Kind kind() const { return s_->kind; }
  bool IsNull() const { return kind() == Kind::null; }
  bool IsBool() const { return kind() == Kind::boolean; }
  bool IsNumber() const { return kind() == Kind::number; }
  bool IsString() const { return kind() == Kind::string; }
  bool IsArray() const { return kind() == Kind::array; }
  bool IsObject() const { return kind() == Kind::object; }

  // The text of a string; empty for every other kind.
  std::string_view AsString() const {
    return s_->kind == Kind::string ? std::string_view(s_->text, s_->n) : std::string_view();
  }
  // A number's JSON text as received ("1.50", "1e3"); empty for other kinds.
  std::string_view NumberTextOf() const {
    return s_->kind == Kind::number ? std::string_view(s_->text, s_->n) : std::string_view();
  }
  // A number's value as in Value::AsInt, AsUint and AsFloat.
  int64_t AsInt() const;
  uint64_t AsUint() const;
  double AsFloat() const;
  bool AsBool() const;  // false unless a true boolean

  // Arrays: elements in order; empty for other kinds.
  Nodes Items() const;
  // Elements of an array; 0 for every other kind (an object is no list).
  std::size_t Len() const;
  std::size_t Size() const;  // elements of an array or members of an object
  // Element `i`, or a null Node when not an array or past the end.
  Node At(std::size_t i) const;
  Node operator[](std::size_t i) const { return At(i); }
  Node operator[](int i) const { return At(i < 0 ? SIZE_MAX : static_cast<std::size_t>(i)); }

  // Objects: keys in member order; empty for other kinds.
  std::span<const std::string_view> Keys() const;
  // Values in member order, beside Keys().
  Nodes MemberValues() const;
  bool Has(std::string_view key) const;
  // The member `key`, or a null Node when missing or not an object.
  Node Get(std::string_view key) const;
  Node operator[](std::string_view key) const { return Get(key); }
  Node operator[](const char* key) const { return Get(key); }
  // Get, remembering the position in `key` for the next object.
  Node Get(const Key& key) const;

  // Positions of the members in key order (objects; empty otherwise).
  std::span<const uint32_t> SortedOrder() const;

  // A mutable deep copy.
  Value ToValue() const;

  friend bool operator==(Node a, Node b);

 private:
  friend class Document;
  friend class Nodes;
  Node(const internal::Slot* s, const internal::Data* d) : s_(s), d_(d) {}
  // Finds `key` by name and keeps its position in it.
  [[gnu::noinline, gnu::cold]] void remember(const Key& key) const;
  const internal::Slot* s_;
  const internal::Data* d_;
};

class Nodes {
 public:
  class iterator {
   public:
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    Node operator*() const { return Node(s_, d_); }
    iterator& operator++() {
      ++s_;
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      ++*this;
      return t;
    }
    bool operator==(const iterator& o) const { return s_ == o.s_; }

   private:
    friend class Nodes;
    iterator(const internal::Slot* s, const internal::Data* d) : s_(s), d_(d) {}
    const internal::Slot* s_ = nullptr;
    const internal::Data* d_ = nullptr;
  };

  Nodes() = default;
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  Node operator[](std::size_t i) const { return Node(s_ + i, d_); }
  Node front() const { return Node(s_, d_); }
  iterator begin() const { return iterator(s_, d_); }
  iterator end() const { return iterator(s_ + n_, d_); }

 private:
  friend class Node;
  Nodes(const internal::Slot* s, std::size_t n, const internal::Data* d) : s_(s), n_(n), d_(d) {}
  const internal::Slot* s_ = nullptr;
  std::size_t n_ = 0;
  const internal::Data* d_ = nullptr;
};

// A parsed text. Its root is the Node it derives from, so a document reads
// like its root value. Move-only.
class Document : public Node {
 public:
  Document();  // null
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // The document of the text "{}": the fallback reply of failed requests.
  static Document EmptyObject();

  Node Root() const { return *this; }
  // The text the document was parsed from (escapes undone in place).
  std::size_t TextSize() const;

 private:
  friend std::expected<Document, std::string> Parse(std::string text, ParseMode mode);
  static std::expected<Document, std::string> ParseInto(std::string text, ParseMode mode);
  explicit Document(std::unique_ptr<internal::Data> data);
  std::unique_ptr<internal::Data> data_;
};

// Parses `text`, which the document takes over (strings are unescaped in
// it). The error is the parser's text, with the byte offset.
std::expected<Document, std::string> Parse(std::string text, ParseMode mode = ParseMode::first);
std::expected<Document, std::string> Parse(std::string_view text, ParseMode mode = ParseMode::first);
std::expected<Document, std::string> Parse(const char* text, ParseMode mode = ParseMode::first);
std::expected<Document, std::string> ParseStrict(std::string_view text);

// Parse, then a mutable copy of the root.
std::expected<Value, std::string> ParseValue(std::string_view text, ParseMode mode = ParseMode::first);

}  // namespace ombrix::json
