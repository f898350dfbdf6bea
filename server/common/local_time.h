// LocalTime: a date-time whose text is "2006-01-02 15:04:05" (no fraction,
// no zone), read in the local zone; how the controller's database records
// keep their set-up times.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/common/time.h"

namespace ombrix::servercommon {

class LocalTime {
 public:
  DateTime time;  // the zero date-time by default

  // `"` + String() + `"`, also for the zero date-time.
  std::string MarshalJSON() const;
  // Two bytes (the empty JSON string) leave the value unchanged; otherwise
  // the input must be `"` + the text form + `"`, read in the local zone. On
  // failure the value becomes the zero date-time and the error is returned.
  std::optional<std::string> UnmarshalJSON(std::string_view data);
  // The text form in the value's own zone.
  std::string String() const;
  // What goes into the database: nothing for the zero text, else the text.
  std::optional<std::string> Value() const;
  // Takes a date-time read from the database. Only one without a fraction
  // in the fixed zone "+0800 CST" is kept (as the same wall clock in the
  // local zone); any other becomes the zero date-time.
  void Scan(const DateTime& fromDB);
};

// True when there is no value or its text form is the zero one.
bool IsNull(const LocalTime* t);

// The "server_common" logger of this package, made at start.
void Init();

}  // namespace ombrix::servercommon
