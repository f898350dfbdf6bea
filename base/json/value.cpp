/*
 * Implements the lenient JSON Value: a kind tag, a bool, one text field holding either a number's
 * JSON text or a string, and a container allocated on first use that keeps object keys beside
 * their values. Readers check the kind and the container before touching either, and answer a
 * mismatch with a shared static null Value or empty string. Builders such as Set, Member and Push
 * first replace a value of the wrong kind with an empty one. Numbers are parsed from their text on
 * each read, and the double constructor gets its text from FormatFloat.
 */
#include "base/json/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <utility>

namespace ombrix::json {
namespace {

// A function-local static, so lenient readers can return a reference to null that stays valid
// after the call.
const Value& nullValue() {
  static const Value v;
  return v;
}

const std::string& emptyText() {
  static const std::string s;
  return s;
}

// Only text with no '.', 'e' or 'E' takes the exact integer parse: "12" does, while "1e3" goes
// through AsFloat and gives 1000.
bool isIntegerText(std::string_view t) { return t.find_first_of(".eE") == std::string_view::npos; }

}  // namespace

// The container is cloned, so the copy shares no elements with `o`; moves use the defaulted
// members.
Value::Value(const Value& o) : kind_(o.kind_), bool_(o.bool_), text_(o.text_) {
  if (o.c_) c_ = std::make_unique<Container>(*o.c_);
}

Value& Value::operator=(const Value& o) {
  // Copies into a temporary and then move-assigns it, reusing the deep copy above.
  if (this != &o) *this = Value(o);
  return *this;
}

Value::Value(long long v) : kind_(Kind::number) {
  // Twenty-four bytes hold the longest 64-bit text, "-9223372036854775808" (20 characters).
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  text_.assign(buf, r.ptr);
}

Value::Value(unsigned long long v) : kind_(Kind::number) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  text_.assign(buf, r.ptr);
}

// A non-finite double leaves the default kind, so the value stays null.
Value::Value(double v) {
  if (std::isfinite(v)) {
    kind_ = Kind::number;
    text_ = FormatFloat(v);
  }
}

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::boolean;
  v.bool_ = b;
  return v;
}

Value Value::NumberText(std::string text) {
  Value v;
  v.kind_ = Kind::number;
  v.text_ = std::move(text);
  return v;
}

Value Value::Array() {
  Value v;
  v.kind_ = Kind::array;
  return v;
}

Value Value::Object() {
  Value v;
  v.kind_ = Kind::object;
  return v;
}

// Array() and Object() allocate nothing, so a value of either kind may have no container until
// something is added; every reader therefore also checks c_.
Value::Container& Value::container() {
  if (!c_) c_ = std::make_unique<Container>();
  return *c_;
}

const std::string& Value::AsString() const { return kind_ == Kind::string ? text_ : emptyText(); }

const std::string& Value::NumberTextOf() const { return kind_ == Kind::number ? text_ : emptyText(); }

int64_t Value::AsInt() const {
  if (kind_ != Kind::number) return 0;
  if (isIntegerText(text_)) {
    int64_t v = 0;
    auto r = std::from_chars(text_.data(), text_.data() + text_.size(), v);
    // Integer text out of range, such as "9223372036854775808", makes from_chars fail, and the
    // result is 0.
    return r.ec == std::errc() ? v : 0;
  }
  double d = AsFloat();
  // Written as a negation so NaN also fails; the upper bound 2^63 is exclusive because it cannot
  // be converted. For example "-2.7" gives -2, and "1.5e19" gives 0.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
  return static_cast<int64_t>(d);
}

uint64_t Value::AsUint() const {
  // Any text with a leading minus is 0 here, so "-5" gives 0 rather than wrapping.
  if (kind_ != Kind::number || (!text_.empty() && text_[0] == '-')) return 0;
  if (isIntegerText(text_)) {
    uint64_t v = 0;
    auto r = std::from_chars(text_.data(), text_.data() + text_.size(), v);
    return r.ec == std::errc() ? v : 0;
  }
  double d = AsFloat();
  // The bound 2^64 is exclusive, as for AsInt; "3.9" gives 3.
  if (!(d >= 0 && d < 18446744073709551616.0)) return 0;
  return static_cast<uint64_t>(d);
}

double Value::AsFloat() const {
  if (kind_ != Kind::number) return 0;
  double d = 0;
  auto r = std::from_chars(text_.data(), text_.data() + text_.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large: the infinity of its sign; too small: 0.
    return std::strtod(text_.c_str(), nullptr);
  }
  // Other parse errors, such as empty text, give 0.
  return r.ec == std::errc() ? d : 0;
}

bool Value::AsBool() const { return kind_ == Kind::boolean && bool_; }

std::span<const Value> Value::Items() const {
  if (kind_ != Kind::array || !c_) return {};
  return c_->items;
}

// For objects, items holds the member values, so one count serves both kinds.
std::size_t Value::Size() const {
  if ((kind_ != Kind::array && kind_ != Kind::object) || !c_) return 0;
  return c_->items.size();
}

const Value& Value::At(std::size_t i) const {
  if (kind_ != Kind::array || !c_ || i >= c_->items.size()) return nullValue();
  return c_->items[i];
}

std::span<const std::string> Value::Keys() const {
  if (kind_ != Kind::object || !c_) return {};
  return c_->keys;
}

std::span<const Value> Value::MemberValues() const {
  if (kind_ != Kind::object || !c_) return {};
  return c_->items;
}

bool Value::Has(std::string_view key) const {
  auto keys = Keys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A linear scan; when AppendMember has made duplicate keys, the first match is returned.
const Value& Value::Get(std::string_view key) const {
  auto keys = Keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return c_->items[i];
  }
  return nullValue();
}

Value& Value::Set(std::string_view key, Value v) {
  Value& slot = Member(key);
  slot = std::move(v);
  return slot;
}

// A non-object is replaced by an empty object, and its old content is lost. The returned reference
// points into a vector, so a later append can move it.
Value& Value::Member(std::string_view key) {
  if (kind_ != Kind::object) *this = Object();
  auto keys = Keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return c_->items[i];
  }
  return AppendMember(key, Value());
}

// There is no duplicate check: two calls with the same key leave two members.
Value& Value::AppendMember(std::string_view key, Value v) {
  if (kind_ != Kind::object) *this = Object();
  auto& c = container();
  c.keys.emplace_back(key);
  return c.items.emplace_back(std::move(v));
}

// On a null value this creates a container without changing the kind. Keys are reserved only when
// the value is already an object.
void Value::Reserve(std::size_t n) {
  auto& c = container();
  c.items.reserve(n);
  if (kind_ == Kind::object) c.keys.reserve(n);
}

// Keys() is empty for a non-object, so this then returns false. The key and its value are erased
// at the same index to keep the two vectors paired.
bool Value::Erase(std::string_view key) {
  auto keys = Keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) {
      c_->keys.erase(c_->keys.begin() + static_cast<std::ptrdiff_t>(i));
      c_->items.erase(c_->items.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

Value& Value::Push(Value v) {
  if (kind_ != Kind::array) *this = Array();
  return container().items.emplace_back(std::move(v));
}

// vector::at throws std::out_of_range when `i` is past the end.
Value& Value::MutableAt(std::size_t i) { return container().items.at(i); }

std::span<Value> Value::MutableMemberValues() {
  if (kind_ != Kind::object || !c_) return {};
  return c_->items;
}

// The entries of `order` view the renamed keys, which stay unmoved until the compaction below. A
// stable sort keeps equal keys in member order, so for each run of equal keys, every later entry
// moves its value into the run's first slot; the last one wins. Example: a,B,A → sorted
// (A,0),(A,2),(B,1), so items[0] takes items[2] and index 2 is dropped.
void Value::RenameKeys(std::string (*rename)(std::string_view)) {
  if (kind_ != Kind::object || !c_) return;
  auto& keys = c_->keys;
  auto& items = c_->items;
  for (auto& k : keys) k = rename(k);
  // Duplicates that result: the later value wins, at the earlier position.
  std::size_t n = keys.size();
  std::vector<std::pair<std::string_view, std::size_t>> order;
  order.reserve(n);
  for (std::size_t j = 0; j < n; ++j) order.emplace_back(keys[j], j);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<bool> drop;
  for (std::size_t k = 1; k < n; ++k) {
    if (order[k].first != order[k - 1].first) continue;
    std::size_t first = k - 1;
    while (first > 0 && order[first - 1].first == order[k].first) --first;
    items[order[first].second] = std::move(items[order[k].second]);
    // `drop` is allocated only at the first duplicate; staying empty means nothing needs
    // compacting.
    if (drop.empty()) drop.assign(n, false);
    drop[order[k].second] = true;
  }
  if (drop.empty()) return;
  // Compacts survivors to the front in their original order, moving keys and values together.
  std::size_t w = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (drop[i]) continue;
    if (w != i) {
      keys[w] = std::move(keys[i]);
      items[w] = std::move(items[i]);
    }
    ++w;
  }
  keys.resize(w);
  items.resize(w);
}

Value Value::SortedCopy() const {
  Value out;
  out.kind_ = kind_;
  out.bool_ = bool_;
  out.text_ = text_;
  // An array or object with no container copies as an empty value of the same kind.
  if (!c_) return out;
  auto& c = out.container();
  if (kind_ == Kind::object) {
    auto keys = Keys();
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    c.keys.reserve(order.size());
    c.items.reserve(order.size());
    for (std::size_t i : order) {
      c.keys.push_back(keys[i]);
      c.items.push_back(c_->items[i].SortedCopy());
    }
  } else {
    for (const auto& item : c_->items) c.items.push_back(item.SortedCopy());
  }
  return out;
}

// Numbers compare by text, so "1.0" and "1" differ. Objects are equal only with the same keys in
// the same order. Size() is 0 without a container, so empty values compare equal whether or not
// one was allocated.
bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return a.bool_ == b.bool_;
    case Kind::number:
    case Kind::string:
      return a.text_ == b.text_;
    case Kind::array:
    case Kind::object: {
      std::size_t na = a.Size(), nb = b.Size();
      if (na != nb) return false;
      for (std::size_t i = 0; i < na; ++i) {
        if (a.c_->items[i] != b.c_->items[i]) return false;
        if (a.kind_ == Kind::object && a.c_->keys[i] != b.c_->keys[i]) return false;
      }
      return true;
    }
  }
  return false;
}

// Examples: 1234.5 → "1.2345e+03" → digits "12345", exp 3, point 4 → "1234.5"; 0.00012 → exp -4,
// point -3 → "0.00012"; 1e21 → "1e+21"; 1e-7 → "1e-7".
std::string FormatFloat(double v) {
  if (!std::isfinite(v)) return "null";
  // Handled before the digit layout; negative zero keeps its sign.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // The shortest digits that read back as `v`, then laid out.
  char buf[64];
  // Scientific format with no precision gives the shortest digits that read back exactly.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::string_view es = sci.substr(e + 1);
  // from_chars accepts a leading '-' but not '+', so a '+' is stripped first.
  if (es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  std::string out = negative ? "-" : "";
  if (exp < -6 || exp >= 21) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
  }
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace ombrix::json
