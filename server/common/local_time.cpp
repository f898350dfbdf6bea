/*
 * Gives LocalTime its text, JSON and database forms, all built on the wall-clock text "YYYY-MM-DD
 * HH:MM:SS". Reading text or a database value goes through fromLocalWallClock, which turns a wall
 * clock into an instant and stores the local zone's offset and abbreviation beside it. String
 * prints the instant shifted by that stored offset, so the text read back is the text written. A
 * failed parse or a rejected database value leaves the zero date-time.
 */
#include "server/common/local_time.h"

#include <fmt/format.h>

#include "server/libs/utils/logger.h"

namespace ombrix::servercommon {
namespace {

constexpr std::string_view kZeroText = "0001-01-01 00:00:00";
constexpr std::string_view kTextLayout = "\"2006-01-02 15:04:05\"";

// The instant of a wall clock in the local zone.
DateTime fromLocalWallClock(int64_t wall) {
  DateTime t;
  int32_t off = LocalOffset(wall);
  // The first lookup treats the wall clock as if it were already UTC, and the second, at the
  // corrected guess, gives the offset in force. In Asia/Shanghai, 2024-03-17 09:05:00 is wall
  // 1710666300, off 28800, and guess and unix 1710637500.
  int64_t guess = wall - off;
  off = LocalOffset(guess, &t.zone);
  t.unix = wall - off;
  t.offset = off;
  return t;
}

}  // namespace

std::string LocalTime::String() const {
  Civil c = CivilFromUnix(time.unix + time.offset);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

std::string LocalTime::MarshalJSON() const { return "\"" + String() + "\""; }

std::optional<std::string> LocalTime::UnmarshalJSON(std::string_view data) {
  // Any two bytes, not only "", return no error and leave time as it was.
  if (data.size() == 2) return std::nullopt;
  auto fail = [&]() -> std::optional<std::string> {
    time = DateTime{};
    return fmt::format("parsing time {} as {}: cannot parse", data, kTextLayout);
  };
  // "YYYY-MM-DD HH:MM:SS" between quotes: 21 bytes.
  if (data.size() != 21 || data.front() != '"' || data.back() != '"') return fail();
  std::string_view s = data.substr(1, 19);
  auto num = [&](size_t at, size_t n, int& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  if (!num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
      s[10] != ' ' || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' ||
      !num(17, 2, se)) {
    return fail();
  }
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > (mo == 2 && leap ? 29 : kDays[mo - 1]) || h > 23 ||
      mi > 59 || se > 59) {
    time = DateTime{};
    return fmt::format("parsing time {}: value out of range", data);
  }
  // DaysFromCivil counts from 1970-01-01, so this sum is the wall clock as seconds, not yet an
  // instant.
  time = fromLocalWallClock(DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se);
  return std::nullopt;
}

std::optional<std::string> LocalTime::Value() const {
  std::string text = String();
  if (text == kZeroText) return std::nullopt;
  return text;
}

void LocalTime::Scan(const DateTime& fromDB) {
  if (fromDB.nanos != 0 || fromDB.offset != 8 * 3600 || fromDB.zone != "CST") {
    time = DateTime{};
    return;
  }
  // The stored instant's wall clock in +08:00 is kept and reread in the local zone, which replaces
  // the database value's zone.
  time = fromLocalWallClock(fromDB.unix + fromDB.offset);
}

bool IsNull(const LocalTime* t) { return t == nullptr || t->String() == kZeroText; }

void Init() { utils::NamedLogger("server_common"); }

}  // namespace ombrix::servercommon
