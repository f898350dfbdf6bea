/*
 * Parses the server's column type texts into Type trees and reads and prints single values of
 * decoded columns. ParseType splits a name from its parenthesized arguments, matches plain kinds
 * by table, and recurses into Nullable, Array and LowCardinality, so wrappers hold a nested Type.
 * Column accessors go through Value, which strips Nullable and LowCardinality layers before raw
 * bytes or offsets are read. AppendTSV prints one cell as tab-separated text through appendValue,
 * which quotes and escapes texts only inside arrays.
 */
#include "server/libs/ckclient/column.h"

#include <array>
#include <charconv>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "server/common/timezone.h"

namespace ombrix::ckclient {

namespace {

// Upper bound on a FixedString width from ParseType, which keeps the per-row width a type text can
// ask for bounded.
constexpr uint32_t kMaxFixedString = 1u << 24;

// Strips spaces only; tabs and other whitespace stay.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Splits the arguments of a type at top-level commas, minding quotes.
std::vector<std::string_view> splitArgs(std::string_view s) {
  // Always yields at least one item, an empty view for empty input. Example: "'a,b' = 1,
  // Nullable(Int8)" gives two items, as the comma in quotes and any inside parentheses do not
  // split.
  std::vector<std::string_view> out;
  int depth = 0;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      // A backslash inside quotes skips the next byte, so an escaped quote does not end the
      // literal.
      if (c == '\\') ++i;
      else if (c == '\'') quoted = false;
    } else if (c == '\'') {
      quoted = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  out.push_back(trim(s.substr(start)));
  return out;
}

// A '...' literal with backslash escapes, or nothing.
std::optional<std::string> unquote(std::string_view s) {
  // A backslash is dropped and the next byte kept as is, e.g. "'it\'s'" gives it's; a backslash
  // just before the closing quote is kept.
  if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '\\' && i + 2 < s.size()) ++i;
    out.push_back(s[i]);
  }
  return out;
}

template <class T>
bool number(std::string_view s, T& v) {
  // Succeeds only when the whole view is consumed and the value fits T: "12x" or an overflowing
  // number fails, and leading spaces or '+' are refused, hence the trim before calls.
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The eight bytes escapeInto writes with a backslash; plainRun's specials and escapeInto's switch
// must list the same set.
constexpr auto kEscaped = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'\b', '\f', '\n', '\r', '\t', '\0', '\\', '\''}) t[c] = true;
  return t;
}();
bool plain(char c) { return !kEscaped[static_cast<unsigned char>(c)]; }

// Length of the run of plain bytes at the start of [p, p + n): sixteen
// bytes at a time where SSE2 is there, by table for the tail.
size_t plainRun(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i specials[] = {_mm_set1_epi8('\b'), _mm_set1_epi8('\f'), _mm_set1_epi8('\n'), _mm_set1_epi8('\r'),
                              _mm_set1_epi8('\t'), _mm_set1_epi8('\0'), _mm_set1_epi8('\\'), _mm_set1_epi8('\'')};
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Every special byte is at most '\'' or is '\\': most text passes this
    // test of three instructions.
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, specials[7]), v);
    if (!_mm_movemask_epi8(_mm_or_si128(low, _mm_cmpeq_epi8(v, specials[6])))) continue;
    // The rough test also passes other low bytes such as space or '!', so an exact comparison
    // against all eight specials decides.
    __m128i hit = _mm_setzero_si128();
    for (const __m128i& c : specials) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, c));
    // The lowest set bit of the mask is the first special byte of the chunk; a chunk that only
    // passed the rough test continues scanning.
    if (const int mask = _mm_movemask_epi8(hit)) return i + size_t(__builtin_ctz(unsigned(mask)));
  }
#endif
  while (i < n && plain(p[i])) ++i;
  return i;
}

void escapeInto(std::string& out, std::string_view s) {
  // Runs of plain bytes are appended at once.
  while (true) {
    // Example: "a\tb" appends "a", then "\\t", then "b" on the next pass.
    const size_t run = plainRun(s.data(), s.size());
    out.append(s.data(), run);
    if (run == s.size()) return;
    switch (s[run]) {
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      case '\\': out += "\\\\"; break;
      // Only the single quote reaches here, as plainRun stops at exactly the eight listed bytes.
      default: out += "\\'"; break;
    }
    s.remove_prefix(run + 1);
  }
}

void appendFloat(std::string& out, double v, bool single) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // Shortest digits, then decimal notation for exponents -6..20 and
  // "1.5e-7" / "1e21" beyond, as the server writes them.
  char buf[64];
  // A Float32 is formatted as float so its own shortest digits are used: 0.1f prints 0.1, not the
  // longer double expansion.
  auto r = single ? std::to_chars(buf, buf + sizeof buf, float(v), std::chars_format::scientific)
                  : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, size_t(r.ptr - buf));
  const bool neg = s.front() == '-';
  if (neg) s.remove_prefix(1);
  // Example: "1.5e-07" gives digits "15" and exp -7; trailing zeros of the mantissa are then
  // dropped.
  const size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  number(s.substr(e + (s[e + 1] == '+' ? 2 : 1)), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (neg) out.push_back('-');
  // Zero keeps its sign, so -0.0 prints "-0".
  if (digits == "0") {
    out.push_back('0');
    return;
  }
  // Examples with digits "15": exp 2 gives "150", exp 0 gives "1.5", exp -3 gives "0.0015".
  if (exp >= -6 && exp <= 20) {
    if (exp < 0) {
      out += "0.";
      out.append(size_t(-exp - 1), '0');
      out += digits;
    } else if (size_t(exp) + 1 >= digits.size()) {
      out += digits;
      out.append(size_t(exp) + 1 - digits.size(), '0');
    } else {
      out.append(digits, 0, size_t(exp) + 1);
      out.push_back('.');
      out.append(digits, size_t(exp) + 1);
    }
    return;
  }
  // Example: digits "15" with exp -7 gives "1.5e-7"; digits "1" with exp 21 gives "1e21".
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out += fmt::format("e{}", exp);
}

void appendIPv6(std::string& out, const uint8_t* b);

void appendValue(std::string& out, const Column& c, size_t row, const TimeZone& serverZone, bool quoted);

}  // namespace

// Example: "Nullable(DateTime64(3, 'UTC'))" yields a Nullable Type whose nested DateTime64 has
// scale 3 and that zone. A '(' requires the text to end in ')', and args excludes the outer
// parentheses. Width is bytes per row, 0 for String.
std::expected<std::shared_ptr<const Type>, std::string> ParseType(std::string_view text) {
  const auto unsupported = [&] { return std::unexpected(fmt::format("unsupported column type {}", text)); };
  auto t = std::make_shared<Type>();
  t->text = std::string(text);
  std::string_view name = text, args;
  bool hasArgs = false;
  if (size_t p = text.find('('); p != std::string_view::npos) {
    if (text.back() != ')') return unsupported();
    name = text.substr(0, p);
    args = text.substr(p + 1, text.size() - p - 2);
    hasArgs = true;
  }
  static constexpr std::pair<std::string_view, std::pair<Kind, uint32_t>> kPlain[] = {
      {"UInt8", {Kind::UInt8, 1}},     {"UInt16", {Kind::UInt16, 2}},   {"UInt32", {Kind::UInt32, 4}},
      {"UInt64", {Kind::UInt64, 8}},   {"Int8", {Kind::Int8, 1}},       {"Int16", {Kind::Int16, 2}},
      {"Int32", {Kind::Int32, 4}},     {"Int64", {Kind::Int64, 8}},     {"Float32", {Kind::Float32, 4}},
      {"Float64", {Kind::Float64, 8}}, {"String", {Kind::String, 0}},   {"Date", {Kind::Date, 2}},
      {"IPv4", {Kind::IPv4, 4}},       {"IPv6", {Kind::IPv6, 16}},      {"Nothing", {Kind::Nothing, 1}},
  };
  for (const auto& [n, kw] : kPlain) {
    if (name == n) {
      if (hasArgs) return unsupported();
      t->kind = kw.first;
      t->width = kw.second;
      return t;
    }
  }
  // Empty when the type has no parentheses.
  const std::vector<std::string_view> a = hasArgs ? splitArgs(args) : std::vector<std::string_view>{};
  if (name == "DateTime" || name == "DateTime64") {
    const bool wide = name == "DateTime64";
    t->kind = wide ? Kind::DateTime64 : Kind::DateTime;
    t->width = wide ? 8 : 4;
    size_t zoneArg = 0;
    if (wide) {
      // DateTime64 needs a scale of at most 9; the zone after it is optional, as it is for
      // DateTime.
      if (a.empty() || !number(a[0], t->scale) || t->scale > 9) return unsupported();
      zoneArg = 1;
    }
    if (a.size() > zoneArg + 1) return unsupported();
    if (a.size() == zoneArg + 1) {
      auto zone = unquote(a[zoneArg]);
      if (!zone) return unsupported();
      auto z = TimeZone::Load(*zone);
      if (!z) return std::unexpected(fmt::format("column type {}: {}", text, z.error()));
      t->zone = *z;
    }
    return t;
  }
  // Only DateTime kinds may go without arguments among the remaining names.
  if (!hasArgs) return unsupported();
  if (name == "FixedString") {
    if (a.size() != 1 || !number(a[0], t->width) || t->width == 0 || t->width > kMaxFixedString) {
      return unsupported();
    }
    t->kind = Kind::FixedString;
    return t;
  }
  if (name == "Enum8" || name == "Enum16") {
    t->kind = name == "Enum8" ? Kind::Enum8 : Kind::Enum16;
    t->width = name == "Enum8" ? 1 : 2;
    for (std::string_view item : a) {
      // The last '=' splits name from value, so an '=' inside the quoted name stays in the name.
      const size_t eq = item.rfind('=');
      if (eq == std::string_view::npos) return unsupported();
      auto n = unquote(trim(item.substr(0, eq)));
      int16_t v = 0;
      if (!n || !number(trim(item.substr(eq + 1)), v)) return unsupported();
      t->enumValues.emplace_back(std::move(*n), v);
    }
    return t;
  }
  if (name == "Nullable" || name == "Array" || name == "LowCardinality") {
    if (a.size() != 1) return unsupported();
    // Nesting depth of the type text sets recursion depth; an inner failure is returned unchanged.
    auto inner = ParseType(a[0]);
    if (!inner) return std::unexpected(inner.error());
    t->kind = name == "Nullable" ? Kind::Nullable : name == "Array" ? Kind::Array : Kind::LowCardinality;
    t->nested = *inner;
    return t;
  }
  return unsupported();
}

// Reads 4 bytes at row*4 for Float32 and 8 bytes at row*8 for any other kind.
double Column::Float(size_t row) const {
  if (type->kind == Kind::Float32) {
    float f;
    std::memcpy(&f, data.data() + row * 4, 4);
    return f;
  }
  double d;
  std::memcpy(&d, data.data() + row * 8, 8);
  return d;
}

// Nullable keeps the row; LowCardinality replaces it by its dictionary position in the nested
// column. Example: LowCardinality(Nullable(String)) with index 3 ends at the String column, row 3.
std::pair<const Column*, size_t> Column::Value(size_t row) const {
  const Column* c = this;
  while (true) {
    if (c->type->kind == Kind::Nullable) {
      c = c->nested.get();
    } else if (c->type->kind == Kind::LowCardinality) {
      row = size_t(c->index[row]);
      c = c->nested.get();
    } else {
      return {c, row};
    }
  }
}

std::string_view Column::Str(size_t row) const {
  auto [c, r] = Value(row);
  if (c->type->kind == Kind::FixedString) {
    return {reinterpret_cast<const char*>(c->data.data()) + r * c->type->width, c->type->width};
  }
  // offsets[r] is the end of row r and the previous entry its start: with offsets {3, 5}, row 1
  // spans bytes 3 to 5.
  const uint64_t begin = r == 0 ? 0 : c->offsets[r - 1];
  return {reinterpret_cast<const char*>(c->data.data()) + begin, size_t(c->offsets[r] - begin)};
}

bool Column::IsNull(size_t row) const {
  if (type->kind == Kind::Nullable) return nulls[row] != 0;
  if (type->kind == Kind::LowCardinality) {
    // A LowCardinality over Nullable marks NULL by dictionary position 0.
    return type->nested->kind == Kind::Nullable && index[row] == 0;
  }
  return false;
}

const Column* Block::Find(std::string_view name) const {
  for (const Column& c : columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

namespace {

void appendIPv6(std::string& out, const uint8_t* b) {
  // The longest run of two or more zero groups becomes "::"; an IPv4-mapped
  // address ends in its dotted form.
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
  const bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff;
  const int groups = mapped ? 6 : 8;
  int best = -1, bestLen = 0;
  for (int i = 0; i < groups;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < groups && g[j] == 0) ++j;
    // Runs are searched only over the six leading groups of a mapped address, since its last four
    // bytes print as dotted decimal.
    if (j - i > bestLen && j - i >= 2) best = i, bestLen = j - i;
    i = j;
  }
  for (int i = 0; i < groups; ++i) {
    if (i == best) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (i > 0 && !(best >= 0 && i == best + bestLen)) out.push_back(':');
    out += fmt::format("{:x}", g[i]);
  }
  if (mapped) {
    if (best < 0 || best + bestLen != 6) out.push_back(':');
    out += fmt::format("{}.{}.{}.{}", b[12], b[13], b[14], b[15]);
  }
}

// At the top level quoted is false: NULL prints as \N and texts bare. Array elements print quoted,
// so Array(Nullable(String)) gives ['a',NULL].
void appendValue(std::string& out, const Column& col, size_t row, const TimeZone& serverZone, bool quoted) {
  if (col.IsNull(row)) {
    out += quoted ? "NULL" : "\\N";
    return;
  }
  auto [c, r] = col.Value(row);
  const Type& t = *c->type;
  const auto open = [&] {
    if (quoted) out.push_back('\'');
  };
  switch (t.kind) {
    case Kind::UInt8: case Kind::UInt16: case Kind::UInt32: case Kind::UInt64: {
      // 24 bytes hold the twenty digits of the largest 64-bit value and a sign.
      char buf[24];
      out.append(buf, size_t(std::to_chars(buf, buf + sizeof buf, c->UInt(r)).ptr - buf));
      return;
    }
    case Kind::Int8: case Kind::Int16: case Kind::Int32: case Kind::Int64: {
      char buf[24];
      out.append(buf, size_t(std::to_chars(buf, buf + sizeof buf, c->Int(r)).ptr - buf));
      return;
    }
    case Kind::Nothing:
      out += quoted ? "NULL" : "\\N";
      return;
    case Kind::Float32: case Kind::Float64:
      appendFloat(out, c->Float(r), t.kind == Kind::Float32);
      return;
    case Kind::String: case Kind::FixedString:
      open();
      escapeInto(out, c->Str(r));
      open();
      return;
    case Kind::Date:
      open();
      // The server writes the zero date and time as zeros.
      if (c->UInt(r) == 0) out += "0000-00-00";
      else servercommon::AppendDate(out, int64_t(c->UInt(r)));
      open();
      return;
    case Kind::DateTime:
      open();
      if (c->UInt(r) == 0) out += "0000-00-00 00:00:00";
      else servercommon::AppendDateTime(out, int64_t(c->UInt(r)), t.zone ? *t.zone : serverZone);
      open();
      return;
    case Kind::DateTime64: {
      // Floors toward negative infinity: v = -1500 at scale 3 gives secs -2 and frac 500, i.e.
      // .500 after the second before.
      int64_t scale = 1;
      for (uint32_t i = 0; i < t.scale; ++i) scale *= 10;
      const int64_t v = c->Int(r);
      int64_t secs = v / scale, frac = v % scale;
      if (frac < 0) frac += scale, --secs;
      open();
      servercommon::AppendDateTime(out, secs, t.zone ? *t.zone : serverZone);
      if (t.scale) out += fmt::format(".{:0{}}", frac, t.scale);
      open();
      return;
    }
    case Kind::Enum8: case Kind::Enum16: {
      const int64_t v = c->Int(r);
      for (const auto& [name, value] : t.enumValues) {
        if (value == v) {
          open();
          escapeInto(out, name);
          open();
          return;
        }
      }
      // A value with no name prints as a bare number, unquoted even in arrays.
      out += fmt::format("{}", v);
      return;
    }
    case Kind::IPv4: {
      const uint32_t v = uint32_t(c->UInt(r));
      open();
      // Most significant byte first: 0x01020304 prints 1.2.3.4.
      out += fmt::format("{}.{}.{}.{}", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
      open();
      return;
    }
    case Kind::IPv6:
      open();
      appendIPv6(out, c->data.data() + r * 16);
      open();
      return;
    case Kind::Array: {
      // Offsets are cumulative element ends into the nested column, as with String bytes.
      const uint64_t begin = r == 0 ? 0 : c->offsets[r - 1];
      out.push_back('[');
      for (uint64_t i = begin; i < c->offsets[r]; ++i) {
        if (i != begin) out.push_back(',');
        appendValue(out, *c->nested, size_t(i), serverZone, true);
      }
      out.push_back(']');
      return;
    }
    case Kind::Nullable: case Kind::LowCardinality:
      return;  // unwrapped by Value
  }
}

}  // namespace

// The server zone applies to date-time columns whose type names no zone.
void AppendTSV(std::string& out, const Column& c, size_t row, const TimeZone& serverZone) {
  appendValue(out, c, row, serverZone, false);
}

}  // namespace ombrix::ckclient
