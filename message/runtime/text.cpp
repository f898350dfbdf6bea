/*
 * Renders records in the protobuf text form by appending to one string held by TextWriter. Each
 * scalar method writes the indented name and colon, then the value formatted by the free helpers,
 * then a newline or a space depending on the style. BeginMessage and EndMessage wrap a nested
 * record in angle brackets and move the indent depth, so they must be called in pairs. Unknown
 * reads raw wire bytes field by field, printing groups as braces with extra indent, and stops with
 * a marker at the first malformed field.
 */
#include "message/runtime/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "message/runtime/wire.h"

namespace ombrix::proto {

std::string QuoteText(std::string_view bytes) {
  std::string out;
  // The two extra bytes are for the opening and closing quotes.
  out.reserve(bytes.size() + 2);
  out.push_back('"');
  for (unsigned char c : bytes) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Any other control byte, and every byte from 0x7f up, becomes a three-digit octal escape,
        // e.g. 0x01 gives \001 and 0xff gives \377; buf holds the backslash, three digits and the
        // terminating null.
        if (c < 0x20 || c >= 0x7f) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string FormatFloatText(double v, bool is_float) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char sci[64];
  // Scientific format with no precision gives the shortest digits that read back to the same
  // value; a float is narrowed first so it prints its own shortest form, e.g. 0.1f gives 1e-01
  // rather than the long digits of its double widening.
  auto r = is_float ? std::to_chars(sci, sci + sizeof sci, static_cast<float>(v), std::chars_format::scientific)
                    : std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, static_cast<size_t>(r.ptr - sci));
  const size_t e = s.find('e');
  int exp = 0;
  // The exponent follows 'e' with its sign; a '+' is skipped because from_chars does not accept a
  // leading plus, while a '-' is kept, e.g. 1.5e+06 gives exp 6, so the scientific text is
  // returned.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  // The shortest %g form: scientific below 1e-4 and from 1e6 on.
  if (exp < -4 || exp >= 6) return std::string(s);
  char fix[128];
  // Exponents from -4 to 5 use fixed notation with the same shortest digits, e.g. 1234.5 gives
  // 1.2345e+03 (exp 3) and is printed as 1234.5.
  r = is_float ? std::to_chars(fix, fix + sizeof fix, static_cast<float>(v), std::chars_format::fixed)
               : std::to_chars(fix, fix + sizeof fix, v, std::chars_format::fixed);
  return std::string(fix, r.ptr);
}

std::string EnumString(int32_t v, const EnumNames& names) {
  // A value with no name prints as its decimal number, e.g. 7 gives "7".
  if (auto it = names.find(v); it != names.end()) return std::string(it->second);
  return std::to_string(v);
}

void TextWriter::Name(std::string_view name) {
  // Multi-line at depth 1 gives "  name: ", compact gives "name:".
  if (style_ == TextStyle::multiline) out_.append(static_cast<size_t>(depth_) * 2, ' ');
  out_.append(name);
  out_.push_back(':');
  if (style_ == TextStyle::multiline) out_.push_back(' ');
}

// In the compact style every field ends with a space, so the text ends with one too, e.g. "a:1 b:2
// ".
void TextWriter::End() { out_.push_back(style_ == TextStyle::multiline ? '\n' : ' '); }

void TextWriter::Int(std::string_view name, int64_t v) {
  Name(name);
  Raw(std::to_string(v));
  End();
}
void TextWriter::Uint(std::string_view name, uint64_t v) {
  Name(name);
  Raw(std::to_string(v));
  End();
}
void TextWriter::Bool(std::string_view name, bool v) {
  Name(name);
  Raw(v ? "true" : "false");
  End();
}
void TextWriter::Float(std::string_view name, float v) {
  Name(name);
  Raw(FormatFloatText(v, true));
  End();
}
void TextWriter::Double(std::string_view name, double v) {
  Name(name);
  Raw(FormatFloatText(v, false));
  End();
}
void TextWriter::Bytes(std::string_view name, std::string_view v) {
  Name(name);
  Raw(QuoteText(v));
  End();
}
void TextWriter::Enum(std::string_view name, int32_t v, const EnumNames& names) {
  Name(name);
  Raw(EnumString(v, names));
  End();
}
void TextWriter::BeginMessage(std::string_view name) {
  Name(name);
  out_.push_back('<');
  if (style_ == TextStyle::multiline) out_.push_back('\n');
  ++depth_;
}
void TextWriter::EndMessage() {
  // Depth is lowered before indenting so the closing bracket lines up with the name that opened
  // it.
  --depth_;
  if (style_ == TextStyle::multiline) out_.append(static_cast<size_t>(depth_) * 2, ' ');
  out_.push_back('>');
  End();
}

void TextWriter::Unknown(std::string_view bytes) {
  // Empty input writes nothing, not even the byte-count comment.
  if (bytes.empty()) return;
  const bool ml = style_ == TextStyle::multiline;
  if (ml) {
    out_.append(static_cast<size_t>(depth_) * 2, ' ');
    out_ += fmt::format("/* {} unknown bytes */\n", bytes.size());
  }
  const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  int groups = 0;
  auto indent = [&] {
    // The indent counts open groups on top of the record depth, so each group's contents sit two
    // more spaces in.
    if (ml) out_.append(static_cast<size_t>(depth_ + groups) * 2, ' ');
  };
  auto broken = [&] {
    indent();
    out_ += "/* malformed unknown field */";
    End();
  };
  while (i < n) {
    uint64_t key;
    // The fields printed so far stay in the output; the rest of the bytes after a bad key are
    // dropped.
    if (ReadVarint(d, n, i, key) != WireStatus::ok) return broken();
    const unsigned wire = key & 7;
    const uint64_t num = key >> 3;
    if (wire == 4) {
      // An end-group with no open group still prints '}', but the count never goes below zero.
      if (groups > 0) --groups;
      indent();
      out_.push_back('}');
      End();
      continue;
    }
    indent();
    out_ += std::to_string(num);
    if (wire == 3) {
      out_ += " {";
      End();
      ++groups;
      continue;
    }
    out_.push_back(':');
    if (ml) out_.push_back(' ');
    // These are declared before the switch because a jump to a case label may not skip over
    // initialized declarations.
    uint64_t v = 0;
    uint32_t v32 = 0;
    size_t end = 0;
    switch (wire) {
      case 0:
        if (ReadVarint(d, n, i, v) != WireStatus::ok) return broken();
        out_ += std::to_string(v);
        break;
      case 1:
        if (ReadFixed64(d, n, i, v) != WireStatus::ok) return broken();
        out_ += std::to_string(v);
        break;
      case 5:
        // The four bytes ff ff ff ff print as 4294967295, since the value is shown unsigned.
        if (ReadFixed32(d, n, i, v32) != WireStatus::ok) return broken();
        out_ += std::to_string(v32);
        break;
      case 2:
        if (ReadLength(d, n, i, end) != WireStatus::ok) return broken();
        // ReadLength has already checked that end lies within n, so this slice stays inside bytes.
        out_ += QuoteText(std::string_view(bytes.data() + i, end - i));
        i = end;
        break;
      // Wire types 6 and 7 have no known payload length, so printing stops here.
      default:
        out_ += fmt::format("/* unknown wire type {} */", wire);
        End();
        return;
    }
    End();
  }
}

}  // namespace ombrix::proto
