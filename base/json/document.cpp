/*
 * Parses JSON text into a flat array of fixed-size slots that point into the text, which is kept
 * with NUL padding after it. Strings are unescaped in place, with the ones that must grow copied
 * to a side store, and numbers keep their text until read. The Parser walks with an explicit
 * stack. Each container's finished children collect in a scratch vector and are copied together
 * into the slot array when it closes, so a container holds only its first child's index and a
 * count. Objects with the same key list share one Shape, found through a per-depth cache and a
 * hash index. The Shape also settles duplicate keys and gives sorted order and a lookup table.
 * Node reads the slots, and Key caches a member position per document serial and shape.
 */
#include "base/json/document.h"

#include <emmintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace ombrix::json {
namespace internal {

// One key list, shared by every object of the document that has it.
struct Shape {
  std::vector<std::string_view> raw;   // keys as they arrived
  std::vector<std::string_view> keys;  // distinct keys in member order
  // For raw keys {a,b,a}: keys is {a,b} and slot is {0,1,0}.
  std::vector<uint32_t> slot;          // raw position -> member position; empty without duplicates
  std::vector<uint32_t> sorted;        // member positions in key order
  // Built only for more than 8 keys. Its size is a power of two at least twice the key count, so
  // every probe run ends at an empty cell.
  std::vector<uint32_t> index;         // open-addressed key -> position + 1, for long lists
};

// All a parsed document owns. Slots and shapes point into `text` and `side`, so every Node stays
// valid as long as this Data lives.
struct Data {
  // Unique in the process, so that a Key never mistakes the shapes of a
  // later document for those of one that is gone.
  uint64_t serial = nextSerial();
  std::string text;
  // Children of every container, packed by the parser; the root is kept in `root` instead.
  Slot* slots = nullptr;
  std::size_t cap = 0;
  // Slots filled so far. `cap` is fixed by reserve and never grown; the parser fails instead.
  std::size_t count = 0;
  std::size_t size = 0;    // of the text, without its padding
  void* base = nullptr;
  std::size_t mapped = 0;  // bytes mapped at `base`; 0: `slots` from malloc
  std::vector<Shape> shapes;
  std::deque<std::string> side;  // strings that grew when made valid UTF-8
  Slot root{};

  // Relaxed order is enough, since only uniqueness of the number matters.
  static uint64_t nextSerial() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }

  Data() = default;
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;
  // Frees the memory the way reserve got it. A mapping is unmapped from `base`, not from the
  // aligned `slots`.
  ~Data() {
    if (mapped) {
      munmap(base, mapped);
    } else {
      std::free(slots);
    }
  }

  // Room for `n` slots, none of them touched: the pages a document does
  // not fill cost nothing.
  bool reserve(std::size_t n) {
    std::size_t bytes = n * sizeof(Slot);
    constexpr std::size_t kHuge = 2u << 20;
    // The first slots stay on small pages, so a small document holds no
    // more than it fills (a huge page is cleared and held whole); past
    // them, huge pages make far fewer page faults.
    constexpr std::size_t kSmallPages = 2 * kHuge;
    if (bytes >= 4 * kHuge) {
      // Rounded up to whole 2 MiB pages plus one more, so aligning the start still leaves room: 9
      // MiB rounds to 10 MiB and maps 12 MiB. MAP_NORESERVE backs only the pages that are touched.
      std::size_t size = (bytes + kHuge - 1) / kHuge * kHuge + kHuge;
      void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (map == MAP_FAILED) return false;
      auto at = reinterpret_cast<std::uintptr_t>(map);
      auto* aligned = reinterpret_cast<char*>((at + kHuge - 1) & ~(std::uintptr_t{kHuge} - 1));
      std::size_t tail = size - static_cast<std::size_t>(aligned - static_cast<char*>(map));
      // Only the part past the first 4 MiB of aligned slots is advised for huge pages.
      if (tail > kSmallPages) madvise(aligned + kSmallPages, tail - kSmallPages, MADV_HUGEPAGE);
      base = map;
      mapped = size;
      // Slots start at the aligned address; the head before it stays unused.
      slots = reinterpret_cast<Slot*>(aligned);
    } else {
      // malloc(0) may return null, which would read as failure, so at least one slot is asked for.
      slots = static_cast<Slot*>(std::malloc(bytes ? bytes : sizeof(Slot)));
      if (!slots) return false;
    }
    cap = n;
    return true;
  }
};

}  // namespace internal

using internal::Data;
using internal::Shape;
using internal::Slot;

namespace {

// The shared target of every default Node, so a Node never holds a null pointer; remember() tests
// for it by address.
const Slot kNullSlot{};

// The shape index of arrays and empty objects, which have no key list.
constexpr uint32_t kNoShape = 0xFFFFFFFFu;

// 64-bit FNV-1a over the key's bytes. Shape hashing and each shape's lookup table both use it.
uint64_t hashKey(std::string_view k) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : k) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Length of one valid UTF-8 sequence at `p`, or 0 when the bytes there are
// not one (overlong forms, surrogates and values above U+10FFFF included).
// Reads at most 4 bytes; the text's padding makes that safe at its end.
std::size_t utf8Length(const unsigned char* p) {
  unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  // 0x80–0xBF are continuation bytes, and 0xC0–0xC1 could only start overlong two-byte forms.
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) return (p[1] & 0xC0) == 0x80 ? 2 : 0;
  if (b0 < 0xF0) {
    if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    if (b0 == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (b0 == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  // Lead bytes 0xF5 and above would encode values past U+10FFFF.
  if (b0 < 0xF5) {
    if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    if (b0 == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Encodes one code point in at most 4 bytes. slowString passes values up to U+10FFFF, with
// surrogates already replaced by U+FFFD.
std::size_t putUTF8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// The first byte at or after `p` that is a quote, a backslash, below 0x20
// or above 0x7F. The text ends in a NUL, which stops the scan.
inline const char* findSpecial(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (;;) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: bytes above 0x7F are negative, so "below 0x20" catches them.
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                             _mm_cmplt_epi8(x, space));
    // The lowest set bit is the first matching byte of the 16; mask 0b100 means p[2].
    if (int mask = _mm_movemask_epi8(m)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `p`, or -1 on the first byte that is not one. "00e9" gives 0xE9; a NUL in the
// padding stops it.
int hex4(const char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hexValue(p[i]);
    if (h < 0) return -1;
    v = v << 4 | h;
  }
  return v;
}

// JSON's four whitespace bytes. The NUL padding is not among them, so skipSpace stops at the end
// of the text.
bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Bytes that would continue a number or literal token.
bool continuesScalar(char c) {
  // So "truex" or "12a" fail instead of ending the token early.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
         c == '-' || c == '.';
}

// Padding the scanner may read past the end of the text.
constexpr std::size_t kPadding = 64;

// Nesting beyond this fails instead of growing without bound.
constexpr std::size_t kMaxDepth = 1024;

}  // namespace

// One pass over the text with an explicit stack instead of recursion, writing into `d`; its
// vectors are working state for that pass only.
struct Parser {
  Data& d;
  char* p;
  char* begin;
  char* end;
  std::string error;

  struct Frame {
    uint32_t base;   // first child in scratch
    uint32_t kbase;  // first key in keys
    bool object;
  };
  // Finished values of all open containers, innermost last; each Frame's base splits them.
  std::vector<Slot> scratch;
  // Keys of the open objects, in step with their values in scratch.
  std::vector<std::string_view> keys;
  std::vector<Frame> stack;
  // Hash of a key list mapped to the indices in d.shapes with that hash; a multimap because
  // different lists can collide.
  std::unordered_multimap<uint64_t, uint32_t> shapeIndex;
  std::vector<uint32_t> lastShape;  // per depth: the shape last closed there

  explicit Parser(Data& data) : d(data) {
    begin = p = d.text.data();
    end = begin + d.size;
    scratch.reserve(256);
    keys.reserve(256);
  }

  // Always returns false, so callers write `return fail(...)`. On "1x" the message is `invalid
  // character 'x' after numeric literal at offset 1`; at or past the end it is the end-of-input
  // message.
  bool fail(std::string_view what) {
    if (p >= end) {
      error = "unexpected end of JSON input";
    } else {
      unsigned char c = static_cast<unsigned char>(*p);
      // Bytes outside printable ASCII show as \xNN.
      std::string shown = c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c))
                                                  : fmt("\\x%02x", c);
      error = "invalid character '" + shown + "' " + std::string(what) + " at offset " +
              std::to_string(p - begin);
    }
    return false;
  }
  static std::string fmt(const char* f, unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
  }

  void skipSpace() {
    while (isSpace(*p)) ++p;
  }

  // A string at p (the opening quote) into `out`; escapes are undone in
  // place, and a string that must grow (invalid UTF-8) goes to the side store.
  bool string(std::string_view& out) {
    // `start` is the first byte after the opening quote.
    char* start = ++p;
    for (;;) {
      p = const_cast<char*>(findSpecial(p));
      unsigned char c = static_cast<unsigned char>(*p);
      // Fast path: no escapes and no invalid bytes, so the view points at the text unchanged.
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p - start));
        ++p;
        return true;
      }
      // slowString resumes here, with start..p already known valid.
      if (c < 0x80) break;  // an escape or a control byte
      std::size_t n = utf8Length(reinterpret_cast<unsigned char*>(p));
      if (n == 0) break;
      p += n;
      // Runs of multi-byte characters without going back to the scan.
      while (static_cast<unsigned char>(*p) >= 0x80 && (n = utf8Length(reinterpret_cast<unsigned char*>(p)))) {
        p += n;
      }
    }
    return slowString(start, out);
  }

  bool slowString(char* start, std::string_view& out) {
    char* w = p;              // in-place output
    std::string* side = nullptr;
    auto put = [&](const char* s, std::size_t n) {
      if (side) {
        side->append(s, n);
      } else {
        // memmove, because the source and destination overlap within the text.
        if (w != s) std::memmove(w, s, n);
        w += n;
      }
    };
    for (;;) {
      char* q = const_cast<char*>(findSpecial(p));
      put(p, static_cast<std::size_t>(q - p));
      p = q;
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        ++p;
        break;
      }
      if (c == '\\') {
        char e = p[1];
        char buf[4];
        std::size_t n = 1;
        switch (e) {
          case '"': buf[0] = '"'; break;
          case '\\': buf[0] = '\\'; break;
          case '/': buf[0] = '/'; break;
          case 'b': buf[0] = '\b'; break;
          case 'f': buf[0] = '\f'; break;
          case 'n': buf[0] = '\n'; break;
          case 'r': buf[0] = '\r'; break;
          case 't': buf[0] = '\t'; break;
          case 'u': {
            int u = hex4(p + 2);
            if (u < 0) {
              p += 2;
              return fail("in \\u escape");
            }
            char32_t cp = static_cast<char32_t>(u);
            std::size_t used = 6;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              int lo = p[6] == '\\' && p[7] == 'u' ? hex4(p + 8) : -1;
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
                used = 12;
              } else {
                // `used` stays 6, so whatever follows is read on its own.
                cp = 0xFFFD;  // a lone high surrogate
              }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              cp = 0xFFFD;  // a lone low surrogate
            }
            n = putUTF8(cp, buf);
            put(buf, n);
            p += used;
            continue;
          }
          default:
            // Moves to the escape letter, so the message names it.
            ++p;
            return fail("in string escape code");
        }
        put(buf, n);
        p += 2;
        continue;
      }
      if (c < 0x20) {
        // A NUL at or past the end is the padding: the string never closed, so the message is end
        // of input. A NUL inside the text is a control byte.
        if (p >= end) return fail("");
        return fail("in string literal");
      }
      std::size_t n = utf8Length(reinterpret_cast<unsigned char*>(p));
      if (n) {
        put(p, n);
        p += n;
        continue;
      }
      // An invalid byte reads as U+FFFD: three bytes for one, so the string
      // moves to the side store.
      if (!side) {
        // The side copy starts with what was already written in place; later output is appended to
        // it. A deque keeps earlier side strings at their addresses as more are added.
        side = &d.side.emplace_back(start, static_cast<std::size_t>(w - start));
      }
      side->append("\xEF\xBF\xBD");
      ++p;
    }
    out = side ? std::string_view(*side) : std::string_view(start, static_cast<std::size_t>(w - start));
    return true;
  }

  // Checks the number grammar without converting. The slot keeps the text and its length, and the
  // As* methods convert on demand.
  bool number(Slot& v) {
    char* s = p;
    if (*p == '-') ++p;
    // A leading zero takes no more digits: "012" stops after the 0 and fails as continuing the
    // literal.
    if (*p == '0') {
      ++p;
    } else if (*p >= '1' && *p <= '9') {
      while (*p >= '0' && *p <= '9') ++p;
    } else {
      return fail("in numeric literal");
    }
    if (*p == '.') {
      ++p;
      if (!(*p >= '0' && *p <= '9')) return fail("after decimal point in numeric literal");
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p == 'e' || *p == 'E') {
      ++p;
      if (*p == '+' || *p == '-') ++p;
      if (!(*p >= '0' && *p <= '9')) return fail("in exponent of numeric literal");
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (continuesScalar(*p)) return fail("after numeric literal");
    v = Slot{};
    v.kind = Kind::number;
    v.n = static_cast<uint32_t>(p - s);
    v.text = s;
    return true;
  }

  bool literal(std::string_view word, Slot& v, Kind kind, bool b) {
    // Compares the whole word at once; near the end of the text, the padding holds the bytes read.
    if (std::memcmp(p, word.data(), word.size()) != 0) {
      // Point at the first byte that differs.
      std::size_t i = 0;
      while (i < word.size() && p[i] == word[i]) ++i;
      // "nul" at the end fails pointing at offset 3, the first byte that differs.
      p += i;
      return fail("in literal");
    }
    p += word.size();
    if (continuesScalar(*p)) return fail("after literal");
    v = Slot{};
    v.kind = kind;
    v.flags = b;
    return true;
  }

  bool key() {
    if (*p != '"') return fail("looking for beginning of object key string");
    std::string_view k;
    if (!string(k)) return false;
    keys.push_back(k);
    skipSpace();
    if (*p != ':') return fail("after object key");
    ++p;
    return true;
  }

  // Moves the children of the closing frame to the slot array.
  uint32_t place(const Slot* from, std::size_t n) {
    uint32_t first = static_cast<uint32_t>(d.count);
    std::memcpy(static_cast<void*>(d.slots + d.count), from, n * sizeof(Slot));
    d.count += n;
    return first;
  }

  Slot closeArray() {
    Frame f = stack.back();
    stack.pop_back();
    std::size_t n = scratch.size() - f.base;
    Slot v{};
    v.kind = Kind::array;
    v.n = static_cast<uint32_t>(n);
    v.c.first = place(scratch.data() + f.base, n);
    v.c.shape = kNoShape;
    scratch.resize(f.base);
    return v;
  }

  Slot closeObject() {
    Frame f = stack.back();
    stack.pop_back();
    std::size_t n = scratch.size() - f.base;
    Slot v{};
    v.kind = Kind::object;
    v.c.shape = kNoShape;
    // An empty object places nothing and keeps kNoShape. Keys, Get and SortedOrder check n == 0
    // before they touch the shape.
    if (n == 0) {
      v.c.first = static_cast<uint32_t>(d.count);
      keys.resize(f.kbase);
      return v;
    }
    std::span<const std::string_view> ks(keys.data() + f.kbase, n);
    // After the pop, stack.size() is this object's depth, which keys the per-depth shape cache.
    uint32_t si = shapeOf(ks, stack.size());
    const Shape& shape = d.shapes[si];
    v.c.shape = si;
    // The count of distinct keys, not of raw members.
    v.n = static_cast<uint32_t>(shape.keys.size());
    if (shape.slot.empty()) {
      v.c.first = place(scratch.data() + f.base, n);
    } else {
      // Duplicate keys: the later value wins, at the earlier position.
      uint32_t first = static_cast<uint32_t>(d.count);
      // Scatter by slot: raw {a,b,a} with values {1,2,3} fills positions {3,2}, because the third
      // value overwrites the first at position 0.
      for (std::size_t i = 0; i < n; ++i) d.slots[first + shape.slot[i]] = scratch[f.base + i];
      d.count += shape.keys.size();
      v.c.first = first;
    }
    scratch.resize(f.base);
    keys.resize(f.kbase);
    return v;
  }

  // Keys of the text itself are followed by at least its padding, so short
  // ones compare as one 16-byte load each; keys from the side store do not
  // have that room (and until a string goes there, none is from it).
  bool inText(std::string_view k) const { return k.data() >= begin && k.data() + k.size() <= end; }
  bool sameKey(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    // Before any side string exists, every key lies in the text and is followed by padding, so a
    // 16-byte load is in bounds.
    if (a.size() <= 16 && (d.side.empty() || (inText(a) && inText(b)))) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data()));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data()));
      unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
      // For a 3-byte key, want is 0b111, so only the first three byte compares count.
      unsigned want = (1u << a.size()) - 1;
      return (same & want) == want;
    }
    return a == b;
  }
  bool sameKeys(std::span<const std::string_view> a, std::span<const std::string_view> b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameKey(a[i], b[i])) return false;
    }
    return true;
  }

  uint32_t shapeOf(std::span<const std::string_view> ks, std::size_t depth) {
    // Objects at one depth often repeat the last key list, as in an array of records, so that
    // shape is tried first with a cheap compare.
    if (depth < lastShape.size() && lastShape[depth] != kNoShape) {
      const Shape& s = d.shapes[lastShape[depth]];
      if (sameKeys(s.raw, ks)) return lastShape[depth];
    }
    // Mixes the key count with each key's hash in order, so {a,b} and {b,a} usually hash apart.
    uint64_t h = ks.size();
    for (auto k : ks) h = (h ^ hashKey(k)) * 0x100000001b3ull;
    uint32_t found = kNoShape;
    auto [lo, hi] = shapeIndex.equal_range(h);
    for (auto it = lo; it != hi; ++it) {
      const Shape& s = d.shapes[it->second];
      // A hash match is confirmed by comparing the full list.
      if (std::equal(s.raw.begin(), s.raw.end(), ks.begin(), ks.end())) {
        found = it->second;
        break;
      }
    }
    if (found == kNoShape) {
      found = static_cast<uint32_t>(d.shapes.size());
      d.shapes.push_back(makeShape(ks));
      shapeIndex.emplace(h, found);
    }
    if (lastShape.size() <= depth) lastShape.resize(depth + 1, kNoShape);
    lastShape[depth] = found;
    return found;
  }

  static Shape makeShape(std::span<const std::string_view> ks) {
    Shape s;
    s.raw.assign(ks.begin(), ks.end());
    std::unordered_map<std::string_view, uint32_t> seen;
    std::vector<uint32_t> slot(ks.size());
    bool dup = false;
    for (std::size_t i = 0; i < ks.size(); ++i) {
      // A key's first position becomes its member position, so duplicates keep first-seen order.
      auto [it, fresh] = seen.emplace(ks[i], static_cast<uint32_t>(s.keys.size()));
      if (fresh) s.keys.push_back(ks[i]);
      dup |= !fresh;
      slot[i] = it->second;
    }
    if (dup) s.slot = std::move(slot);
    s.sorted.resize(s.keys.size());
    std::iota(s.sorted.begin(), s.sorted.end(), 0u);
    // Byte order of the distinct keys.
    std::sort(s.sorted.begin(), s.sorted.end(), [&](uint32_t a, uint32_t b) { return s.keys[a] < s.keys[b]; });
    // Lists of up to 8 keys are searched linearly by Get.
    if (s.keys.size() > 8) {
      std::size_t size = 16;
      while (size < s.keys.size() * 2) size *= 2;
      s.index.assign(size, 0);
      for (uint32_t i = 0; i < s.keys.size(); ++i) {
        std::size_t at = hashKey(s.keys[i]) & (size - 1);
        while (s.index[at]) at = (at + 1) & (size - 1);
        s.index[at] = i + 1;
      }
    }
    return s;
  }

  // `goto value` parses the next value. Each finished value is then handed to its container, and
  // the loop closes as many containers as end at that point.
  bool run(ParseMode mode) {
    Slot v{};
  value:
    skipSpace();
    switch (*p) {
      case '{':
        ++p;
        if (stack.size() >= kMaxDepth) return fail("beyond the nesting limit");
        stack.push_back({static_cast<uint32_t>(scratch.size()), static_cast<uint32_t>(keys.size()), true});
        skipSpace();
        if (*p == '}') {
          ++p;
          v = closeObject();
          break;
        }
        if (!key()) return false;
        goto value;
      case '[':
        ++p;
        if (stack.size() >= kMaxDepth) return fail("beyond the nesting limit");
        stack.push_back({static_cast<uint32_t>(scratch.size()), 0, false});
        skipSpace();
        if (*p == ']') {
          ++p;
          v = closeArray();
          break;
        }
        goto value;
      case '"': {
        std::string_view s;
        if (!string(s)) return false;
        v = Slot{};
        v.kind = Kind::string;
        v.n = static_cast<uint32_t>(s.size());
        v.text = s.data();
        break;
      }
      case 't':
        if (!literal("true", v, Kind::boolean, true)) return false;
        break;
      case 'f':
        if (!literal("false", v, Kind::boolean, false)) return false;
        break;
      case 'n':
        if (!literal("null", v, Kind::null, false)) return false;
        break;
      default:
        if (*p == '-' || (*p >= '0' && *p <= '9')) {
          if (!number(v)) return false;
          break;
        }
        return fail("looking for beginning of value");
    }
    // `v` is complete: hand it to its container, or finish.
    for (;;) {
      // Only the root finishes without a container. Bytes after it are checked only in whole mode.
      if (stack.empty()) {
        d.root = v;
        if (mode == ParseMode::whole) {
          skipSpace();
          if (p < end) return fail("after top-level value");
        }
        return true;
      }
      // Fails rather than grows the reserved slots.
      if (d.count + scratch.size() >= d.cap) return fail("beyond the document's room");
      scratch.push_back(v);
      skipSpace();
      const Frame& f = stack.back();
      if (*p == ',') {
        ++p;
        if (f.object) {
          skipSpace();
          if (!key()) return false;
        }
        goto value;
      }
      if (f.object && *p == '}') {
        ++p;
        v = closeObject();
        continue;
      }
      if (!f.object && *p == ']') {
        ++p;
        v = closeArray();
        continue;
      }
      return fail(f.object ? "after object key:value pair" : "after array element");
    }
  }
};

// --- Document ---

Document::Document() = default;

// Node's pointers are taken before the Data moves into data_; the Data itself does not move, so
// they stay valid.
Document::Document(std::unique_ptr<Data> data) : Node(&data->root, data.get()), data_(std::move(data)) {}

Document::Document(Document&& o) noexcept : Node(o), data_(std::move(o.data_)) {
  // Leaves the source as a default Node instead of one pointing into the Data it gave away.
  static_cast<Node&>(o) = Node();
}

Document& Document::operator=(Document&& o) noexcept {
  if (this != &o) {
    data_ = std::move(o.data_);
    static_cast<Node&>(*this) = o;
    static_cast<Node&>(o) = Node();
  }
  return *this;
}

Document::~Document() = default;

// No text and no slots; n stays 0, so accessors never read the shape or the slots.
Document Document::EmptyObject() {
  auto d = std::make_unique<Data>();
  d->root.kind = Kind::object;
  d->root.c.shape = kNoShape;
  return Document(std::move(d));
}

std::size_t Document::TextSize() const { return data_ ? data_->size : 0; }

std::expected<Document, std::string> Document::ParseInto(std::string text, ParseMode mode) {
  // Slot offsets and counts are 32-bit, so the text plus padding must stay below 4 GiB.
  if (text.size() >= (std::size_t{1} << 32) - kPadding) {
    return std::unexpected("document too large");
  }
  auto d = std::make_unique<Data>();
  std::size_t size = text.size();
  // The scanner reads up to 16 bytes past a stop and stops at a NUL: the
  // text is followed by NULs of its own.
  text.resize(size + kPadding);
  d->text = std::move(text);
  d->size = size;
  // Every child but the last takes at least 2 bytes with its separator, so "[1,1,1]" (7 bytes, 3
  // children) reserves 7/2 + 2 = 5 slots.
  if (!d->reserve(size / 2 + 2)) return std::unexpected("out of memory");
  Parser parser(*d);
  if (!parser.run(mode)) return std::unexpected(std::move(parser.error));
  return Document(std::move(d));
}

std::expected<Document, std::string> Parse(std::string text, ParseMode mode) {
  return Document::ParseInto(std::move(text), mode);
}

std::expected<Document, std::string> Parse(std::string_view text, ParseMode mode) {
  // Reserving the padding here lets ParseInto's resize stay within capacity, with no second
  // allocation.
  std::string copy;
  copy.reserve(text.size() + kPadding);
  copy.assign(text);
  return Parse(std::move(copy), mode);
}

std::expected<Document, std::string> Parse(const char* text, ParseMode mode) {
  return Parse(std::string_view(text), mode);
}

std::expected<Document, std::string> ParseStrict(std::string_view text) {
  return Parse(text, ParseMode::whole);
}

// Copies the tree into an owning Value; the Document is freed on return.
std::expected<Value, std::string> ParseValue(std::string_view text, ParseMode mode) {
  auto doc = Parse(text, mode);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return doc->ToValue();
}

// --- Node ---

Node::Node() : s_(&kNullSlot), d_(nullptr) {}


namespace {

// Only a point or an exponent makes the text non-integer; a minus sign does not.
bool isIntegerText(std::string_view t) {
  for (char c : t) {
    if (c == '.' || c == 'e' || c == 'E') return false;
  }
  return true;
}

double toDouble(std::string_view t) {
  double d = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large: the infinity of its sign; too small: 0.
    return std::strtod(std::string(t).c_str(), nullptr);
  }
  return r.ec == std::errc() ? d : 0;
}

}  // namespace

int64_t Node::AsInt() const {
  if (s_->kind != Kind::number) return 0;
  std::string_view t = NumberTextOf();
  if (isIntegerText(t)) {
    int64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // An integer outside int64, such as 9223372036854775808, gives 0, not a clamped value.
    return r.ec == std::errc() ? v : 0;
  }
  double d = toDouble(t);
  // With a fraction or exponent, the value goes through double and truncates toward zero ("1.9"
  // gives 1). NaN and out-of-range values fail the negated test and give 0.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
  return static_cast<int64_t>(d);
}

uint64_t Node::AsUint() const {
  if (s_->kind != Kind::number) return 0;
  std::string_view t = NumberTextOf();
  // Negative text gives 0, "-0" included.
  if (!t.empty() && t[0] == '-') return 0;
  if (isIntegerText(t)) {
    uint64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return r.ec == std::errc() ? v : 0;
  }
  double d = toDouble(t);
  if (!(d >= 0 && d < 18446744073709551616.0)) return 0;
  return static_cast<uint64_t>(d);
}

double Node::AsFloat() const { return s_->kind == Kind::number ? toDouble(NumberTextOf()) : 0; }

bool Node::AsBool() const { return s_->kind == Kind::boolean && s_->flags; }

Nodes Node::Items() const {
  if (s_->kind != Kind::array) return {};
  return Nodes(d_->slots + s_->c.first, s_->n, d_);
}

std::size_t Node::Len() const { return s_->kind == Kind::array ? s_->n : 0; }

// For objects, the number of distinct members.
std::size_t Node::Size() const {
  return s_->kind == Kind::array || s_->kind == Kind::object ? s_->n : 0;
}

Node Node::At(std::size_t i) const {
  if (s_->kind != Kind::array || i >= s_->n) return Node();
  return Node(d_->slots + s_->c.first + i, d_);
}

std::span<const std::string_view> Node::Keys() const {
  if (s_->kind != Kind::object || s_->n == 0) return {};
  return d_->shapes[s_->c.shape].keys;
}

Nodes Node::MemberValues() const {
  if (s_->kind != Kind::object) return {};
  return Nodes(d_->slots + s_->c.first, s_->n, d_);
}

// A linear search over the distinct keys.
bool Node::Has(std::string_view key) const {
  auto keys = Keys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

Node Node::Get(std::string_view key) const {
  if (s_->kind != Kind::object || s_->n == 0) return Node();
  const Shape& shape = d_->shapes[s_->c.shape];
  if (!shape.index.empty()) {
    std::size_t mask = shape.index.size() - 1;
    // Probes from the key's hash until an empty cell. Entries hold position + 1, so 0 marks an
    // empty cell.
    for (std::size_t at = hashKey(key) & mask; shape.index[at]; at = (at + 1) & mask) {
      uint32_t i = shape.index[at] - 1;
      if (shape.keys[i] == key) return Node(d_->slots + s_->c.first + i, d_);
    }
    return Node();
  }
  for (std::size_t i = 0; i < shape.keys.size(); ++i) {
    if (shape.keys[i] == key) return Node(d_->slots + s_->c.first + i, d_);
  }
  return Node();
}

// A Key caches a member position for one document serial and shape. Objects sharing a shape share
// positions, so a Key used across an array of records looks the name up once.
Node Node::Get(const Key& key) const {
  if (s_->kind != Kind::object || s_->n == 0) return Node();
  if (key.document_ != d_->serial || key.shape_ != s_->c.shape) [[unlikely]] {
    remember(key);
  }
  // UINT32_MAX records that the name is absent from this shape.
  if (key.position_ == UINT32_MAX) return Node();
  return Node(d_->slots + s_->c.first + key.position_, d_);
}

void Node::remember(const Key& key) const {
  Node found = Get(key.name_);
  key.document_ = d_->serial;
  key.shape_ = s_->c.shape;
  // The position is the found slot's distance from the object's first slot.
  key.position_ = found.s_ == &kNullSlot ? UINT32_MAX
                                         : static_cast<uint32_t>(found.s_ - (d_->slots + s_->c.first));
}

// Member positions ordered by the bytes of their keys.
std::span<const uint32_t> Node::SortedOrder() const {
  if (s_->kind != Kind::object || s_->n == 0) return {};
  return d_->shapes[s_->c.shape].sorted;
}

Value Node::ToValue() const {
  switch (s_->kind) {
    case Kind::null:
      return Value();
    case Kind::boolean:
      return Value::Bool(AsBool());
    case Kind::number:
      return Value::NumberText(std::string(NumberTextOf()));
    case Kind::string:
      return Value(AsString());
    case Kind::array: {
      Value out = Value::Array();
      out.Reserve(s_->n);
      for (Node item : Items()) out.Push(item.ToValue());
      return out;
    }
    case Kind::object: {
      Value out = Value::Object();
      out.Reserve(s_->n);
      auto keys = Keys();
      auto values = MemberValues();
      // Keys and values in member order; duplicates were already merged while parsing.
      for (std::size_t i = 0; i < keys.size(); ++i) out.AppendMember(keys[i], values[i].ToValue());
      return out;
    }
  }
  return Value();
}

bool operator==(Node a, Node b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return a.AsBool() == b.AsBool();
    case Kind::number:
      // Numbers compare by text, so 1 and 1.0 differ.
      return a.NumberTextOf() == b.NumberTextOf();
    case Kind::string:
      return a.AsString() == b.AsString();
    case Kind::array:
    case Kind::object: {
      if (a.Size() != b.Size()) return false;
      // For arrays both spans are empty. For objects the keys must match in member order, so {a,b}
      // and {b,a} differ.
      auto ka = a.Keys(), kb = b.Keys();
      if (!std::equal(ka.begin(), ka.end(), kb.begin(), kb.end())) return false;
      Nodes va = a.kind() == Kind::array ? a.Items() : a.MemberValues();
      Nodes vb = b.kind() == Kind::array ? b.Items() : b.MemberValues();
      for (std::size_t i = 0; i < va.size(); ++i) {
        if (!(va[i] == vb[i])) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace ombrix::json
