#include "cli/ctl/common/yaml.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>
#include <yaml-cpp/yaml.h>

#include "base/command/output.h"
#include "cli/ctl/common/utils.h"

namespace ombrix::common {
namespace {

using json::Kind;
using json::Value;

// Anchors let a small document expand hugely; stop well before memory does.
constexpr std::size_t kMaxNodes = 2'000'000;
constexpr std::size_t kMaxDepth = 1000;

bool oneOf(std::string_view s, std::initializer_list<std::string_view> list) {
  for (auto x : list) {
    if (s == x) return true;
  }
  return false;
}

std::optional<bool> resolveBool(std::string_view s) {
  if (oneOf(s, {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"})) return true;
  if (oneOf(s, {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"})) return false;
  return std::nullopt;
}

bool isNullText(std::string_view s) { return oneOf(s, {"", "~", "null", "Null", "NULL"}); }

bool allOf(std::string_view s, std::string_view set) {
  return !s.empty() && s.find_first_not_of(set) == std::string_view::npos;
}

// An integer in decimal (underscores allowed), 0x hex or 0o octal; the
// JSON text of its value. Beyond 64 bits it becomes a float.
std::optional<std::string> resolveInt(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  if (body.starts_with("0x")) {
    base = 16;
    body.remove_prefix(2);
    if (!allOf(body, "0123456789abcdefABCDEF_")) return std::nullopt;
  } else if (body.starts_with("0o")) {
    base = 8;
    body.remove_prefix(2);
    if (!allOf(body, "01234567_")) return std::nullopt;
  } else if (body.empty() || body[0] < '0' || body[0] > '9' || !allOf(body, "0123456789_")) {
    return std::nullopt;
  }
  std::string digits;
  for (char c : body) {
    if (c != '_') digits += c;
  }
  if (digits.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  bool big = false;
  for (char c : digits) {
    unsigned d = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
    v = v * unsigned(base) + d;
    if (v > (static_cast<unsigned __int128>(1) << 64)) {
      big = true;
      break;
    }
  }
  if (!big) {
    auto u = static_cast<uint64_t>(v);
    if (!negative && v <= UINT64_MAX) return std::to_string(u);
    if (negative && v <= static_cast<unsigned __int128>(INT64_MAX) + 1) {
      return v == 0 ? std::string("0") : "-" + std::to_string(u);
    }
  }
  if (base != 10) return std::nullopt;
  double d = std::strtod(digits.c_str(), nullptr);
  return json::FormatFloat(negative ? -d : d);
}

bool isFloatText(std::string_view s) {
  std::size_t i = 0, n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t intDigits = 0, fracDigits = 0;
  while (i < n && ((s[i] >= '0' && s[i] <= '9') || (s[i] == '_' && intDigits > 0))) {
    intDigits += s[i] != '_';
    ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_')) {
      fracDigits += s[i] != '_';
      ++i;
    }
  }
  if (intDigits + fracDigits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t e = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++e;
    if (e == 0) return false;
  }
  return i == n;
}

// The JSON value of a plain scalar, or an error for forms JSON cannot hold.
std::expected<Value, std::string> resolvePlain(const std::string& s) {
  if (isNullText(s)) return Value();
  if (auto b = resolveBool(s)) return Value::Bool(*b);
  if (auto i = resolveInt(s)) return Value::NumberText(*i);
  if (isFloatText(s)) {
    std::string clean;
    for (char c : s) {
      if (c != '_') clean += c;
    }
    double d = std::strtod(clean.c_str(), nullptr);
    if (!std::isfinite(d)) return std::unexpected(fmt::format("yaml: cannot convert {} to JSON", s));
    return Value::NumberText(json::FormatFloat(d));
  }
  if (oneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", ".nan",
                ".NaN", ".NAN"})) {
    return std::unexpected(fmt::format("yaml: cannot convert {} to JSON", s));
  }
  return Value(s);
}

std::expected<Value, std::string> scalarValue(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  const std::string& text = node.Scalar();
  if (tag == "?") return resolvePlain(text);
  constexpr std::string_view kCore = "tag:yaml.org,2002:";
  if (tag.starts_with(kCore)) {
    std::string_view kind = std::string_view(tag).substr(kCore.size());
    if (kind == "null") return Value();
    if (kind == "bool" || kind == "int" || kind == "float") {
      auto v = resolvePlain(text);
      if (!v) return v;
      bool fits = (kind == "bool" && v->IsBool()) || (kind != "bool" && v->IsNumber());
      if (!fits) return std::unexpected(fmt::format("yaml: cannot decode {} as !!{}", text, kind));
      return v;
    }
  }
  return Value(text);  // quoted, !!str, or a tag of its own
}

struct Converter {
  std::size_t nodes = 0;

  std::expected<Value, std::string> convert(const YAML::Node& node, std::size_t depth) {
    if (++nodes > kMaxNodes) return std::unexpected("yaml: document too large");
    if (depth > kMaxDepth) return std::unexpected("yaml: document nested too deeply");
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        return Value();
      case YAML::NodeType::Scalar:
        return scalarValue(node);
      case YAML::NodeType::Sequence: {
        Value out = Value::Array();
        for (const auto& item : node) {
          auto v = convert(item, depth + 1);
          if (!v) return v;
          out.Push(std::move(*v));
        }
        return out;
      }
      case YAML::NodeType::Map:
        return mapping(node, depth);
    }
    return Value();
  }

  static bool isMergeKey(const YAML::Node& key) {
    return key.IsScalar() && key.Scalar() == "<<" &&
           (key.Tag() == "?" || key.Tag() == "tag:yaml.org,2002:merge");
  }

  // Members in order; a repeated key keeps the later value at the earlier
  // position. A merge key ("<<: *base" or "<<: [*a, *b]") adds the members of
  // the mappings it names where it stands, unless the mapping gives the key
  // itself; of several merged mappings the earlier wins.
  std::expected<Value, std::string> mapping(const YAML::Node& node, std::size_t depth) {
    std::vector<std::pair<std::string, Value>> members;
    std::unordered_map<std::string, std::size_t> at;
    std::unordered_set<std::string> explicitKeys;  // asked only when there is a merge key
    bool merges = false;
    for (const auto& kv : node) merges = merges || isMergeKey(kv.first);
    for (const auto& kv : node) {
      if (!merges || isMergeKey(kv.first)) continue;
      auto key = keyText(kv.first);
      if (!key) return std::unexpected(key.error());
      explicitKeys.insert(std::move(*key));
    }
    for (const auto& kv : node) {
      if (isMergeKey(kv.first)) {
        std::vector<YAML::Node> sources;
        if (kv.second.IsMap()) {
          sources.push_back(kv.second);
        } else if (kv.second.IsSequence()) {
          for (const auto& item : kv.second) sources.push_back(item);
        }
        if (sources.empty()) return std::unexpected("yaml: a merge key needs a mapping or a list of mappings");
        for (const auto& src : sources) {
          if (!src.IsMap()) return std::unexpected("yaml: a merge key needs a mapping or a list of mappings");
          auto merged = convert(src, depth + 1);
          if (!merged) return merged;
          auto keys = merged->Keys();
          auto values = merged->MutableMemberValues();
          for (std::size_t i = 0; i < keys.size(); ++i) {
            if (explicitKeys.contains(keys[i]) || at.contains(keys[i])) continue;
            at.emplace(keys[i], members.size());
            members.emplace_back(keys[i], std::move(values[i]));
          }
        }
        continue;
      }
      auto key = keyText(kv.first);
      if (!key) return std::unexpected(key.error());
      auto v = convert(kv.second, depth + 1);
      if (!v) return v;
      if (auto it = at.find(*key); it != at.end()) {
        members[it->second].second = std::move(*v);
      } else {
        at.emplace(*key, members.size());
        members.emplace_back(std::move(*key), std::move(*v));
      }
    }
    Value out = Value::Object();
    out.Reserve(members.size());
    for (auto& [k, v] : members) out.AppendMember(k, std::move(v));
    return out;
  }

  // Mapping keys become text: scalars as their JSON text form.
  std::expected<std::string, std::string> keyText(const YAML::Node& key) {
    if (key.IsNull()) return std::string("null");
    if (!key.IsScalar()) return std::unexpected("yaml: mapping key is not a scalar");
    auto v = scalarValue(key);
    if (!v) return std::unexpected(v.error());
    if (v->IsString()) return v->AsString();
    if (v->IsNull()) return std::string("null");
    return json::Write(*v);
  }
};

// ---- writing ------------------------------------------------------------
//
// Our own block emitter: every text must read back as itself in YAML 1.1
// and 1.2 readers, which yaml-cpp's emitter cannot promise (it has no block
// chomping indicators and writes look-alikes of numbers, dates and booleans
// unquoted). The layout is yaml-cpp's: two blanks per level, lists under a
// key indented, "- " followed by the first member of a nested mapping.

// Decodes one UTF-8 sequence at `i`; a byte that starts no valid sequence
// gives U+FFFD and length 1.
char32_t nextChar(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b < 0x80) return b;
  std::size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (n == 0 || b > 0xF4 || i + n > s.size()) return 0xFFFD;
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto x = static_cast<unsigned char>(s[i + k]);
    if ((x & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (x & 0x3F);
  }
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    return 0xFFFD;
  }
  len = n;
  return c;
}

// Characters a reader refuses, folds or treats as a line break when they
// stand unescaped: C0 and C1 controls, DEL, the line and paragraph
// separators, the byte-order mark; tab and line feed are asked about apart.
bool mustEscape(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 ||
         c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

// Texts that YAML 1.1 or 1.2 readers resolve to something other than a
// string: null, booleans (1.1 spellings too), integers (binary, octal, hex,
// base 60, underscores), floats, timestamps, the merge and value keys.
const re2::RE2& typedPattern() {
  static const re2::RE2* re = new re2::RE2(
      "~|null|Null|NULL"
      "|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
      "|[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?0o[0-7_]+"
      "|[-+]?[0-9][0-9_]*|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+"
      "|[-+]?[0-9][0-9_]*\\.[0-9_]*(?:[eE][-+]?[0-9]+)?|[-+]?\\.[0-9_]+(?:[eE][-+]?[0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?[0-9][0-9_]*[eE][-+]?[0-9]+"
      "|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)"
      "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?"
      "(?:(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?"
      "(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)?"
      "|<<|=");
  return *re;
}

bool looksTyped(std::string_view s) {
  // Every typed form starts with one of these.
  if (std::string_view("~nNyYtTfFoO0123456789+-.<=").find(s.front()) == std::string_view::npos) {
    return false;
  }
  if (re2::RE2::FullMatch(re2::StringPiece(s.data(), s.size()), typedPattern())) return true;
  auto v = resolvePlain(std::string(s));  // our own reader's notion
  return !v || !v->IsString();
}

// Whether `s` can be written as a plain scalar and read back unchanged.
bool plainSafe(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  char f = s.front();
  if (std::string_view(",[]{}#&*!|>'\"%@`").find(f) != std::string_view::npos) return false;
  if ((f == '-' || f == '?' || f == ':') && (s.size() == 1 || s[1] == ' ')) return false;
  if (s.starts_with("---") || s.starts_with("...")) return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    char32_t c = nextChar(s, i, len);
    if (c == '\t' || c == '\n' || c == 0xFFFD || mustEscape(c)) {
      if (c != 0xFFFD || len == 1) return false;  // a real U+FFFD is fine
    }
    i += len;
  }
  return !looksTyped(s);
}

// Whether a multi-line `s` can be a literal block: some line with content,
// no line starting with a blank or tab (the indentation would change), no
// character that must be escaped, no carriage return, valid UTF-8.
bool literalSafe(std::string_view s) {
  if (s.find('\n') == std::string_view::npos) return false;
  bool content = false;
  bool lineStart = true;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    char32_t c = nextChar(s, i, len);
    if ((c == 0xFFFD && len == 1) || mustEscape(c)) return false;
    if (lineStart && (c == ' ' || c == '\t')) return false;
    if (c != '\n') content = true;
    lineStart = c == '\n';
    i += len;
  }
  return content;
}

void writeQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    char32_t c = nextChar(s, i, len);
    i += len;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case 0: out += "\\0"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case 0x1B: out += "\\e"; continue;
      // U+0085 goes out as \x85 below: yaml-cpp reads "\N" as the lone byte 0x85.
      case 0x2028: out += "\\L"; continue;
      case 0x2029: out += "\\P"; continue;
      default: break;
    }
    if (mustEscape(c)) {
      out += c <= 0xFF ? fmt::format("\\x{:02X}", static_cast<unsigned>(c))
                       : fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    } else if (c == 0xFFFD && len == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.data() + i - len, len);
    }
  }
  out += '"';
}

// A literal block: the header after the key or dash, then each line at
// `indent` blanks (empty lines stay empty). The chomping indicator keeps
// exactly the line feeds the text ends with.
void writeLiteral(std::string& out, std::string_view s, std::size_t indent) {
  std::size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  out += trailing == 0 ? "|-\n" : trailing == 1 ? "|\n" : "|+\n";
  std::string_view body = s;
  if (trailing > 0) body.remove_suffix(1);  // the last line feed ends the last line
  for (;;) {
    std::size_t nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    if (!line.empty()) out.append(indent, ' ').append(line);
    out += '\n';
    if (nl == std::string_view::npos) break;
    body.remove_prefix(nl + 1);
  }
}

// A text value, then its line end; `indent` is where a literal block's lines go.
void writeText(std::string& out, std::string_view s, std::size_t indent) {
  if (literalSafe(s)) {
    writeLiteral(out, s, indent);
    return;
  }
  if (plainSafe(s)) out += s;
  else writeQuoted(out, s);
  out += '\n';
}

// Readers take an implicit key of at most 1024 characters; a longer one is
// written as an explicit "? key" with its ":" on the next line.
void writeKey(std::string& out, std::string_view s, std::size_t indent) {
  const std::size_t start = out.size();
  if (plainSafe(s)) out += s;
  else writeQuoted(out, s);
  if (out.size() - start > 1024) {
    out.insert(start, "? ");
    out += '\n';
    out.append(indent, ' ');
  }
  out += ':';
}

// A number as received, except that an exponent form gets the point and
// the sign YAML 1.1 readers need to see a number ("1e2" -> "1.0e+2").
void writeNumber(std::string& out, std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) {
    out += text;
    return;
  }
  std::string_view mantissa = text.substr(0, e);
  out += mantissa;
  if (mantissa.find('.') == std::string_view::npos) out += ".0";
  out += text[e];
  std::string_view exponent = text.substr(e + 1);
  if (!exponent.starts_with('+') && !exponent.starts_with('-')) out += '+';
  out += exponent;
}

// Walks a json::Value or a document's Node alike; `sorted` writes object
// members in key order.
template <typename V>
struct Emitter {
  std::string& out;
  bool sorted;
  // When set, text is handed over in pieces of about 64 KiB.
  const std::function<void(std::string_view)>* sink = nullptr;

  void maybeFlush() {
    if (sink && out.size() >= (1u << 16)) {
      (*sink)(out);
      out.clear();
    }
  }

  static bool nested(const V& v) { return (v.IsArray() || v.IsObject()) && v.Size() > 0; }

  void scalar(const V& v, std::size_t indent) {
    switch (v.kind()) {
      case Kind::null: out += "null\n"; return;
      case Kind::boolean: out += v.AsBool() ? "true\n" : "false\n"; return;
      case Kind::number: writeNumber(out, v.NumberTextOf()); out += '\n'; return;
      case Kind::string: writeText(out, v.AsString(), indent); return;
      case Kind::array: out += "[]\n"; return;
      case Kind::object: out += "{}\n"; return;
    }
  }

  // A value at the top or after "- " (`inline` when the line has begun).
  void value(const V& v, std::size_t indent, bool inLine) {
    if (v.IsObject() && v.Size() > 0) return map(v, indent, inLine);
    if (v.IsArray() && v.Size() > 0) return seq(v, indent, inLine);
    scalar(v, inLine ? indent : indent + 2);
  }

  void afterKey(const V& v, std::size_t indent) {
    if (nested(v)) {
      out += '\n';
      if (v.IsObject()) map(v, indent + 2, false);
      else seq(v, indent + 2, false);
      return;
    }
    out += ' ';
    scalar(v, indent + 2);
  }

  void map(const V& v, std::size_t indent, bool inLine) {
    auto keys = v.Keys();
    auto values = v.MemberValues();
    std::size_t n = keys.size();
    for (std::size_t j = 0; j < n; ++j) {
      std::size_t i = j;
      if (sorted) {
        if constexpr (requires { v.SortedOrder(); }) i = v.SortedOrder()[j];
      }
      maybeFlush();
      if (j > 0 || !inLine) out.append(indent, ' ');
      writeKey(out, keys[i], indent);
      afterKey(values[i], indent);
    }
  }

  void seq(const V& v, std::size_t indent, bool inLine) {
    std::size_t j = 0;
    for (const auto& item : v.Items()) {
      maybeFlush();
      if (j++ > 0 || !inLine) out.append(indent, ' ');
      out += "- ";
      value(item, indent + 2, true);
    }
  }
};

std::expected<std::string, std::string> readAll(int fd, std::string_view name) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("read {}: {}", name, ErrnoText(errno)));
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::expected<json::Value, std::string> YAMLToJSON(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    Converter c;
    return c.convert(root, 0);
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string JSONToYAML(const json::Value& v) {
  std::string out;
  Emitter<json::Value>{out, false}.value(v, 0, false);
  return out;
}

std::expected<std::string, std::string> JSONTextToYAML(std::string_view json) {
  auto v = json::ParseValue(json);
  if (!v) return std::unexpected(v.error());
  return JSONToYAML(*v);
}

std::string DataToYAML(json::Node data) {
  std::string out;
  out.reserve(data.IsNull() ? 16 : 4096);
  Emitter<json::Node>{out, true}.value(data, 0, false);
  return out;
}

void WriteDataYAML(json::Node data, const std::function<void(std::string_view)>& sink) {
  std::string out;
  out.reserve(1u << 17);
  Emitter<json::Node>{out, true, &sink}.value(data, 0, false);
  if (!out.empty()) sink(out);
}

void PrintDataYAML(json::Node data) {
  WriteDataYAML(data, [](std::string_view piece) { command::Out(piece); });
}

std::expected<std::string, std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("open {}: {}", path, ErrnoText(errno)));
  auto r = readAll(fd, path);
  ::close(fd);
  return r;
}

std::expected<std::string, std::string> ReadStdin() { return readAll(0, "/dev/stdin"); }

}  // namespace ombrix::common
