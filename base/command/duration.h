// Durations in the command line's syntax: a sequence of decimal numbers, each
// with an optional fraction and a unit ("ns", "us", "µs", "ms", "s", "m",
// "h"), with an optional leading sign: "90s", "1h30m", "-5m", "1.5h", "0".
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace ombrix::command {

// Parses `text`. The error reads `time: invalid duration "<text>"` (or
// `time: missing unit in duration "<text>"`, `time: unknown unit "<u>" in
// duration "<text>"`).
std::expected<std::chrono::nanoseconds, std::string> ParseDuration(std::string_view text);

// The shortest text that parses back to `d`: "30s", "1h30m0s", "1.5s", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace ombrix::command
