/*
 * Parses and formats durations held as signed nanoseconds. ParseDuration reads an optional sign,
 * then one or more number-and-unit pairs (ns, us, ms, s, m, h), each number allowing a fraction,
 * and sums their magnitudes into an unsigned total capped at 2^63 so that the most negative value
 * still fits. FormatDuration builds its text right to left: below one second it writes one unit
 * with a fraction, otherwise hours, minutes and seconds with fractional seconds.
 */
#include "base/command/duration.h"

#include <cstdint>

namespace ombrix::command {
namespace {

// The magnitude of the most negative int64; a positive result must stay one below it.
constexpr uint64_t kMaxAbs = uint64_t{1} << 63;

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string invalid(std::string_view orig) {
  return "time: invalid duration " + quote(orig);
}

uint64_t unitOf(std::string_view u) {
  if (u == "ns") return 1;
  // Besides "us", two other spellings of the micro sign are accepted.
  if (u == "us" || u == "\xc2\xb5s" || u == "\xce\xbcs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return 60ull * 1000000000;
  if (u == "h") return 3600ull * 1000000000;
  // Zero marks an unknown unit to the caller.
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::expected<std::chrono::nanoseconds, std::string> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare zero, signed or not, needs no unit.
  if (s == "0") return std::chrono::nanoseconds{0};
  if (s.empty()) return std::unexpected(invalid(text));
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return std::unexpected(invalid(text));
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Checked before multiplying, so v * 10 cannot wrap.
      if (v > kMaxAbs / 10) return std::unexpected(invalid(text));
      v = v * 10 + uint64_t(s[i] - '0');
      if (v > kMaxAbs) return std::unexpected(invalid(text));
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        if (overflow) continue;
        // Fraction digits past what f can hold are skipped, and scale stops growing with f, so f /
        // scale stays the fraction read so far.
        if (f > (kMaxAbs - 1) / 10) {
          overflow = true;  // later digits cannot matter
          continue;
        }
        uint64_t y = f * 10 + uint64_t(s[j] - '0');
        if (y > kMaxAbs) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // Rejects a lone "." such as ".s", which has digits on neither side.
    if (!pre && !post) return std::unexpected(invalid(text));
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !isDigit(s[k])) ++k;
    // The unit runs up to the next digit or point, so "1h30m" splits into two pairs.
    if (k == 0) return std::unexpected("time: missing unit in duration " + quote(text));
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit = unitOf(u);
    if (unit == 0) {
      return std::unexpected("time: unknown unit " + quote(u) + " in duration " + quote(text));
    }
    if (v > kMaxAbs / unit) return std::unexpected(invalid(text));
    v *= unit;
    if (f > 0) {
      // For "1.5s": v = 1e9, f = 5, scale = 10, so v becomes 1e9 + 5 * 1e8 = 1.5e9.
      v += uint64_t(double(f) * (double(unit) / scale));
      if (v > kMaxAbs) return std::unexpected(invalid(text));
    }
    total += v;
    if (total > kMaxAbs) return std::unexpected(invalid(text));
  }
  // A total of exactly 2^63 wraps to the most negative int64 here.
  if (neg) return std::chrono::nanoseconds{int64_t(0 - total)};
  if (total > kMaxAbs - 1) return std::unexpected(invalid(text));
  return std::chrono::nanoseconds{int64_t(total)};
}

namespace {

// Writes the fraction of v/10^prec before `w`, dropping trailing zeros and
// the point when nothing is left; returns v/10^prec.
uint64_t fmtFrac(std::string& buf, uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  // Digits come off the low end; zeros are dropped until the first nonzero one, so 1500 with prec
  // 3 gives "5" and returns 1, making "1.5µs".
  for (int i = 0; i < prec; ++i) {
    int digit = int(v % 10);
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), char('0' + digit));
    v /= 10;
  }
  if (print) buf.insert(0, "." + frac);
  return v;
}

void fmtInt(std::string& buf, uint64_t v) { buf.insert(0, std::to_string(v)); }

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Subtracting in unsigned arithmetic gives the magnitude even of the most negative value.
  uint64_t u = neg ? 0 - uint64_t(n) : uint64_t(n);
  std::string buf;
  if (u < 1000000000) {
    int prec;
    if (u == 0) return "0s";
    if (u < 1000) {
      prec = 0;
      buf = "ns";
    } else if (u < 1000000) {
      prec = 3;
      buf = "\xc2\xb5s";
    } else {
      prec = 6;
      buf = "ms";
    }
    u = fmtFrac(buf, u, prec);
    fmtInt(buf, u);
  } else {
    buf = "s";
    // For 3723.5e9 ns: ".5s", then 3723 % 60 = 3, then 62 % 60 = 2 minutes, then 1 hour:
    // "1h2m3.5s".
    u = fmtFrac(buf, u, 9);
    fmtInt(buf, u % 60);
    u /= 60;
    if (u > 0) {
      buf.insert(0, "m");
      fmtInt(buf, u % 60);
      u /= 60;
      if (u > 0) {
        buf.insert(0, "h");
        fmtInt(buf, u);
      }
    }
  }
  if (neg) buf.insert(0, "-");
  return buf;
}

}  // namespace ombrix::command
