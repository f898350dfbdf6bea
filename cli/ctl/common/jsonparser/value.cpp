/*
 * Holds a JSON tree of Values and converts it to and from text. Parsing cuts the input to its
 * first value and walks it with simdjson's on-demand parser. ParserAccess builds each container
 * from a scratch stack, so children move into an exactly sized vector when their parent closes.
 * Numbers keep their received text, and objects with equal key lists share one Shape holding the
 * keys and their sorted order. Inputs of 1 MiB or more put the element arrays in a huge-page Arena
 * that is open only during the parse. Edits go through copy-on-write shapes, and Writer, Reindent
 * and FormatFloat produce the text forms.
 */
#include "cli/ctl/common/jsonparser/value.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <unordered_map>

#include <sys/mman.h>

#include <simdjson.h>

namespace ombrix::jsonparser {
namespace {

// Target of the lookups that miss, such as At and Get, so they can return a reference instead of a
// pointer; it is one static instance that is never modified.
const Value& nullValue() {
  static const Value v;
  return v;
}

// Returned by AsString and NumberTextOf for the wrong kind, so both can keep returning a
// reference.
const std::string& emptyText() {
  static const std::string s;
  return s;
}

// The four JSON white-space bytes, used to trim number tokens, to skip ahead in firstValueEnd and
// to check the text after Reindent's value.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether `t` is a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumberText(std::string_view t) {
  // Walks the grammar once with index i; digits() advances i and returns how many digits it
  // passed. Example: "-012" takes '-', then the lone '0', stops at '1' and fails because i != n,
  // so leading zeros are refused; "1.5e+3" passes.
  std::size_t i = 0, n = t.size();
  auto digits = [&] {
    std::size_t s = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    return i - s;
  };
  if (i < n && t[i] == '-') ++i;
  if (i < n && t[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

// Only meaningful on text that has already passed isNumberText: then no '.', 'e' or 'E' means an
// integer, so "-7" qualifies and "1e3" does not.
bool isIntegerText(std::string_view t) {
  return t.find_first_of(".eE") == std::string_view::npos;
}

// Length of one valid UTF-8 sequence at `i`, or 0 when the bytes there are
// not one (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t* out = nullptr) {
  // Requires i < s.size(). An ASCII byte returns at once; otherwise the lead byte gives the
  // length, its payload bits and the smallest code point that length may encode.
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    if (out) *out = b0;
    return 1;
  }
  std::size_t len;
  char32_t c, min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of `s` is not valid.
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    // Each trailing byte must be 10xxxxxx and adds six bits. Example: C3 A9 gives (0x03 << 6) |
    // 0x29 = 0xE9, which is at least 0x80, so the length is 2; C0 80 gives 0, below 0x80, so that
    // overlong form is refused.
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  if (out) *out = c;
  return len;
}

// `s` with every byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string sanitizeUTF8(std::string_view s) {
  std::string out;
  // Each replacement writes three bytes for one, so a little slack puts off the first
  // reallocation.
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8Length(s, i);
    // Replacement goes byte by byte: a lead byte and one continuation byte cut off at the end
    // become two replacement characters.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  return out;
}

// The position of the quote that closes the string whose text starts at
// `i`, or s.size(). memchr finds quote candidates; one preceded by an odd
// run of backslashes is escaped.
std::size_t closingQuote(std::string_view s, std::size_t i) {
  // Only backslashes at or after `i` are counted, so the run never reaches back past the string's
  // opening quote. Example: in a\"b" the first quote follows one backslash and is skipped; in a\\"
  // the run is two, so that quote closes.
  std::size_t n = s.size();
  while (i < n) {
    const void* q = std::memchr(s.data() + i, '"', n - i);
    if (!q) return n;
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(q) - s.data());
    std::size_t back = at;
    while (back > i && s[back - 1] == '\\') --back;
    if ((at - back) % 2 == 0) return at;
    i = at + 1;
  }
  return n;
}

// The end of the first JSON value in `s` starting at `i` (after white
// space), found without validating it; s.size() when it runs off the end.
std::size_t firstValueEnd(std::string_view s, std::size_t i) {
  // Used to cut the input down to its first value, so anything after that value is ignored rather
  // than rejected.
  std::size_t n = s.size();
  while (i < n && isSpace(s[i])) ++i;
  if (i >= n) return n;
  char c = s[i];
  if (c == '"') {
    std::size_t q = closingQuote(s, i + 1);
    return q < n ? q + 1 : n;
  }
  // Counts brackets without matching their kinds, and skips quoted text through closingQuote so
  // brackets inside strings do not count. The opening bracket brings depth to 1, and the value
  // ends where depth returns to 0: "[1,[2]] x" ends at 7.
  if (c == '{' || c == '[') {
    std::size_t depth = 0;
    for (; i < n; ++i) {
      char d = s[i];
      if (d == '"') {
        i = closingQuote(s, i + 1);
        if (i >= n) return n;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return n;
  }
  // A scalar: letters, digits and the number signs.
  while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '+' ||
                   s[i] == '.')) {
    ++i;
  }
  return i;
}

// Message text for parse errors, which parseWith returns in place of the simdjson code.
std::string errorText(simdjson::error_code e) { return simdjson::error_message(e); }

// Replies below this are parsed onto the heap: an arena is worth it only
// when page faults are a real part of the time.
constexpr std::size_t kArenaInput = 1u << 20;

}  // namespace

// Bump blocks for the element arrays of one parsed document, advised for
// huge pages. Open while the parse runs (one thread); afterwards arrays
// that grow move to the heap. Memory is given back with the last array.
struct Value::Arena {
  // Blocks start on a 2 MiB boundary so that each one can begin on a huge page.
  static constexpr std::size_t kHuge = 2u << 20;
  // map and mapSize describe the whole mapping for munmap; begin and end mark the aligned part
  // that take() hands out.
  struct Block {
    void* map;
    std::size_t mapSize;
    char* begin;
    char* end;
  };
  std::vector<Block> blocks;
  // cur and left track the free tail of the newest block; next is the size of the next block,
  // starting at 8 MiB and doubling up to 64 MiB.
  char* cur = nullptr;
  std::size_t left = 0;
  std::size_t next = 4 * kHuge;
  // Cleared by parsePadded once conversion ends; from then on allocate() uses the heap.
  bool open = true;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  // Unmaps every block at once, since single arrays are never handed back to the arena.
  ~Arena() {
    for (auto& b : blocks) munmap(b.map, b.mapSize);
  }

  // Scans the blocks in turn; there are few of them because each is at least 8 MiB. deallocate
  // uses this to tell arena memory from heap memory.
  bool owns(const void* p) const {
    auto* c = static_cast<const char*>(p);
    for (const auto& b : blocks) {
      if (c >= b.begin && c < b.end) return true;
    }
    return false;
  }

  void* take(std::size_t bytes) {
    // Rounds to 16 bytes so every piece stays 16-aligned; for example, 40 bytes take 48. When the
    // rest of the block is too small, that rest is abandoned and a new block is mapped, big enough
    // for the request rounded up to 2 MiB.
    bytes = (bytes + 15) & ~std::size_t{15};
    if (bytes > left) {
      std::size_t size = std::max(next, (bytes + kHuge - 1) / kHuge * kHuge);
      next = std::min<std::size_t>(next * 2, std::size_t{64} << 20);
      std::size_t mapSize = size + kHuge;  // room to align to a huge page
      void* map = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      // On a failed mapping this returns nullptr, and allocate() then falls back to the heap.
      if (map == MAP_FAILED) return nullptr;
      auto base = reinterpret_cast<std::uintptr_t>(map);
      // Rounds the mapping's start up to the next 2 MiB boundary; the extra kHuge that was mapped
      // still leaves `size` usable bytes after it.
      char* begin = reinterpret_cast<char*>((base + kHuge - 1) & ~(std::uintptr_t{kHuge} - 1));
      // The call is only advice, and its result is not checked.
      madvise(begin, size, MADV_HUGEPAGE);
      blocks.push_back({map, mapSize, begin, begin + size});
      cur = begin;
      left = size;
    }
    void* p = cur;
    cur += bytes;
    left -= bytes;
    return p;
  }
};

template <typename T>
T* Value::ArenaAllocator<T>::allocate(std::size_t n) {
  // Refuses any count whose byte size would overflow, before the multiplication is done.
  if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
  // Arena memory is used only while the parse runs. After that, a growing array gets heap memory,
  // and its old arena space stays in place until the arena goes.
  if (arena && arena->open) {
    if (void* p = arena->take(n * sizeof(T))) return static_cast<T*>(p);
  }
  return static_cast<T*>(::operator new(n * sizeof(T)));
}

template <typename T>
void Value::ArenaAllocator<T>::deallocate(T* p, std::size_t) noexcept {
  // Arena pieces are not freed one by one; their memory returns when the Arena is destroyed.
  if (arena && arena->owns(p)) return;
  ::operator delete(p);
}

// Explicit instantiation, because allocate and deallocate are defined only in this file.
template struct Value::ArenaAllocator<Value>;

// Builds Values out of the parser's stream.
struct ParserAccess {
  using ovalue = simdjson::ondemand::value;

  // Trailing white space is trimmed from the raw token before the check. The text is then stored
  // as received, so an integer such as 12345678901234567890 keeps every digit.
  static simdjson::error_code number(std::string_view raw, Value& out) {
    while (!raw.empty() && isSpace(raw.back())) raw.remove_suffix(1);
    if (!isNumberText(raw)) return simdjson::NUMBER_ERROR;
    out.kind_ = Kind::number;
    out.text_.assign(raw);
    return simdjson::SUCCESS;
  }

  // There are two overloads because a document's raw_json_token returns a result that can fail,
  // while a value's returns the view directly; scalar and convert are templates over both.
  static simdjson::error_code rawToken(ovalue& v, std::string_view& raw) {
    raw = v.raw_json_token();
    return simdjson::SUCCESS;
  }
  static simdjson::error_code rawToken(simdjson::ondemand::document& d, std::string_view& raw) {
    return d.raw_json_token().get(raw);
  }

  template <typename V>
  static simdjson::error_code scalar(V& v, simdjson::ondemand::json_type type, Value& out) {
    using simdjson::ondemand::json_type;
    switch (type) {
      case json_type::string: {
        std::string_view s;
        // The view points into the parser's buffer, so the string is copied.
        if (auto e = v.get_string().get(s)) return e;
        out.kind_ = Kind::string;
        out.text_.assign(s);
        return simdjson::SUCCESS;
      }
      case json_type::number: {
        std::string_view raw;
        if (auto e = rawToken(v, raw)) return e;
        return number(raw, out);
      }
      case json_type::boolean: {
        bool b;
        if (auto e = v.get_bool().get(b)) return e;
        out.kind_ = Kind::boolean;
        out.bool_ = b;
        return simdjson::SUCCESS;
      }
      // is_null confirms the atom; a false answer is reported as N_ATOM_ERROR.
      case json_type::null: {
        bool isNull = false;
        if (auto e = v.is_null().get(isNull)) return e;
        if (!isNull) return simdjson::N_ATOM_ERROR;
        out.kind_ = Kind::null;
        return simdjson::SUCCESS;
      }
      default:
        return simdjson::INCORRECT_TYPE;
    }
  }

  // Nesting beyond this fails instead of exhausting the stack.
  static constexpr std::size_t kMaxDepth = 1024;

  // Children collect here and move into an exactly sized container when
  // their parent closes, so no container grows piecemeal.
  // Keys stay views into the parser's buffer until their object closes.
  // An object's key list is looked up among those seen in this document, so
  // equal lists share one Shape and duplicates are resolved once per list.
  struct KnownShape {
    // raw keeps the key list as it arrived, duplicates included, so later objects can be matched
    // against it; shape holds each key once.
    std::vector<std::string> raw;  // keys as they arrived
    std::shared_ptr<Value::Shape> shape;
    std::vector<uint32_t> slot;    // raw position -> member position; empty when no duplicates
  };
  struct Scratch {
    // items and keys are stacks: each open container's children sit above the base it recorded,
    // and adopt pops them off.
    std::vector<Value> items;
    std::vector<std::string_view> keys;
    // Shapes seen in this document, bucketed by hashKeys; lists with equal hashes are told apart
    // by comparing raw.
    std::unordered_multimap<std::size_t, KnownShape> shapes;
    std::shared_ptr<Value::Arena> arena;  // null: arrays on the heap
  };

  // Seeds with the key count and folds in each key's hash in turn, so order counts: [a, b] and [b,
  // a] are different lists.
  static std::size_t hashKeys(std::span<const std::string_view> keys) {
    std::size_t h = keys.size();
    for (auto k : keys) h = (h ^ std::hash<std::string_view>{}(k)) * 0x100000001b3ull;
    return h;
  }

  // Example: keys a, b, a give shape keys [a, b], slot [0, 1, 0] and dup true, so adopt writes the
  // third value over the first at position 0. sorted lists member positions in key order for
  // Writer.
  static KnownShape makeShape(std::span<const std::string_view> keys) {
    KnownShape ks;
    ks.raw.assign(keys.begin(), keys.end());
    // Duplicates: the later value wins, at the earlier position.
    std::unordered_map<std::string_view, uint32_t> seen;
    auto shape = std::make_shared<Value::Shape>();
    std::vector<uint32_t> slot(keys.size());
    bool dup = false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto [it, fresh] = seen.emplace(keys[i], static_cast<uint32_t>(shape->keys.size()));
      if (fresh) shape->keys.emplace_back(keys[i]);
      dup |= !fresh;
      slot[i] = it->second;
    }
    if (dup) ks.slot = std::move(slot);
    auto& sorted = shape->sorted;
    sorted.resize(shape->keys.size());
    std::iota(sorted.begin(), sorted.end(), 0u);
    std::sort(sorted.begin(), sorted.end(),
              [&](uint32_t a, uint32_t b) { return shape->keys[a] < shape->keys[b]; });
    shape->sortedKnown = true;
    ks.shape = std::move(shape);
    return ks;
  }

  // Returns a reference into the multimap; unordered containers keep element references valid when
  // they rehash, so later insertions do not move it.
  static const KnownShape& shapeOf(Scratch& s, std::span<const std::string_view> keys) {
    std::size_t h = hashKeys(keys);
    auto [lo, hi] = s.shapes.equal_range(h);
    for (auto it = lo; it != hi; ++it) {
      const auto& raw = it->second.raw;
      if (raw.size() == keys.size() && std::equal(raw.begin(), raw.end(), keys.begin())) {
        return it->second;
      }
    }
    return s.shapes.emplace(h, makeShape(keys))->second;
  }

  static void adopt(Scratch& s, std::size_t base, std::size_t kbase, Value& out) {
    auto& c = out.container();
    // The vector is rebuilt with the arena allocator before anything is reserved, so its storage
    // comes from the arena.
    if (s.arena) c.items = decltype(c.items)(Value::ArenaAllocator<Value>(s.arena));
    std::size_t n = s.items.size() - base;
    auto first = s.items.begin() + static_cast<std::ptrdiff_t>(base);
    // An empty object takes the array path: no shape is set, so its Keys() is empty.
    if (out.kind_ == Kind::object && n > 0) {
      const KnownShape& ks =
          shapeOf(s, std::span<const std::string_view>(s.keys).subspan(kbase));
      c.shape = ks.shape;
      // Without duplicates, the children move in order. With duplicates, the vector is sized to
      // the distinct keys and each child goes to its slot, with later children overwriting earlier
      // ones.
      if (ks.slot.empty()) {
        c.items.reserve(n);
        std::move(first, s.items.end(), std::back_inserter(c.items));
      } else {
        c.items.resize(ks.shape->keys.size());
        for (std::size_t i = 0; i < n; ++i) c.items[ks.slot[i]] = std::move(first[i]);
      }
      // Pops this object's keys; the shape holds its own string copies, so the views are no longer
      // needed.
      s.keys.resize(kbase);
    } else {
      c.items.reserve(n);
      std::move(first, s.items.end(), std::back_inserter(c.items));
    }
    // Drops the moved-from children, leaving the stack as the parent found it.
    s.items.resize(base);
  }

  // Positions of an object's members in key order, when its shape knows them.
  static const std::vector<uint32_t>* sortedOrder(const Value& v) {
    // Null for objects built or edited in code, because mutableShape clears sortedKnown; Writer
    // then sorts on its own.
    if (!v.c_ || !v.c_->shape || !v.c_->shape->sortedKnown) return nullptr;
    return &v.c_->shape->sorted;
  }

  template <typename V>
  static simdjson::error_code convert(V& v, Value& out, Scratch& s, std::size_t depth = 0) {
    using simdjson::ondemand::json_type;
    // Depth grows by one for each nested container, and past kMaxDepth the recursion stops with
    // DEPTH_ERROR.
    if (depth > kMaxDepth) return simdjson::DEPTH_ERROR;
    json_type type;
    if (auto e = v.type().get(type)) return e;
    if (type == json_type::object) {
      simdjson::ondemand::object obj;
      if (auto e = v.get_object().get(obj)) return e;
      out.kind_ = Kind::object;
      std::size_t base = s.items.size(), kbase = s.keys.size();
      for (auto fieldResult : obj) {
        simdjson::ondemand::field field;
        if (auto e = std::move(fieldResult).get(field)) return e;
        std::string_view key;
        if (auto e = field.unescaped_key().get(key)) return e;
        // The key is pushed before its value is converted. Nested objects push their keys above it
        // and pop them in their own adopt, so this object's keys stay contiguous from kbase.
        s.keys.push_back(key);
        ovalue child = field.value();
        Value built;
        // On the first error every level returns at once, and the half-filled scratch is discarded
        // with the parse.
        if (auto e = convert(child, built, s, depth + 1)) return e;
        s.items.push_back(std::move(built));
      }
      adopt(s, base, kbase, out);
      return simdjson::SUCCESS;
    }
    if (type == json_type::array) {
      simdjson::ondemand::array arr;
      if (auto e = v.get_array().get(arr)) return e;
      out.kind_ = Kind::array;
      std::size_t base = s.items.size();
      for (auto element : arr) {
        ovalue child;
        if (auto e = element.get(child)) return e;
        Value built;
        if (auto e = convert(child, built, s, depth + 1)) return e;
        s.items.push_back(std::move(built));
      }
      // Arrays have no keys, and adopt does not use kbase on that path.
      adopt(s, base, 0, out);
      return simdjson::SUCCESS;
    }
    return scalar(v, type, out);
  }

  static std::expected<Value, simdjson::error_code> parsePadded(
      simdjson::ondemand::parser& parser, simdjson::padded_string_view json) {
    simdjson::ondemand::document doc;
    if (auto e = parser.iterate(json).get(doc)) return std::unexpected(e);
    Value out;
    Scratch scratch;
    // Only inputs of at least kArenaInput bytes, that is 1 MiB, get an arena.
    if (json.length() >= kArenaInput) scratch.arena = std::make_shared<Value::Arena>();
    auto e = convert(doc, out, scratch);
    // The arena is closed on success and failure alike, so any later growth of an array goes to
    // the heap.
    if (scratch.arena) scratch.arena->open = false;
    if (e) return std::unexpected(e);
    return out;
  }
};

namespace {

std::expected<Value, std::string> parseWith(std::string_view prefix, std::string* spare) {
  // simdjson iterates the document with a stack of its own; one parser per
  // thread is reused across calls.
  thread_local simdjson::ondemand::parser parser;
  std::expected<Value, simdjson::error_code> r;
  // The caller's buffer is parsed in place only when `prefix` starts at its data and its capacity
  // leaves SIMDJSON_PADDING spare bytes past the prefix; otherwise the prefix is copied into a
  // padded_string.
  if (spare && spare->capacity() - prefix.size() >= simdjson::SIMDJSON_PADDING &&
      prefix.data() == spare->data()) {
    r = ParserAccess::parsePadded(
        parser, simdjson::padded_string_view(spare->data(), prefix.size(), spare->capacity()));
  } else {
    simdjson::padded_string padded(prefix);
    r = ParserAccess::parsePadded(parser, padded);
  }
  // Invalid UTF-8 gets one retry with each bad byte replaced by U+FFFD, so such a reply still
  // parses instead of failing.
  if (!r && r.error() == simdjson::UTF8_ERROR) {
    simdjson::padded_string padded(sanitizeUTF8(prefix));
    r = ParserAccess::parsePadded(parser, padded);
  }
  if (!r) return std::unexpected(errorText(r.error()));
  return std::move(*r);
}

// Example: {"a":1} junk becomes {"a":1}, with any leading white space kept, so trailing text never
// reaches the parser.
std::string_view firstValue(std::string_view text) {
  return text.substr(0, firstValueEnd(text, 0));
}

}  // namespace

// --- Value ---

Value::Value(const Value& o) : kind_(o.kind_), bool_(o.bool_), text_(o.text_) {
  // The container is duplicated rather than pointed to, so items edited in one copy are unchanged
  // in the other.
  if (o.c_) c_ = std::make_unique<Container>(*o.c_);
}

Value& Value::operator=(const Value& o) {
  // Copies, then move-assigns; the guard skips the needless copy when an object is assigned to
  // itself.
  if (this != &o) *this = Value(o);
  return *this;
}

Value::Value(long long v) : kind_(Kind::number) {
  // 24 bytes hold any 64-bit integer, which needs at most 20 digits and a sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  text_.assign(buf, r.ptr);
}

Value::Value(unsigned long long v) : kind_(Kind::number) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  text_.assign(buf, r.ptr);
}

// NaN and the infinities have no JSON number form, so they leave the default-constructed Value.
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

Value::Container& Value::container() {
  // Created on first need; scalars and containers that were never filled keep c_ null.
  if (!c_) c_ = std::make_unique<Container>();
  return *c_;
}

// Copy-on-write: a parsed Shape may be shared by every object with the same key list, so it is
// cloned, keys only, before any edit. The cached sorted order is dropped either way, since an edit
// can change it.
Value::Shape& Value::mutableShape() {
  auto& c = container();
  if (!c.shape) {
    c.shape = std::make_shared<Shape>();
  } else if (c.shape.use_count() > 1) {
    c.shape = std::make_shared<Shape>(Shape{c.shape->keys, {}, false});
  }
  c.shape->sortedKnown = false;
  c.shape->sorted.clear();
  return *c.shape;
}

const std::string& Value::AsString() const {
  return kind_ == Kind::string ? text_ : emptyText();
}

const std::string& Value::NumberTextOf() const {
  return kind_ == Kind::number ? text_ : emptyText();
}

int64_t Value::AsInt() const {
  if (kind_ != Kind::number) return 0;
  // Integer text is read exactly; text outside the int64 range, such as 12345678901234567890,
  // fails from_chars and gives 0.
  if (isIntegerText(text_)) {
    int64_t v = 0;
    auto r = std::from_chars(text_.data(), text_.data() + text_.size(), v);
    return r.ec == std::errc() ? v : 0;
  }
  // Fractions and exponent forms go through double and truncate toward zero: 2.5 gives 2, -2.5
  // gives -2 and 1e3 gives 1000. The negated comparison also rejects NaN, and values outside
  // [-2^63, 2^63) give 0.
  double d = AsFloat();
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
  return static_cast<int64_t>(d);
}

uint64_t Value::AsUint() const {
  // Any text starting with '-' gives 0 before any conversion is tried.
  if (kind_ != Kind::number || (!text_.empty() && text_[0] == '-')) return 0;
  if (isIntegerText(text_)) {
    uint64_t v = 0;
    auto r = std::from_chars(text_.data(), text_.data() + text_.size(), v);
    return r.ec == std::errc() ? v : 0;
  }
  // Takes the same double path as AsInt, bounded to [0, 2^64).
  double d = AsFloat();
  if (!(d >= 0 && d < 18446744073709551616.0)) return 0;
  return static_cast<uint64_t>(d);
}

double Value::AsFloat() const {
  if (kind_ != Kind::number) return 0;
  double d = 0;
  // Non-numbers and text that cannot be read give 0.
  auto r = std::from_chars(text_.data(), text_.data() + text_.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large: the infinity of its sign; too small: 0.
    return std::strtod(text_.c_str(), nullptr);
  }
  return r.ec == std::errc() ? d : 0;
}

bool Value::AsBool() const { return kind_ == Kind::boolean && bool_; }

// Objects give an empty span even though their container holds member values; those come from
// MemberValues.
std::span<const Value> Value::Items() const {
  if (kind_ != Kind::array || !c_) return {};
  return c_->items;
}

std::size_t Value::Size() const {
  if ((kind_ != Kind::array && kind_ != Kind::object) || !c_) return 0;
  return c_->items.size();
}

const Value& Value::At(std::size_t i) const {
  // Out of range or the wrong kind returns the shared null Value, whereas MutableAt would throw.
  if (kind_ != Kind::array || !c_ || i >= c_->items.size()) return nullValue();
  return c_->items[i];
}

std::span<const std::string> Value::Keys() const {
  // Keys and items are parallel: key i names the value at position i.
  if (kind_ != Kind::object || !c_ || !c_->shape) return {};
  return c_->shape->keys;
}

std::span<const Value> Value::MemberValues() const {
  if (kind_ != Kind::object || !c_) return {};
  return c_->items;
}

// Linear in the member count, like Get.
bool Value::Has(std::string_view key) const {
  auto keys = Keys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

const Value& Value::Get(std::string_view key) const {
  auto keys = Keys();
  // Returns the first match by position.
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

Value& Value::Member(std::string_view key) {
  // Any other kind is replaced by an empty object, and its contents are discarded.
  if (kind_ != Kind::object) *this = Object();
  auto keys = Keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return c_->items[i];
  }
  // A new key is appended through mutableShape, which clones a shared shape first, and an empty
  // value is added at the same position.
  mutableShape().keys.emplace_back(key);
  return c_->items.emplace_back();
}

bool Value::Erase(std::string_view key) {
  // Removes the key and its value at the same index, keeping the two parallel; returns false when
  // the key is absent or the value is not an object.
  auto keys = Keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) {
      auto& names = mutableShape().keys;
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
      c_->items.erase(c_->items.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

Value& Value::Push(Value v) {
  // Any other kind becomes an empty array first.
  if (kind_ != Kind::array) *this = Array();
  return container().items.emplace_back(std::move(v));
}

// Creates a container if there is none; items.at throws std::out_of_range for an index past the
// end, and the kind is not checked.
Value& Value::MutableAt(std::size_t i) { return container().items.at(i); }

// Values can be changed in place; keys cannot, because they live in a shape that may be shared.
std::span<Value> Value::MutableMemberValues() {
  if (kind_ != Kind::object || !c_) return {};
  return c_->items;
}

void Value::RenameKeys(std::string (*rename)(std::string_view)) {
  if (kind_ != Kind::object || !c_ || !c_->shape) return;
  // Two distinct keys can be renamed to the same name, so dedupeKeys runs afterwards.
  for (auto& k : mutableShape().keys) k = rename(k);
  dedupeKeys();
}

void Value::dedupeKeys() {
  // Duplicates keep the first key's position and the last value, as parsing does. Example: [x, y,
  // x] moves the third value into slot 0 and drops slot 2, leaving [x, y].
  if (!c_ || !c_->shape || c_->shape->keys.size() < 2) return;
  auto& keys = mutableShape().keys;
  auto& items = c_->items;
  std::vector<bool> drop;
  std::size_t n = keys.size();
  // drop is allocated only at the first duplicate, so objects without duplicates use no extra
  // memory.
  auto moveLater = [&](std::size_t first, std::size_t later) {
    items[first] = std::move(items[later]);
    if (drop.empty()) drop.assign(n, false);
    drop[later] = true;
  };
  // Small objects use a pairwise scan against earlier keys that are still kept. With [x, x, x],
  // slot 0 receives the second value and then the third, so the last one wins.
  if (n <= 16) {
    for (std::size_t j = 1; j < n; ++j) {
      for (std::size_t i = 0; i < j; ++i) {
        if ((drop.empty() || !drop[i]) && keys[i] == keys[j]) {
          moveLater(i, j);
          break;
        }
      }
    }
  } else {
    // Sorting a reused buffer of (key, position) finds the duplicates
    // without allocating per object.
    thread_local std::vector<std::pair<std::string_view, std::size_t>> order;
    order.clear();
    for (std::size_t j = 0; j < n; ++j) order.emplace_back(keys[j], j);
    // Pairs sort by key and then by position, so each run of equal keys is in position order. The
    // later values reach the run's first position in turn, and the last one wins.
    std::sort(order.begin(), order.end());
    for (std::size_t k = 1; k < n; ++k) {
      if (order[k].first != order[k - 1].first) continue;
      // Runs of equal keys: the first position keeps the last value.
      std::size_t first = k - 1;
      while (first > 0 && order[first - 1].first == order[k].first) --first;
      moveLater(order[first].second, order[k].second);
    }
  }
  if (drop.empty()) return;
  // Stable compaction of keys and values over the dropped slots.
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

// Deep copy with every object's members in key order at all levels; arrays keep their order, but
// their elements are sorted copies too.
Value Value::SortedCopy() const {
  Value out;
  out.kind_ = kind_;
  out.bool_ = bool_;
  out.text_ = text_;
  if (!c_) return out;
  auto& c = out.container();
  if (kind_ == Kind::object) {
    auto keys = Keys();
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    // mutableShape gives the copy a fresh shape of its own.
    auto& names = out.mutableShape().keys;
    c.items.reserve(order.size());
    for (std::size_t i : order) {
      names.push_back(keys[i]);
      c.items.push_back(c_->items[i].SortedCopy());
    }
  } else {
    for (const auto& item : c_->items) c.items.push_back(item.SortedCopy());
  }
  return out;
}

// Compares structure and exact text: numbers compare as text, so 1.0, 1 and 1e0 all differ.
// Objects compare key by key in position order, so {"a":1,"b":2} differs from {"b":2,"a":1}.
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
        if (a.kind_ == Kind::object && a.Keys()[i] != b.Keys()[i]) return false;
      }
      return true;
    }
  }
  return false;
}

// --- Parsing ---

std::expected<Value, std::string> Parse(std::string_view text) {
  // Only the first value of `text` is parsed, and it is copied into padded storage first.
  return parseWith(firstValue(text), nullptr);
}

// Parses in place when the buffer has room for simdjson's padding, and reserves more when it does
// not. reserve may reallocate, so the view is rebuilt on the new data. The prefix always starts at
// buffer.data(), as parseWith requires.
std::expected<Value, std::string> ParseBuffer(std::string& buffer) {
  std::string_view prefix = firstValue(buffer);
  if (buffer.capacity() - prefix.size() < simdjson::SIMDJSON_PADDING) {
    buffer.reserve(prefix.size() + simdjson::SIMDJSON_PADDING);
    prefix = std::string_view(buffer.data(), prefix.size());
  }
  return parseWith(prefix, &buffer);
}

// --- Writing ---

namespace {

constexpr char kHex[] = "0123456789abcdef";

void quoteTo(std::string_view s, bool escapeHTML, std::string& out) {
  out.push_back('"');
  std::size_t start = 0;
  auto flush = [&](std::size_t i) {
    if (i > start) out.append(s.data() + start, i - start);
  };
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      bool safe = b >= 0x20 && b != '"' && b != '\\' &&
                  !(escapeHTML && (b == '<' || b == '>' || b == '&'));
      if (safe) {
        ++i;
        continue;
      }
      flush(i);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    char32_t c = 0;
    std::size_t n = utf8Length(s, i, &c);
    if (n == 0) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (c == 0x2028 || c == 0x2029) {
      flush(i);
      out += c == 0x2028 ? "\\u2028" : "\\u2029";
      start = i + n;
    }
    i += n;
  }
  flush(s.size());
  out.push_back('"');
}

// order is one stack shared by every nesting level: an object pushes its member order above base
// and truncates back to base when done.
struct Writer {
  const WriteOptions& o;
  std::string& out;
  const std::function<void(std::string_view)>* sink = nullptr;
  std::vector<std::size_t> order{};

  void maybeFlush() {
    // When streaming, the buffer is sent once it reaches 64 KiB. This is checked before each
    // value, so a chunk may end in the middle of an object.
    if (sink && out.size() >= (1u << 16)) {
      (*sink)(out);
      out.clear();
    }
  }

  void newline(std::size_t depth) {
    out.push_back('\n');
    out.append(o.prefix);
    for (std::size_t i = 0; i < depth; ++i) out.append(o.indent);
  }

  void write(const Value& v, std::size_t depth) {
    maybeFlush();
    // A prefix alone also turns on line breaks, even with an empty indent.
    bool pretty = !o.indent.empty() || !o.prefix.empty();
    switch (v.kind()) {
      case Kind::null:
        out += "null";
        return;
      case Kind::boolean:
        out += v.AsBool() ? "true" : "false";
        return;
      case Kind::number:
        // An empty number text, which NumberText("") would produce, is written as 0 so the output
        // is still a number.
        out += v.NumberTextOf().empty() ? std::string_view("0") : v.NumberTextOf();
        return;
      case Kind::string:
        quoteTo(v.AsString(), o.escapeHTML, out);
        return;
      case Kind::array: {
        auto items = v.Items();
        if (items.empty()) {
          out += "[]";
          return;
        }
        out.push_back('[');
        // A comma comes before every item but the first, and each item gets its own line when the
        // output is pretty.
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i) out.push_back(',');
          if (pretty) newline(depth + 1);
          write(items[i], depth + 1);
        }
        if (pretty) newline(depth);
        out.push_back(']');
        return;
      }
      case Kind::object: {
        auto keys = v.Keys();
        auto values = v.MemberValues();
        if (keys.empty()) {
          out += "{}";
          return;
        }
        // Member order of this object, on a stack shared by all levels.
        std::size_t base = order.size(), n = keys.size();
        // A parsed shape's cached order is copied instead of sorting again.
        const std::vector<uint32_t>* known =
            o.order == KeyOrder::sorted ? ParserAccess::sortedOrder(v) : nullptr;
        if (known) {
          order.insert(order.end(), known->begin(), known->end());
        } else {
          for (std::size_t i = 0; i < n; ++i) order.push_back(i);
          if (o.order == KeyOrder::sorted) {
            std::sort(order.begin() + static_cast<std::ptrdiff_t>(base), order.end(),
                      [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
          }
        }
        out.push_back('{');
        for (std::size_t m = 0; m < n; ++m) {
          // order is read by index on every pass because nested writes may grow it and move its
          // storage.
          std::size_t at = order[base + m];
          if (m) out.push_back(',');
          if (pretty) newline(depth + 1);
          quoteTo(keys[at], o.escapeHTML, out);
          out += pretty ? ": " : ":";
          write(values[at], depth + 1);
        }
        order.resize(base);
        if (pretty) newline(depth);
        out.push_back('}');
        return;
      }
    }
  }
};

}  // namespace

void WriteTo(const Value& v, const WriteOptions& options, std::string& out) {
  // Appends to `out` without clearing it.
  Writer{options, out}.write(v, 0);
}

void WriteStream(const Value& v, const WriteOptions& options,
                 const std::function<void(std::string_view)>& sink) {
  std::string out;
  // Reserved at twice the 64 KiB flush threshold; whatever is left after the last flush is sent at
  // the end.
  out.reserve(1u << 17);
  Writer{options, out, &sink}.write(v, 0);
  if (!out.empty()) sink(out);
}

std::string Write(const Value& v, const WriteOptions& options) {
  std::string out;
  WriteTo(v, options, out);
  return out;
}

std::string Quote(std::string_view text, bool escapeHTML) {
  std::string out;
  quoteTo(text, escapeHTML, out);
  return out;
}

// Lays out the original text token by token instead of parsing and writing it, so numbers and
// strings keep their spelling: 1.50 stays 1.50, and escapes stay as written.
std::expected<std::string, std::string> Reindent(std::string_view text, std::string_view prefix,
                                                 std::string_view indent) {
  std::size_t end = firstValueEnd(text, 0);
  // Anything other than white space after the first value is an error naming that character.
  for (std::size_t i = end; i < text.size(); ++i) {
    if (!isSpace(text[i])) {
      return std::unexpected(std::string("invalid character '") + text[i] +
                             "' after top-level value");
    }
  }
  // A full parse validates the value first, so the scan below can assume well-formed JSON.
  if (auto checked = parseWith(text.substr(0, end), nullptr); !checked) {
    return std::unexpected(checked.error());
  }
  std::string out;
  out.reserve(end + end / 4);
  std::size_t depth = 0;
  bool needIndent = false;  // an opening bracket waits for its first member
  auto newline = [&] {
    out.push_back('\n');
    out.append(prefix);
    for (std::size_t k = 0; k < depth; ++k) out.append(indent);
  };
  for (std::size_t i = 0; i < end; ++i) {
    char c = text[i];
    if (isSpace(c)) continue;
    // The newline after an opening bracket waits for the first member, so empty containers stay {}
    // and []. Example: {"a":[]} becomes {, then a newline with one indent and "a": [], then a
    // newline and }.
    if (needIndent && c != ']' && c != '}') {
      needIndent = false;
      ++depth;
      newline();
    }
    switch (c) {
      case '"': {
        std::size_t j = i + 1;
        while (j < end && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
        out.append(text.substr(i, j + 1 - i));
        i = j;
        break;
      }
      case '{':
      case '[':
        out.push_back(c);
        needIndent = true;
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (needIndent) {
          needIndent = false;  // empty: "{}" or "[]"
        } else {
          --depth;
          newline();
        }
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Zero keeps its sign, so -0.0 gives "-0".
std::string FormatFloat(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // The shortest digits that read back as `v`, then laid out.
  char buf[64];
  // Scientific to_chars gives the shortest digits that read back as v, for example 1.2345e+02 for
  // 123.45. The mantissa digits and the exponent are then split apart.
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
  // from_chars accepts no leading '+', so it is removed; a form such as "-03" still parses to -3.
  if (es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  std::string out = negative ? "-" : "";
  // Exponents below -6 or from 21 upward keep exponential form: 1e21 gives 1e+21, and 1.5e-7 stays
  // 1.5e-7.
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
  // Examples: 123.45 (digits 12345, exp 2) puts 3 digits before the point; 0.001 (digits 1, exp
  // -3) gives "0." and two zeros before the 1; 1e20 (digits 1, exp 20) is padded with 20 zeros.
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

}  // namespace ombrix::jsonparser
