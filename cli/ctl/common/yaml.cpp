#include "cli/ctl/common/yaml.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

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
      case YAML::NodeType::Map: {
        Value out = Value::Object();
        for (const auto& kv : node) {
          auto key = keyText(kv.first);
          if (!key) return std::unexpected(key.error());
          auto v = convert(kv.second, depth + 1);
          if (!v) return v;
          out.Set(*key, std::move(*v));
        }
        return out;
      }
    }
    return Value();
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

// Whether a string must be quoted to read back as the same string.
bool needsQuotes(const std::string& s) {
  if (s.empty()) return true;
  auto v = resolvePlain(s);
  if (!v || !v->IsString()) return true;
  if (oneOf(s, {".inf", ".Inf", ".INF", "-.inf", "+.inf", ".nan", ".NaN", ".NAN", "<<", "="})) {
    return true;
  }
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return s.front() == ' ' || s.back() == ' ';
}

bool literalBlockFits(const std::string& s) {
  if (s.find('\n') == std::string::npos) return false;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('\n', start);
    std::string_view line(s.data() + start, (end == std::string::npos ? s.size() : end) - start);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) return false;
    for (unsigned char c : line) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

void emitString(YAML::Emitter& e, const std::string& s) {
  if (literalBlockFits(s)) {
    e << YAML::Literal << s;
  } else if (needsQuotes(s)) {
    e << YAML::DoubleQuoted << s;
  } else {
    e << s;
  }
}

void emit(YAML::Emitter& e, const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      e << YAML::Null;
      return;
    case Kind::boolean:
      e << v.AsBool();
      return;
    case Kind::number:
      e << v.NumberTextOf();
      return;
    case Kind::string:
      emitString(e, v.AsString());
      return;
    case Kind::array:
      if (v.Size() == 0) {
        e << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        return;
      }
      e << YAML::BeginSeq;
      for (const Value& item : v.Items()) emit(e, item);
      e << YAML::EndSeq;
      return;
    case Kind::object: {
      if (v.Size() == 0) {
        e << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        return;
      }
      e << YAML::BeginMap;
      auto keys = v.Keys();
      auto values = v.MemberValues();
      for (std::size_t i = 0; i < keys.size(); ++i) {
        e << YAML::Key;
        emitString(e, keys[i]);
        e << YAML::Value;
        emit(e, values[i]);
      }
      e << YAML::EndMap;
      return;
    }
  }
}

std::string reason(int err) {
  std::string r = std::strerror(err);
  if (!r.empty()) r[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
  return r;
}

std::expected<std::string, std::string> readAll(int fd, std::string_view name) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("read {}: {}", name, reason(errno)));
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
  try {
    YAML::Emitter e;
    e.SetNullFormat(YAML::LowerNull);
    e.SetBoolFormat(YAML::TrueFalseBool);
    e.SetBoolFormat(YAML::LowerCase);
    emit(e, v);
    std::string out = e.c_str();
    out += '\n';
    return out;
  } catch (const std::exception& e) {
    return std::string();
  }
}

std::expected<std::string, std::string> JSONTextToYAML(std::string_view json) {
  auto v = json::ParseValue(json);
  if (!v) return std::unexpected(v.error());
  return JSONToYAML(*v);
}

std::string DataToYAML(json::Node data) { return JSONToYAML(data.ToValue().SortedCopy()); }

std::expected<std::string, std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("open {}: {}", path, reason(errno)));
  auto r = readAll(fd, path);
  ::close(fd);
  return r;
}

std::expected<std::string, std::string> ReadStdin() { return readAll(0, "/dev/stdin"); }

}  // namespace ombrix::common
