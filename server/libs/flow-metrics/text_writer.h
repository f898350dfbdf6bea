// TextWriter: line-protocol text straight into a caller's fixed buffer.
//
// Every piece is copied only as far as the buffer reaches; the position
// never passes the end. A short buffer gives the text cut at its end, or,
// for tag sets (Cut::inValues), cut where the text still reads as tags: in
// a value, after a byte that is not a backslash, or at the end of the last
// whole pair, never inside a key or just after its '='.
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
  enum class Cut { anywhere, inValues };
  explicit TextWriter(std::span<char> out, Cut cut = Cut::anywhere) : p_(out.data()), n_(out.size()), cut_(cut) {}

  void Put(std::string_view s) {
    size_t k = s.size() < n_ - off_ ? s.size() : n_ - off_;
    std::memcpy(p_ + off_, s.data(), k);
    off_ += k;
    if (k < s.size()) full_ = true;
  }
  void Put(char c) {
    if (off_ < n_) {
      p_[off_++] = c;
    } else {
      full_ = true;
    }
  }
  // Around the bytes of a value: where a cut text may end.
  void BeginValue() { valueStart_ = off_; }
  void EndValue() {
    if (frozen_) return;
    if (!full_) {
      good_ = off_;
      return;
    }
    size_t p = off_;
    while (p > valueStart_ && p_[p - 1] == '\\') --p;
    if (p > valueStart_) good_ = p;
    frozen_ = true;
  }
  // A key and its fixed value.
  void PutPair(std::string_view key, std::string_view value) {
    Put(key);
    BeginValue();
    Put(value);
    EndValue();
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
    stats::EscapeLine(s, stats::LineName::tag, [this](std::string_view piece) { Put(piece); });
  }

  size_t Len() const { return cut_ == Cut::inValues && full_ ? good_ : off_; }
  // The bytes written from `from` on, and taking them back while the text
  // is whole.
  std::string_view Since(size_t from) const { return {p_ + from, off_ - from}; }
  bool Full() const { return full_; }
  void TakeBack(size_t to) {
    if (!full_ && to <= off_) off_ = good_ = to;
  }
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
  Cut cut_;
  size_t off_ = 0;
  bool full_ = false;    // a piece did not fit
  bool frozen_ = false;  // the cut is chosen
  size_t valueStart_ = 0;
  size_t good_ = 0;  // the longest text that reads as whole tags so far
};

// The text forms of the addresses and numbers the tags write. Each writes
// into the writer; the address forms need no allocation.
void PutIPv4(TextWriter& w, uint32_t ip);
// "<nil>" for no bytes, dotted decimal for an IPv4-mapped address, else the
// RFC 5952 form; bytes other than 16 (or 4, written as IPv4) give "?".
void PutIPv6(TextWriter& w, std::span<const uint8_t> ip);
void PutMAC(TextWriter& w, uint64_t mac);

}  // namespace ombrix::flow_metrics
