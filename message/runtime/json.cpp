/*
 * Builds the JSON pieces the generated records need and reads enumeration values back. Base64
 * encodes three bytes at a time; floatText gives the number text for JSONFloat32 and JSONFloat64,
 * which turn NaN and infinities into null; UnmarshalEnumJSON trims the input, looks names up in
 * the caller's table and otherwise accepts null or a plain 32-bit integer, quoting the input in
 * its error texts with the Go-style helpers.
 */
#include "message/runtime/json.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace ombrix::proto {

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto* d = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = d[i] << 16 | d[i + 1] << 8 | d[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    // One or two bytes are left: the missing bytes count as zero and the unused sextets become
    // '='. For "f" (0x66), v >> 18 is 25 ('Z') and (v >> 12) & 63 is 32 ('g'), giving "Zg==".
    const uint32_t v = d[i] << 16 | (rest == 2 ? d[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

// JSON number text the way JSON encoders print floats: shortest digits,
// plain decimal unless the exponent is below -6 or at least 21, exponents
// without leading zeros.
template <class F>
std::string floatText(F v) {
  const double a = std::fabs(static_cast<double>(v));
  const bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[128];
  // Without a precision, to_chars writes the shortest text that reads back as the same F, so a
  // float gets its shortest 32-bit digits.
  auto r = std::to_chars(buf, buf + sizeof buf, v, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (sci) {
    // e-07 -> e-7
    const size_t e = s.find('e');
    // to_chars writes at least two exponent digits; one leading zero is dropped only when a digit
    // stays after it, so e+21 and e-100 are unchanged.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0' && e + 3 < s.size()) s.erase(e + 2, 1);
  }
  return s;
}

// %q: double-quoted, with \n-style and \xNN escapes; valid UTF-8 stays.
std::string quoteGo(std::string_view s) {
  std::string out = "\"";
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = d[i];
    // The lead byte's high bits give the sequence length 2, 3 or 4; a stray continuation byte or
    // an invalid lead gives 0 and falls through to the byte-wise escapes below.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = len > 0 && i + len <= s.size();
    for (size_t k = 1; valid && k < len; ++k) valid = (d[i + k] & 0xc0) == 0x80;
    if (len > 1 && valid) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    switch (c) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Remaining control bytes, DEL and bytes of broken UTF-8 become \xNN, so byte 0x01 gives
        // \x01.
        if (c < 0x20 || c >= 0x7f) out += fmt::format("\\x{:02x}", c);
        else out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  return out + "\"";
}

// Go's %#q: backquoted when that shows the text exactly, else %q.
std::string backquoteOrQuote(std::string_view s) {
  bool ok = true;
  for (unsigned char c : s) {
    if (c == '`' || (c < 0x20 && c != '\t') || c == 0x7f) {
      ok = false;
      break;
    }
  }
  if (ok) return "`" + std::string(s) + "`";
  return quoteGo(s);
}

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

json::Value JSONFloat32(float v) {
  if (std::isnan(v) || std::isinf(v)) return json::Value::Null();
  return json::Value::NumberText(floatText(v));
}

json::Value JSONFloat64(double v) {
  if (std::isnan(v) || std::isinf(v)) return json::Value::Null();
  return json::Value::NumberText(floatText(v));
}

Expected<void, Error> UnmarshalEnumJSON(std::string_view json, std::string_view enum_name,
                                        const EnumValues& values, int32_t& v) {
  std::string_view t = json;
  while (!t.empty() && isJSONSpace(t.front())) t.remove_prefix(1);
  while (!t.empty() && isJSONSpace(t.back())) t.remove_suffix(1);
  if (!json.empty() && json.front() == '"') {
    auto parsed = ::ombrix::json::ParseValue(t);
    // The trimmed text must be exactly one JSON string: an unterminated "\"HEART" fails here and v
    // is left as it was.
    if (!parsed) return unexpected(Error(parsed.error()));
    if (!parsed->IsString()) return unexpected(Error("invalid JSON string"));
    const std::string& name = parsed->AsString();
    auto it = values.find(name);
    if (it == values.end())
      return unexpected(Error(fmt::format("unrecognized enum {} value {}", enum_name, quoteGo(name))));
    v = it->second;
    return {};
  }
  if (t == "null") {
    v = 0;
    return {};
  }
  // An integer in JSON syntax: -?(0|[1-9][0-9]*).
  bool ok = !t.empty();
  size_t k = 0;
  if (ok && t[0] == '-') k = 1;
  // This refuses a lone "-" and a leading zero followed by more digits ("01"); "0" and "-0" pass.
  if (k >= t.size()) ok = false;
  else if (t[k] == '0' && k + 1 != t.size()) ok = false;
  for (size_t j = k; ok && j < t.size(); ++j) ok = t[j] >= '0' && t[j] <= '9';
  int32_t parsed = 0;
  if (ok) {
    auto r = std::from_chars(t.data(), t.data() + t.size(), parsed);
    // from_chars also enforces the int32 range: "2147483648" is out of range and fails, while
    // "-2147483648" fits.
    ok = r.ec == std::errc() && r.ptr == t.data() + t.size();
  }
  // The untrimmed input goes into the message, backquoted unless it holds a backquote or a control
  // byte.
  if (!ok) return unexpected(Error(fmt::format("cannot unmarshal {} into enum {}", backquoteOrQuote(json), enum_name)));
  v = parsed;
  return {};
}

}  // namespace ombrix::proto
