// Time zones read from the system's zone files (/usr/share/zoneinfo), with
// the POSIX rule of a file's footer for instants after its last
// transition, and the text form of an instant in a zone.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::servercommon {

class TimeZone {
 public:
  struct Local {
    int32_t offset = 0;  // seconds east of UTC
    std::string_view abbreviation;
  };

  // The zone of that name ("Asia/Shanghai", "UTC"), loaded once and kept for
  // the life of the process; an error for a name that is no zone file.
  static std::expected<const TimeZone*, std::string> Load(std::string_view name);
  // UTC, always available.
  static const TimeZone& UTC();
  // The local zone: TZ when set (a zone name, a path, either after ":",
  // or a POSIX rule such as "CET-1CEST,M3.5.0,M10.5.0/3"; empty is UTC),
  // else /etc/localtime; UTC when neither can be read. A change of TZ is
  // seen by the next call; every zone returned lives as long as the
  // process.
  static const TimeZone& LocalZone();

  const std::string& Name() const { return name_; }
  // Offset and abbreviation in force at `unix`. From the zone file's last
  // transition on, its footer's rule holds (for any year); without a
  // footer, the last transition's kind.
  Local At(int64_t unix) const;

  // A POSIX TZ rule: standard time, and daylight saving time between two
  // dates of each year.
  struct Rule {
    // A date of the year: Jn (1-365, no leap day), n (0-365) or Mm.w.d.
    struct Date {
      enum class Form : uint8_t { julian1, julian0, month } form = Form::month;
      int32_t day = 0, week = 0, month = 0;  // day: n, or the weekday for Mm.w.d
      int32_t time = 7200;                   // local seconds after midnight
    };
    std::string stdName, dstName;  // dstName empty: no daylight saving
    int32_t stdOffset = 0, dstOffset = 0;  // seconds east of UTC
    Date start, end;
  };
  // Parses a POSIX TZ rule ("CST-8", "<+03>-3", "EST5EDT,M3.2.0,M11.1.0").
  static std::expected<Rule, std::string> ParseRule(std::string_view text);

 private:
  struct Kind {
    int32_t offset;
    uint32_t abbreviation;  // index into abbreviations_
  };
  std::string name_;
  std::vector<int64_t> transitions_;
  std::vector<uint8_t> kindOf_;  // per transition
  std::vector<Kind> kinds_;
  std::string abbreviations_;  // NUL-separated
  uint8_t before_ = 0;         // kind before the first transition
  bool hasRule_ = false;       // rule_ holds from the last transition on
  Rule rule_;

  static std::expected<TimeZone, std::string> parse(std::string name, std::string_view file);
  static TimeZone fromRule(std::string name, Rule rule);
  Local ruleAt(int64_t unix, int64_t& from, int64_t& to) const;
};

// "2006-01-02 15:04:05.999999999 -0700 MST": date, clock time with the
// fraction of a second (trailing zeros dropped, none for a whole second),
// the numeric offset and the zone's abbreviation, of `unix` + `nanos` in
// `zone`.
std::string TimeText(int64_t unix, int32_t nanos, const TimeZone& zone);

// "2006-01-02 15:04:05" of `unix` in `zone` (the server's text of DateTime).
void AppendDateTime(std::string& out, int64_t unix, const TimeZone& zone);
// "2006-01-02" of a day number since 1970-01-01.
void AppendDate(std::string& out, int64_t days);

}  // namespace ombrix::servercommon
