// TextWriter: line-protocol text straight into a caller's fixed buffer.
//
// Every piece is copied only as far as the buffer reaches; the position
// never passes the end, so a short buffer gives the text cut at its end.
// Nothing here allocates.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "server/libs/stats/line_escape.h"

namespace ombrix::flow_metrics {

class TextWriter {
 public:
  explicit TextWriter(std::span<char> out) : p_(out.data()), n_(out.size()) {}

  void Put(std::string_view s) {
    size_t k = s.size() < n_ - off_ ? s.size() : n_ - off_;
    std::memcpy(p_ + off_, s.data(), k);
    off_ += k;
  }
  void Put(char c) {
    if (off_ < n_) p_[off_++] = c;
  }
  void PutU64(uint64_t v) {
    char tmp[20];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    Put(std::string_view(tmp, static_cast<size_t>(r.ptr - tmp)));
  }
  void PutI64(int64_t v) {
    char tmp[20];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    Put(std::string_view(tmp, static_cast<size_t>(r.ptr - tmp)));
  }
  // A line-protocol integer field value: the number and "i". The peer's
  // integers are signed 64-bit and it refuses the whole point for a larger
  // one, so counters from 2^63 up are written saturated.
  void PutIntegerField(uint64_t v) {
    PutU64(v < uint64_t{INT64_MAX} ? v : uint64_t{INT64_MAX});
    Put('i');
  }
  // A tag key or value, escaped by the line-protocol rule that every writer
  // of the system shares.
  void PutEscaped(std::string_view s) {
    stats::EscapeLine(s, stats::LineName::key_or_value, [this](std::string_view piece) { Put(piece); });
  }

  size_t Len() const { return off_; }
  // The byte before the position, or 0 at the start.
  char Last() const { return off_ > 0 ? p_[off_ - 1] : '\0'; }
  void Unput() {
    if (off_ > 0) --off_;
  }
  // The rest of the buffer, for writers that report their own length.
  std::span<char> Rest() const { return {p_ + off_, n_ - off_}; }
  void Advance(size_t k) { off_ += k < n_ - off_ ? k : n_ - off_; }

 private:
  char* p_;
  size_t n_;
  size_t off_ = 0;
};

// The text forms of the addresses and numbers the tags write. Each writes
// into the writer; the address forms need no allocation.
void PutIPv4(TextWriter& w, uint32_t ip);
// "<nil>" for no bytes, dotted decimal for an IPv4-mapped address, else the
// RFC 5952 form; bytes other than 16 (or 4, written as IPv4) give "?".
void PutIPv6(TextWriter& w, std::span<const uint8_t> ip);
void PutMAC(TextWriter& w, uint64_t mac);

}  // namespace ombrix::flow_metrics
