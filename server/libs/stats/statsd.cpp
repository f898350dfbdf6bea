/*
 * Counters become statsd lines with tags, cleaned of separator characters and gathered into one
 * text buffer under a mutex. Count sends that buffer early when the next line would overflow the
 * datagram limit. A background thread sends it after each timed wait. New dials and probes the
 * socket before any thread exists. The destructor flushes under the lock, wakes the thread and
 * joins it before closing the socket.
 */
#include "server/libs/stats/statsd.h"

#include <unistd.h>

#include <charconv>
#include <span>

#include "server/libs/stats/udp.h"

namespace ombrix::stats {

namespace {

// Separators become '_', and ':' becomes '-' only in tag values: "a:b c" gives "a_b_c" as a name
// and "a-b_c" as a tag value.
void appendClean(std::string& out, std::string_view s, bool tagValue) {
  for (char c : s) {
    if (c == ',' || c == '=' || c == '|' || c == ' ' || c == '\n' || c == '\r' || (c == ':' && !tagValue)) {
      c = '_';
    } else if (c == ':') {
      c = '-';
    }
    out += c;
  }
}

}  // namespace

std::expected<std::unique_ptr<StatsdClient>, std::string> StatsdClient::New(const std::string& addr,
                                                                            StatsdOptions options) {
  auto fd = DialUDP(addr, options.sendTimeout);
  if (!fd) return std::unexpected(fd.error());
  // If either probe fails, the socket is closed and its error returned, so no client or thread is
  // left behind.
  for (int i = 0; i < 2; ++i) {
    if (auto r = SendDatagram(*fd, {}); !r) {
      close(*fd);
      return std::unexpected(r.error());
    }
  }
  return std::unique_ptr<StatsdClient>(new StatsdClient(*fd, options));
}

StatsdClient::StatsdClient(int fd, StatsdOptions options) : fd_(fd), options_(options) {
  timer_ = std::thread([this] { loop(); });
}

StatsdClient::~StatsdClient() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    flushLocked();
  }
  cv_.notify_all();
  timer_.join();
  close(fd_);
}

void StatsdClient::loop() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    cv_.wait_for(lock, options_.flushPeriod);
    flushLocked();
  }
}

void StatsdClient::flushLocked() {
  if (buffer_.empty()) return;
  // A failed send loses its lines, as UDP would.
  (void)SendDatagram(fd_, std::span(reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size()));
  buffer_.clear();
}

void StatsdClient::Flush() {
  std::lock_guard lock(mu_);
  flushLocked();
}

void StatsdClient::Count(std::string_view prefix, std::string_view name, const StatsdTags& tags,
                         const FieldValue& value) {
  std::string line;
  appendClean(line, prefix, false);
  appendClean(line, name, false);
  for (const auto& [k, v] : tags) {
    line += ',';
    appendClean(line, k, false);
    line += '=';
    appendClean(line, v, true);
  }
  line += ':';
  if (auto* i = std::get_if<int64_t>(&value)) {
    line += std::to_string(*i);
  } else if (auto* d = std::get_if<double>(&value)) {
    // Fixed notation writes every integer digit, so 1e300 alone takes 301 characters; the buffer
    // leaves room for such values.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
    line.append(buf, r.ptr);
  }
  line += "|c";
  std::lock_guard lock(mu_);
  // The 1 is the line feed. With a 1440 limit, 1430 buffered and a 10-byte line, 1441 exceeds it,
  // so the buffer leaves first. A single line above the limit is still buffered and sent alone.
  if (!buffer_.empty() && buffer_.size() + 1 + line.size() > options_.maxDatagram) flushLocked();
  if (!buffer_.empty()) buffer_ += '\n';
  buffer_ += line;
}

}  // namespace ombrix::stats
