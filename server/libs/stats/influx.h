// Line-protocol points and their UDP writer, for the statistics reporter.
//
// Interface
//   FieldValue   an integer, a double, a boolean or a text.
//   Point        a measurement with sorted tags and fields and a time in
//                whole seconds; NewPoint checks it.
//   AppendLine   one point as one line of line protocol (time in ns).
//   LineWriter   sends points over UDP in datagrams of at most the payload;
//                lines no datagram holds are left out (LeftOut).
//
// Outside text never breaks a line: names, tag keys and values and field
// keys are escaped by EscapeLine (line_escape.h); in text values quote and
// backslash are escaped and a line feed becomes a blank. Tags with an empty
// key or value, a key that reads as an earlier one, or the key "time" are
// left out: the server would refuse the point.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ombrix::stats {

// ---- interface -------------------------------------------------------------

using FieldValue = std::variant<int64_t, double, bool, std::string>;

struct Point {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Tags;  // sorted by key
  std::vector<std::pair<std::string, FieldValue>> Fields;  // sorted by key
  int64_t UnixNanos = 0;  // the time; lines carry it rounded to whole seconds
};

// The point, or why the line protocol refuses it: no measurement name, no
// fields, a field with an empty name, a double that is not finite.
std::expected<Point, std::string> NewPoint(std::string name, const std::map<std::string, std::string>& tags,
                                           const std::map<std::string, FieldValue>& fields, int64_t unixNanos);

// Appends the point's line and its line feed.
void AppendLine(std::string& out, const Point& p);

// The longest line (without its line feed) that one UDP datagram holds:
// 65,535 bytes less the IPv4 and UDP headers.
inline constexpr size_t kMaxLine = 65507;

// A point with a line longer than kMaxLine, left out of a write: its
// measurement and the length of that line without its line feed.
struct LeftOut {
  std::string Name;
  size_t Bytes = 0;
  bool operator==(const LeftOut&) const = default;
};

// A connected UDP writer. Not safe for concurrent use.
class LineWriter {
 public:
  LineWriter(int fd, size_t payloadSize) : fd_(fd), payloadSize_(payloadSize) {}
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Lines packed into datagrams of at most the payload size; a point whose
  // line is longer goes out as several points of fewer fields, and one
  // field still longer travels alone, in a datagram of up to kMaxLine
  // bytes (without its final line feed when that would not fit). Lines
  // longer than that are left out and reported, one entry per point; the
  // rest still go. The first send error stops the write: it is the
  // remote's.
  std::expected<std::vector<LeftOut>, std::string> Write(const std::vector<Point>& points);

 private:
  int fd_;
  size_t payloadSize_;
  std::string datagram_;
};

std::expected<std::unique_ptr<LineWriter>, std::string> NewLineWriter(const std::string& addr, size_t payloadSize);

}  // namespace ombrix::stats
