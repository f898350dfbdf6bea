// A statsd client of counters with tags in InfluxDB form
// ("prefix.name,tag=value:5|c"), buffering lines into datagrams.
//
// Lines are joined by line feeds; when a new line would take the buffered
// text over the datagram limit (1440 bytes), what is buffered leaves first
// as one datagram without its final line feed. A timer task sends what is
// buffered every flush period. Outside text never breaks a line: ',', '=',
// ':', '|', blanks and line breaks in the prefix, names and tag keys, and
// the same but ':' in tag values, become '_' (the reporter turns ':' in tag
// values into '-' before).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "server/libs/stats/influx.h"

namespace ombrix::stats {

// ---- interface -------------------------------------------------------------

struct StatsdOptions {
  size_t maxDatagram = 1440;
  std::chrono::milliseconds flushPeriod{100};
  std::chrono::milliseconds sendTimeout{5000};
};

using StatsdTags = std::vector<std::pair<std::string, std::string>>;

class StatsdClient {
 public:
  // Opens the socket, sends two empty datagrams to test it and starts the
  // flush task; the error's text when any of it fails.
  static std::expected<std::unique_ptr<StatsdClient>, std::string> New(const std::string& addr,
                                                                       StatsdOptions options = {});
  ~StatsdClient();
  StatsdClient(const StatsdClient&) = delete;
  StatsdClient& operator=(const StatsdClient&) = delete;

  // Buffers the counter line prefix + name + tags + ":" + value + "|c".
  // Integers in decimal, doubles in the shortest plain decimal that reads
  // back exactly, booleans and texts as nothing.
  void Count(std::string_view prefix, std::string_view name, const StatsdTags& tags, const FieldValue& value);
  // Sends what is buffered now.
  void Flush();

 private:
  StatsdClient(int fd, StatsdOptions options);
  void flushLocked();
  void loop();

  int fd_;
  StatsdOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::string buffer_;
  std::thread timer_;
};

}  // namespace ombrix::stats
