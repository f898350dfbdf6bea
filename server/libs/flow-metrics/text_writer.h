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
  // A tag key or value: ',', ' ' and '=' are escaped with a backslash, as
  // the line protocol reads them.
  void PutEscaped(std::string_view s) {
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c == ',' || c == ' ' || c == '=') {
        Put(s.substr(start, i - start));
        Put('\\');
        Put(c);
        start = i + 1;
      }
    }
    Put(s.substr(start));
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
