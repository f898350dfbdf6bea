// The one escaper of line-protocol texts (measurement names, tag keys and
// values, field keys), shared by the statistics reporter and the
// flow-metrics tag writers.
//
// Interface
//   LineName       where the text stands.
//   EscapeLine     hands the escaped text to `put` in pieces.
//
// InfluxDB reads a line twice, and both readings must give the same point:
// its line splitter takes every backslash together with the byte after it,
// while its point reader takes a comma, blank or equals sign as escaped
// whenever the byte before it is a backslash, and then drops that one
// backslash. So a separator in a text is written after an odd run of
// backslashes, which reads back as one backslash fewer: a run of k
// backslashes before a separator is written as k + 1 when k is even (read
// back exactly) and as k when k is odd (read back one short). Backslashes
// before any other byte are written as they are and read back unchanged.
// A line feed cannot be held and becomes an escaped blank; a text ending in
// a backslash gets an escaped blank after it, since a separator after it
// would read as escaped. Field keys treat '"' as a separator too.
//
// Measurement names are read once more when the point is stored, so there a
// backslash directly before a separator (or '=' or '"') cannot be held at
// all: such runs are dropped, and a name ending in backslashes ends in an
// escaped blank in their place. The server refuses a whole write whose
// measurement names or field keys are not UTF-8, so there each byte outside
// a well-formed sequence is written as U+FFFD (which is also how such bytes
// of tags read back).
#pragma once

#include <string_view>

namespace ombrix::stats {

enum class LineName { measurement, tag, field_key };

// The server refuses a whole point with this tag key, however its value
// reads; as a field key it is only dropped. Compared with the escaped key.
inline constexpr std::string_view kRefusedTagKey = "time";

namespace detail {

enum class After { plain, separator, absorbs };

constexpr After classify(char c, LineName where) {
  switch (c) {
    case ',':
    case ' ':
      return After::separator;
    case '=':
      return where == LineName::measurement ? After::absorbs : After::separator;
    case '"':
      if (where == LineName::field_key) return After::separator;
      return where == LineName::measurement ? After::absorbs : After::plain;
    default:
      return After::plain;
  }
}

// The length of the well-formed UTF-8 sequence at s[i] (a byte from 0x80
// up), or 0.
constexpr size_t utf8Length(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const size_t n = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t j = 1; j < n; ++j) {
    if ((static_cast<unsigned char>(s[i + j]) & 0xc0) != 0x80) return 0;
  }
  const auto c = static_cast<unsigned char>(s[i + 1]);
  if ((b == 0xe0 && c < 0xa0) || (b == 0xed && c >= 0xa0) || (b == 0xf0 && c < 0x90) || (b == 0xf4 && c >= 0x90)) {
    return 0;  // overlong, a surrogate, or past U+10FFFF
  }
  return n;
}

template <class Put>
void putBackslashes(size_t n, Put& put) {
  static constexpr char kRun[] = "\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\";
  constexpr size_t kRunLen = sizeof kRun - 1;
  for (; n > kRunLen; n -= kRunLen) put(std::string_view(kRun, kRunLen));
  if (n > 0) put(std::string_view(kRun, n));
}

}  // namespace detail

// `put` is called with string_view pieces, in order; nothing is allocated.
// An escaped text never ends in a backslash.
template <class Put>
void EscapeLine(std::string_view s, LineName where, Put&& put) {
  // Blanks and tabs before a measurement or a field key are skipped, and a
  // line that starts with '#' is a comment: a leading tab or '#' keeps a
  // backslash before it.
  if (!s.empty() && where != LineName::tag && (s[0] == '\t' || (s[0] == '#' && where == LineName::measurement))) {
    put(std::string_view("\\"));
  }
  size_t plain = 0;  // start of the bytes not yet handed out
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) >= 0x80 && where != LineName::tag) {
      if (const size_t n = detail::utf8Length(s, i); n > 0) {
        i += n;
        continue;
      }
      if (i > plain) put(s.substr(plain, i - plain));
      put(std::string_view("\xef\xbf\xbd"));
      plain = ++i;
      continue;
    }
    if (c != '\\' && c != '\n' && detail::classify(c, where) == detail::After::plain) {
      ++i;
      continue;
    }
    if (i > plain) put(s.substr(plain, i - plain));
    size_t k = 0;
    while (i + k < s.size() && s[i + k] == '\\') ++k;
    const size_t next = i + k;
    // What stands after the run: a byte of the text, a line feed read as a
    // blank, or the end, which needs a blank after backslashes.
    char sep = next < s.size() ? s[next] : ' ';
    if (sep == '\n') sep = ' ';
    const detail::After after = next < s.size() && s[next] != '\n' ? detail::classify(sep, where)
                                                                 : detail::After::separator;
    if (after == detail::After::plain) {
      // Backslashes before an ordinary byte, which goes out with the next
      // plain piece.
      detail::putBackslashes(k, put);
      plain = i = next;
      continue;
    }
    if (where == LineName::measurement) {
      if (after == detail::After::separator) put(std::string_view("\\"));
    } else {
      detail::putBackslashes(k % 2 == 1 ? k : k + 1, put);
    }
    put(std::string_view(&sep, 1));
    i = next < s.size() ? next + 1 : next;
    plain = i;
  }
  if (s.size() > plain) put(s.substr(plain));
}

}  // namespace ombrix::stats
