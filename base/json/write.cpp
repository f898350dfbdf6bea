/*
 * Writes Value and Node trees as JSON through one Writer template. Numbers are copied as their
 * stored text; strings go through QuoteTo, which copies runs of ordinary bytes and escapes only at
 * the bytes nextStop finds. Objects write their members through index lists stacked in one shared
 * vector. WriteStream gives the Writer a sink that receives the buffer once it reaches 64 KiB.
 * Reindent works on the text itself, after ParseStrict has accepted it.
 */
#include "base/json/write.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombrix::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of one valid UTF-8 sequence at `i` of `s`, or 0.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t* out) {
  auto b0 = static_cast<unsigned char>(s[i]);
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
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *out = c;
  return len;
}

// Bytes that end a run copied as they are: 1 always, 2 only with HTML
// escaping.
constexpr std::array<uint8_t, 256> kStop = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) t[b] = 1;
    if (b == '<' || b == '>' || b == '&') t[b] = 2;
  }
  return t;
}();

// Value and Node return key spans of different element types; this trait picks the right call for
// each.
template <typename V>
struct Access;

template <>
struct Access<Value> {
  static std::span<const std::string> keys(const Value& v) { return v.Keys(); }
};

template <>
struct Access<Node> {
  static std::span<const std::string_view> keys(Node v) { return v.Keys(); }
};

template <typename V>
struct Writer {
  // `order` is a stack shared by every nesting level: each object pushes its n member indices and
  // truncates back afterwards. `pretty` is set by a prefix alone as well as by an indent.
  const WriteOptions& o;
  std::string& out;
  const std::function<void(std::string_view)>* sink = nullptr;
  std::vector<uint32_t> order{};
  bool pretty = !o.indent.empty() || !o.prefix.empty();

  void maybeFlush() {
    // Checked at the start of every write call, so a piece can pass 64 KiB by whatever is written
    // between checks, such as one long string.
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

  // Member positions in the order to write, pushed on `order`.
  void pushOrder(const V& v, std::size_t n) {
    if constexpr (std::is_same_v<V, Node>) {
      if (o.order == KeyOrder::sorted) {
        // For sorted Node output, this uses the order the node itself gives instead of sorting
        // here.
        auto known = v.SortedOrder();
        order.insert(order.end(), known.begin(), known.end());
        return;
      }
    }
    std::size_t base = order.size();
    for (std::size_t i = 0; i < n; ++i) order.push_back(static_cast<uint32_t>(i));
    if (o.order == KeyOrder::sorted) {
      auto keys = Access<V>::keys(v);
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(base), order.end(),
                [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    }
  }

  void write(const V& v, std::size_t depth) {
    maybeFlush();
    switch (v.kind()) {
      case Kind::null:
        out += "null";
        return;
      case Kind::boolean:
        out += v.AsBool() ? "true" : "false";
        return;
      case Kind::number: {
        std::string_view t = v.NumberTextOf();
        // A number with empty text is written as 0, so the output stays valid JSON.
        out += t.empty() ? std::string_view("0") : t;
        return;
      }
      case Kind::string:
        QuoteTo(v.AsString(), o.escapeHTML, out);
        return;
      case Kind::array: {
        auto items = v.Items();
        if (items.empty()) {
          out += "[]";
          return;
        }
        out.push_back('[');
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
        auto keys = Access<V>::keys(v);
        auto values = v.MemberValues();
        if (keys.empty()) {
          out += "{}";
          return;
        }
        // Entries are read as order[base + m], not through iterators, so nested objects that push
        // onto `order` and reallocate it do not disturb this loop.
        std::size_t base = order.size(), n = keys.size();
        pushOrder(v, n);
        out.push_back('{');
        for (std::size_t m = 0; m < n; ++m) {
          uint32_t at = order[base + m];
          if (m) out.push_back(',');
          if (pretty) newline(depth + 1);
          QuoteTo(keys[at], o.escapeHTML, out);
          out += pretty ? ": " : ":";
          write(values[at], depth + 1);
        }
        // Pops this object's indices, so the enclosing object's entries are back on top.
        order.resize(base);
        if (pretty) newline(depth);
        out.push_back('}');
        return;
      }
    }
  }
};

// The first byte at or after `i` that kStop stops at (size() if none),
// sixteen bytes at a time where SSE2 is there.
std::size_t nextStop(std::string_view s, std::size_t i, bool escapeHTML) {
  const std::size_t n = s.size();
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Signed: below 0x20 catches the control bytes and every byte >= 0x80.
    __m128i m = _mm_or_si128(_mm_cmplt_epi8(v, space),
                             _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)));
    if (escapeHTML) {
      m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, lt),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, amp))));
    }
    // The lowest set mask bit is the first matching byte of the block.
    if (int bits = _mm_movemask_epi8(m)) return i + static_cast<std::size_t>(__builtin_ctz(bits));
  }
#endif
  // Finishes the last bytes that do not fill a block, or every byte without SSE2.
  for (; i < n; ++i) {
    uint8_t t = kStop[static_cast<unsigned char>(s[i])];
    if (t == 1 || (t == 2 && escapeHTML)) return i;
  }
  return n;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// `start` marks the pending run of bytes to copy unchanged, and flush appends that run before an
// escape.
void QuoteTo(std::string_view s, bool escapeHTML, std::string& out) {
  out.push_back('"');
  std::size_t start = 0;
  auto flush = [&](std::size_t i) {
    if (i > start) out.append(s.data() + start, i - start);
  };
  for (std::size_t i = 0; i < s.size();) {
    i = nextStop(s, i, escapeHTML);
    if (i == s.size()) break;
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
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
    // U+2028 and U+2029 are escaped here whatever escapeHTML is.
    if (c == 0x2028 || c == 0x2029) {
      flush(i);
      out += c == 0x2028 ? "\\u2028" : "\\u2029";
      start = i + n;
    }
    // A valid sequence stays inside the pending run and is copied later by flush.
    i += n;
  }
  flush(s.size());
  out.push_back('"');
}

std::string Quote(std::string_view text, bool escapeHTML) {
  std::string out;
  QuoteTo(text, escapeHTML, out);
  return out;
}

void WriteTo(const Value& v, const WriteOptions& options, std::string& out) {
  Writer<Value>{options, out}.write(v, 0);
}

void WriteTo(Node v, const WriteOptions& options, std::string& out) { Writer<Node>{options, out}.write(v, 0); }

std::string Write(const Value& v, const WriteOptions& options) {
  std::string out;
  WriteTo(v, options, out);
  return out;
}

std::string Write(Node v, const WriteOptions& options) {
  std::string out;
  WriteTo(v, options, out);
  return out;
}

void WriteStream(const Value& v, const WriteOptions& options,
                 const std::function<void(std::string_view)>& sink) {
  std::string out;
  // Twice the flush threshold, so a piece can usually grow past 64 KiB without the buffer
  // reallocating.
  out.reserve(1u << 17);
  Writer<Value>{options, out, &sink}.write(v, 0);
  // Sends what is left after the last flush.
  if (!out.empty()) sink(out);
}

void WriteStream(Node v, const WriteOptions& options, const std::function<void(std::string_view)>& sink) {
  std::string out;
  out.reserve(1u << 17);
  Writer<Node>{options, out, &sink}.write(v, 0);
  if (!out.empty()) sink(out);
}

std::expected<std::string, std::string> Reindent(std::string_view text, std::string_view prefix,
                                                 std::string_view indent) {
  // Validating first lets the scanner below assume well-formed text.
  if (auto checked = ParseStrict(text); !checked) return std::unexpected(std::move(checked.error()));
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t depth = 0;
  // The newline after an opening bracket waits for the next token, so that an empty container
  // stays "{}" or "[]". Example with indent "  ": "[1,2]" → "[\n  1,\n  2\n]".
  bool needIndent = false;  // an opening bracket waits for its first member
  auto newline = [&] {
    out.push_back('\n');
    out.append(prefix);
    for (std::size_t k = 0; k < depth; ++k) out.append(indent);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // White space outside strings is dropped; white space inside strings is copied with the
    // string.
    if (isSpace(c)) continue;
    if (needIndent && c != ']' && c != '}') {
      needIndent = false;
      ++depth;
      newline();
    }
    switch (c) {
      case '"': {
        std::size_t j = i + 1;
        while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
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

}  // namespace ombrix::json
