/*
 * Converts between Unix seconds and proleptic Gregorian dates, and parses and prints RFC 3339
 * text. ParseRFC3339 reads fields left to right from a shrinking view, so its errors can quote the
 * unparsed rest. It checks value ranges only after the whole text is consumed, and its result is
 * an instant with the parsed offset. FormatRFC3339 and CivilFromUnix turn an instant plus its
 * offset back into a wall clock, while LocalOffset hands the local zone's rules to TimeZone.
 */
#include "server/common/time.h"

#include <ctime>

#include <fmt/format.h>

#include "server/common/timezone.h"

namespace ombrix::servercommon {
namespace {

// Quoted only in error messages.
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Callers must pass m in 1..12; ParseRFC3339 checks the month before it calls this for the day.
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counting years from March puts each leap day at the end of its year, so month lengths before
  // it don't depend on the year. Eras of 400 years (146097 days) repeat exactly, and the floor
  // division keeps negative years in the right era. For example, 2000-02-29 gives 11016.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Civil CivilFromUnix(int64_t unix, int32_t offset) {
  // Floor division without negating `unix` (which overflows for the least
  // value), and the offset added to the day's seconds, not to `unix`.
  int64_t days = unix / 86400;
  // For offsets under a day, as parsed ones are, secs starts within two days either side of zero,
  // so each loop below runs at most twice.
  int64_t secs = unix % 86400 + offset;
  while (secs < 0) {
    secs += 86400;
    --days;
  }
  while (secs >= 86400) {
    secs -= 86400;
    ++days;
  }
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = int(doy - (153 * mp + 2) / 5 + 1);
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  return {y, m, d, int(secs / 3600), int(secs / 60 % 60), int(secs % 60)};
}

std::expected<DateTime, std::string> ParseRFC3339(std::string_view text) {
  std::string_view s = text;
  auto cannot = [&](std::string_view elem) {
    return std::unexpected(fmt::format("parsing time \"{}\" as \"{}\": cannot parse \"{}\" as \"{}\"",
                                       text, kLayout, s, elem));
  };
  auto range = [&](std::string_view what) {
    return std::unexpected(fmt::format("parsing time \"{}\": {} out of range", text, what));
  };
  auto digits = [&](size_t n, int& out) {
    if (s.size() < n) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out = v;
    s.remove_prefix(n);
    return true;
  };
  auto lit = [&](char c) {
    if (s.empty() || s[0] != c) return false;
    s.remove_prefix(1);
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!digits(4, year)) return cannot("2006");
  if (!lit('-')) return cannot("-");
  if (!digits(2, month)) return cannot("01");
  if (!lit('-')) return cannot("-");
  if (!digits(2, day)) return cannot("02");
  if (!lit('T')) return cannot("T");
  if (!digits(2, hour)) return cannot("15");
  if (!lit(':')) return cannot(":");
  if (!digits(2, minute)) return cannot("04");
  if (!lit(':')) return cannot(":");
  if (!digits(2, second)) return cannot("05");
  int32_t nanos = 0;
  // A dot counts only when a digit follows. Digits past the ninth add nothing because scale has
  // dropped to zero, and ".5" gives 500000000.
  if (!s.empty() && s[0] == '.' && s.size() > 1 && s[1] >= '0' && s[1] <= '9') {
    s.remove_prefix(1);
    int scale = 100000000;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      nanos += (s[0] - '0') * scale;
      scale /= 10;
      s.remove_prefix(1);
    }
  }
  DateTime t;
  if (lit('Z')) {
    t.offset = 0;
    t.zone = "UTC";
  } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    // Kept so that a malformed offset is reported from its sign onward.
    std::string_view zone = s;
    int sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
    int oh, om;
    if (!digits(2, oh) || !lit(':') || !digits(2, om)) {
      s = zone;
      return cannot("Z07:00");
    }
    // Checked before the extra-text and field range checks, so "+24:00" is reported even when
    // other fields are also out of range.
    if (oh > 23 || om > 59) return range("time zone offset");
    t.offset = sign * (oh * 3600 + om * 60);
  } else {
    return cannot("Z07:00");
  }
  if (!s.empty()) {
    return std::unexpected(fmt::format("parsing time \"{}\": extra text: \"{}\"", text, s));
  }
  if (month < 1 || month > 12) return range("month");
  if (day < 1 || day > daysIn(year, month)) return range("day");
  if (hour > 23) return range("hour");
  if (minute > 59) return range("minute");
  if (second > 59) return range("second");
  // The wall clock minus the offset gives the instant: 2024-01-01T08:00:00+08:00 is 1704096000 −
  // 28800 = 1704067200. A numeric offset leaves zone empty.
  t.unix = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - t.offset;
  t.nanos = nanos;
  return t;
}

std::string FormatRFC3339(const DateTime& t) {
  Civil c = CivilFromUnix(t.unix + t.offset);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  // Nanoseconds and any seconds of the offset are not printed, and "+00:00" input comes back as
  // "Z".
  if (t.offset == 0) return out + "Z";
  int32_t off = t.offset < 0 ? -t.offset : t.offset;
  return out + fmt::format("{}{:02}:{:02}", t.offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
}

int32_t LocalOffset(int64_t unix, std::string* abbreviation) {
  // The zone's own rules, for any year (the C library's stop near year 2^31).
  const TimeZone::Local l = TimeZone::LocalZone().At(unix);
  if (abbreviation) *abbreviation = std::string(l.abbreviation);
  return l.offset;
}

}  // namespace ombrix::servercommon
