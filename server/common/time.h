// Date-times with their zone offset, and their RFC 3339 text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ombrix::servercommon {

// An instant (Unix seconds and nanoseconds) with the zone it is read in.
struct DateTime {
  int64_t unix = kZeroUnix;  // the zero value is 0001-01-01 00:00:00 UTC
  int32_t nanos = 0;
  int32_t offset = 0;        // seconds east of UTC
  std::string zone;          // abbreviation, when known ("CST"); may be empty

  static constexpr int64_t kZeroUnix = -62135596800;
  bool IsZero() const { return unix == kZeroUnix && nanos == 0; }
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, int month, int day);
// The wall clock of `unix` + `offset` seconds, for every `unix`.
Civil CivilFromUnix(int64_t unix, int32_t offset = 0);

// Parses "2006-01-02T15:04:05Z07:00" (a fraction of a second allowed; "Z"
// or an offset). Errors read `parsing time "<text>" as "<layout>": cannot
// parse "<rest>" as "<element>"` or `parsing time "<text>": <what> out of
// range`.
std::expected<DateTime, std::string> ParseRFC3339(std::string_view text);
// "2006-01-02T15:04:05Z07:00" of `t` in its own offset, no fraction; "Z"
// for offset 0.
std::string FormatRFC3339(const DateTime& t);

// The offset of the local zone at `unix` (seconds east of UTC) and its
// abbreviation, for any year; the local zone is that of TZ, else
// /etc/localtime (servercommon::TimeZone::LocalZone).
int32_t LocalOffset(int64_t unix, std::string* abbreviation = nullptr);

}  // namespace ombrix::servercommon
