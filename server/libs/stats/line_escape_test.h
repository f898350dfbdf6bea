// Hostile texts for the writers of line protocol, with what InfluxDB 1.6
// (tests/fixtures/influxdb) gives back for each once it is stored, and the
// rule behind them: the server's JSON reply as the fixture reads it.
#pragma once

#include <map>
#include <string>
#include <vector>
#include <string_view>

#include "server/libs/stats/line_escape.h"

namespace ombrix::stats::testing {

struct HostileValue {
  std::string_view sent;
  std::string_view readBack;
};

// As tag keys and values.
inline constexpr HostileValue kHostileValues[] = {
    {"new\nline", "new line"},  // a line feed becomes a blank
    {"cr\rx", "cr\rx"},         // a carriage return is held
    {"crlf\r\nx", "crlf\r x"},
    {"end\n", "end "},
    {"\n", " "},
    // Backslashes at the end: an escaped blank follows; an odd run reads
    // back one short, its last backslash turned into the blank.
    {"trail\\", "trail "},
    {"two\\\\", "two\\\\ "},
    {"three\\\\\\", "three\\\\ "},
    {"four\\\\\\\\", "four\\\\\\\\ "},
    {"\\", " "},
    // Before a blank, comma or equals sign an odd run reads back one short.
    {"b1\\ x", "b1 x"},
    {"b2\\\\ x", "b2\\\\ x"},
    {"b3\\\\\\ x", "b3\\\\ x"},
    {"b4\\\\\\\\ x", "b4\\\\\\\\ x"},
    {"c1\\,x", "c1,x"},
    {"c2\\\\,x", "c2\\\\,x"},
    {"c3\\\\\\,x", "c3\\\\,x"},
    {"c4\\\\\\\\,x", "c4\\\\\\\\,x"},
    {"e1\\=x", "e1=x"},
    {"e2\\\\=x", "e2\\\\=x"},
    {"e3\\\\\\=x", "e3\\\\=x"},
    {"e4\\\\\\\\=x", "e4\\\\\\\\=x"},
    {"bs\\\nlf", "bs lf"},
    {"bs2\\\\\nlf", "bs2\\\\ lf"},
    {"a\\ b\\=c\"d", "a b=c\"d"},
    {"y\\=z\"", "y=z\""},
    // Anywhere else backslashes are held.
    {"in\\ner", "in\\ner"},
    {"\\\\\\x", "\\\\\\x"},
    {"q\\\"", "q\\\""},
    {"a,b c=d", "a,b c=d"},
    {"q\"uo'te\"", "q\"uo'te\""},  // quotes are held, balanced or not
    {"odd\"quote", "odd\"quote"},
    {"\"", "\""},
    {"tab\tx", "tab\tx"},
    {"\tlead", "\tlead"},
    {"#hash", "#hash"},
    {"bad\xff\xfe", "bad\xef\xbf\xbd\xef\xbf\xbd"},  // each byte not UTF-8 reads as U+FFFD
    {"cut\xc3", "cut\xef\xbf\xbd"},
    {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
};

// Measurement names and field keys where they differ from tags: a leading
// tab or '#' keeps a backslash; field keys hold a quote like a separator;
// measurement names cannot hold backslashes before a separator, '=' or '"'.
struct PlacedValue {
  LineName where;
  std::string_view sent;
  std::string_view readBack;
};
inline constexpr PlacedValue kPlacedValues[] = {
    {LineName::measurement, "\tm", "\\\tm"},
    {LineName::measurement, "#m", "\\#m"},
    {LineName::measurement, "m\\\\ x", "m x"},
    {LineName::measurement, "m\\=x\\\"", "m=x\""},
    {LineName::measurement, "m\\\\\\", "m "},
    {LineName::measurement, "m\\\\x", "m\\\\x"},
    {LineName::measurement, "a,b c=d\"", "a,b c=d\""},
    {LineName::field_key, "\tf", "\\\tf"},
    {LineName::field_key, "#f", "#f"},
    {LineName::field_key, "f\"", "f\""},
    {LineName::field_key, "f\\\"x", "f\"x"},
    {LineName::field_key, "f\\\\\"x", "f\\\\\"x"},
    {LineName::field_key, "f\\\\\\ x", "f\\\\ x"},
    {LineName::field_key, "f\\", "f "},
};

// Each byte not part of a well-formed UTF-8 sequence as U+FFFD.
inline std::string AsJsonText(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : detail::utf8Length(s, i);
    if (n == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// What the server gives back for any text written at `where`: the rule of
// the tables above, followed by the reply's U+FFFD for bytes not UTF-8.
inline std::string ReadBack(std::string_view s, LineName where) {
  std::string out;
  if (!s.empty() && where != LineName::tag && (s[0] == '\t' || (s[0] == '#' && where == LineName::measurement))) {
    out += '\\';
  }
  auto isSeparator = [where](char c) {
    return c == ',' || c == ' ' || c == '=' || (c == '"' && where != LineName::tag);
  };
  for (size_t i = 0; i < s.size();) {
    size_t k = 0;
    while (i + k < s.size() && s[i + k] == '\\') ++k;
    const size_t at = i + k;
    if (at == s.size()) {
      if (k > 0) out.append(where == LineName::measurement ? 0 : k - k % 2, '\\') += ' ';
      break;
    }
    const char c = s[at] == '\n' ? ' ' : s[at];
    if (isSeparator(c)) {
      out.append(where == LineName::measurement ? 0 : k - k % 2, '\\') += c;
    } else {
      out.append(k, '\\') += c;
    }
    i = at + 1;
  }
  return AsJsonText(out);
}

using Tags = std::map<std::string, std::string>;

// How the server's point reader takes a tag set apart: a comma, blank or
// equals sign after a backslash is escaped and loses that backslash;
// `inValue` marks the bytes of values.
inline Tags ReadTagSet(std::string_view text, std::vector<bool>* inValue = nullptr) {
  Tags out;
  std::string key, value;
  bool valuePart = false;
  auto flush = [&] {
    if (!key.empty()) out[AsJsonText(key)] = AsJsonText(value);
    key.clear();
    value.clear();
    valuePart = false;
  };
  if (inValue) inValue->assign(text.size(), false);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool escaped = c == '\\' && i + 1 < text.size() &&
                         (text[i + 1] == ',' || text[i + 1] == ' ' || text[i + 1] == '=');
    if (escaped) {
      if (inValue && valuePart) (*inValue)[i] = (*inValue)[i + 1] = true;
      (valuePart ? value : key) += text[++i];
    } else if (c == ',') {
      flush();
    } else if (c == '=' && !valuePart) {
      valuePart = true;
    } else {
      if (inValue && valuePart) (*inValue)[i] = true;
      (valuePart ? value : key) += c;
    }
  }
  flush();
  return out;
}

}  // namespace ombrix::stats::testing
