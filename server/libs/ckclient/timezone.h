// Named time zones read from the system's zone files (/usr/share/zoneinfo),
// and the text form of an instant in a zone.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::ckclient {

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

  const std::string& Name() const { return name_; }
  // Offset and abbreviation in force at `unix`. After the zone file's last
  // transition the last rule holds.
  Local At(int64_t unix) const;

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

  static std::expected<TimeZone, std::string> parse(std::string name, std::string_view file);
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

}  // namespace ombrix::ckclient
