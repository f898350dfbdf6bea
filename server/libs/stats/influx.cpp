#include "server/libs/stats/influx.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

#include "server/libs/stats/line_escape.h"
#include "server/libs/stats/udp.h"

namespace ombrix::stats {

namespace {

void appendEscaped(std::string& out, std::string_view s, LineName where) {
  EscapeLine(s, where, [&out](std::string_view piece) { out += piece; });
}

void appendDouble(std::string& out, double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendValue(std::string& out, const FieldValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) {
    out += std::to_string(*i);
    out += 'i';
  } else if (auto* d = std::get_if<double>(&v)) {
    appendDouble(out, *d);
  } else if (auto* b = std::get_if<bool>(&v)) {
    out += *b ? "true" : "false";
  } else {
    out += '"';
    for (char c : std::get<std::string>(v)) {
      if (c == '\n') c = ' ';  // a point is one line
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
}

void appendLine(std::string& out, const Point& p, std::span<const std::pair<std::string, FieldValue>> fields) {
  appendEscaped(out, p.Name, LineName::measurement);
  // Where each tag key stands in `out`: the server refuses a point with two
  // tags of one key, or with a tag key "time", so a key escaped like an
  // earlier one, and that key, are left out.
  std::vector<std::pair<size_t, size_t>> keys;
  for (const auto& [k, v] : p.Tags) {
    if (k.empty() || v.empty()) continue;  // the protocol has no empty tag
    const size_t pairStart = out.size();
    out += ',';
    appendEscaped(out, k, LineName::tag);
    const std::string_view key = std::string_view(out).substr(pairStart + 1);
    auto same = [&](std::pair<size_t, size_t> at) { return std::string_view(out).substr(at.first, at.second) == key; };
    if (key == kRefusedTagKey || std::any_of(keys.begin(), keys.end(), same)) {
      out.resize(pairStart);
      continue;
    }
    keys.emplace_back(pairStart + 1, key.size());
    out += '=';
    appendEscaped(out, v, LineName::tag);
  }
  char sep = ' ';
  for (const auto& [k, v] : fields) {
    out += sep;
    sep = ',';
    appendEscaped(out, k, LineName::field_key);
    out += '=';
    appendValue(out, v);
  }
  out += ' ';
  // Whole seconds, rounded half away from zero, written in nanoseconds.
  constexpr int64_t second = 1000000000;
  int64_t s = p.UnixNanos / second, rest = p.UnixNanos % second;
  if (rest >= second / 2) ++s;
  if (rest <= -second / 2) --s;
  out += std::to_string(s * second);
  out += '\n';
}

}  // namespace

std::expected<Point, std::string> NewPoint(std::string name, const std::map<std::string, std::string>& tags,
                                           const std::map<std::string, FieldValue>& fields, int64_t unixNanos) {
  if (name.empty()) return std::unexpected("missing measurement");
  if (fields.empty()) return std::unexpected("point without fields is unsupported");
  Point p;
  p.Name = std::move(name);
  p.UnixNanos = unixNanos;
  p.Tags.assign(tags.begin(), tags.end());
  for (const auto& [k, v] : fields) {
    if (k.empty()) return std::unexpected("all fields must have non-empty names");
    if (auto* d = std::get_if<double>(&v); d && std::isnan(*d)) {
      return std::unexpected("NaN is an unsupported value for field " + k);
    } else if (d && std::isinf(*d)) {
      return std::unexpected("+/-Inf is an unsupported value for field " + k);
    }
    p.Fields.emplace_back(k, v);
  }
  return p;
}

void AppendLine(std::string& out, const Point& p) { appendLine(out, p, p.Fields); }

LineWriter::~LineWriter() {
  if (fd_ >= 0) close(fd_);
}

std::expected<std::vector<LeftOut>, std::string> LineWriter::Write(const std::vector<Point>& points) {
  std::vector<LeftOut> leftOut;
  // Only a lone line may be longer than the payload, up to what one
  // datagram holds.
  const size_t payload = std::min(payloadSize_, kMaxLine);
  datagram_.clear();
  auto flush = [&]() -> std::expected<void, std::string> {
    if (datagram_.empty()) return {};
    // The last line feed only separates: a line of kMaxLine bytes goes
    // without it.
    if (datagram_.size() > kMaxLine) datagram_.pop_back();
    auto r = SendDatagram(fd_, std::span(reinterpret_cast<const uint8_t*>(datagram_.data()), datagram_.size()));
    datagram_.clear();
    return r;
  };
  size_t longest = 0;  // of the current point's lines left out
  // One line and its line feed, unless no datagram holds the line.
  auto send = [&](const std::string& l) -> std::expected<void, std::string> {
    if (l.size() - 1 > kMaxLine) {
      longest = std::max(longest, l.size() - 1);
      return {};
    }
    if (datagram_.size() + l.size() > payload) {
      if (auto r = flush(); !r) return r;
    }
    datagram_ += l;
    return {};
  };
  std::string line;
  for (const Point& p : points) {
    longest = 0;
    line.clear();
    AppendLine(line, p);
    if (line.size() <= payload || p.Fields.size() < 2) {
      if (auto r = send(line); !r) return std::unexpected(r.error());
    } else {
      // Longer than the payload: as many fields per line as fit.
      std::span<const std::pair<std::string, FieldValue>> rest = p.Fields;
      while (!rest.empty()) {
        size_t n = 1;
        line.clear();
        appendLine(line, p, rest.first(1));
        std::string longer;
        while (n < rest.size()) {
          longer.clear();
          appendLine(longer, p, rest.first(n + 1));
          if (longer.size() > payload) break;
          line.swap(longer);
          ++n;
        }
        if (auto r = send(line); !r) return std::unexpected(r.error());
        rest = rest.subspan(n);
      }
    }
    if (longest > 0) leftOut.push_back({p.Name, longest});
  }
  if (auto r = flush(); !r) return std::unexpected(r.error());
  return leftOut;
}

std::expected<std::unique_ptr<LineWriter>, std::string> NewLineWriter(const std::string& addr, size_t payloadSize) {
  auto fd = DialUDP(addr);
  if (!fd) return std::unexpected(fd.error());
  return std::make_unique<LineWriter>(*fd, payloadSize);
}

}  // namespace ombrix::stats
