/*
 * Formats addresses as text through a TextWriter: IPv4 as dotted decimal, IPv6 as hexadecimal
 * groups with the longest zero run folded to "::", and a MAC as six colon-separated hex byte
 * pairs. Each piece is built in a small stack buffer and handed to Put, so the writer's own limit
 * decides what fits.
 */
#include "server/libs/flow-metrics/text_writer.h"

namespace ombrix::flow_metrics {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void putByte(TextWriter& w, uint8_t b) {
  char tmp[3];
  size_t n = 0;
  // Decimal with no leading zeros: 7 gives "7", 205 gives "205"; the middle 0 is still written
  // because any byte from 100 up also passes the tens test.
  if (b >= 100) tmp[n++] = static_cast<char>('0' + b / 100);
  if (b >= 10) tmp[n++] = static_cast<char>('0' + b / 10 % 10);
  tmp[n++] = static_cast<char>('0' + b % 10);
  w.Put(std::string_view(tmp, n));
}

void putDotted(TextWriter& w, const uint8_t* b) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) w.Put('.');
    putByte(w, b[i]);
  }
}

}  // namespace

void PutIPv4(TextWriter& w, uint32_t ip) {
  // Most significant byte first, so 0xc0a80001 prints as 192.168.0.1.
  const uint8_t b[4] = {static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16),
                        static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip)};
  putDotted(w, b);
}

void PutIPv6(TextWriter& w, std::span<const uint8_t> ip) {
  if (ip.empty()) {
    w.Put("<nil>");
    return;
  }
  if (ip.size() == 4) {
    putDotted(w, ip.data());
    return;
  }
  if (ip.size() != 16) {
    w.Put('?');
    return;
  }
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.data(), kMapped, 12) == 0) {
    putDotted(w, ip.data() + 12);
    return;
  }
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(ip[2 * i] << 8 | ip[2 * i + 1]);
  // The longest run of two or more zero groups, the first one on a tie.
  int best = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) {
      best = i;
      bestLen = j - i;
    }
    i = j;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      w.Put("::");
      i += bestLen - 1;
      continue;
    }
    // No colon right after the run, since "::" already ends in one: 2001:db8:0:0:0:0:0:1 gives
    // best 2, length 5, and prints 2001:db8::1.
    if (i > 0 && i != best + bestLen) w.Put(':');
    char tmp[4];
    size_t n = 0;
    bool lead = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = g[i] >> shift & 15;
      // Leading zero digits are dropped but the last one is always kept, so a zero group prints as
      // 0.
      if (lead && d == 0 && shift > 0) continue;
      lead = false;
      tmp[n++] = kHex[d];
    }
    w.Put(std::string_view(tmp, n));
  }
}

void PutMAC(TextWriter& w, uint64_t mac) {
  char tmp[17];
  for (int i = 0; i < 6; ++i) {
    // Only the low 48 bits show, highest byte first, always as 17 characters.
    uint8_t b = static_cast<uint8_t>(mac >> (40 - 8 * i));
    tmp[3 * i] = kHex[b >> 4];
    tmp[3 * i + 1] = kHex[b & 15];
    if (i < 5) tmp[3 * i + 2] = ':';
  }
  w.Put(std::string_view(tmp, sizeof tmp));
}

}  // namespace ombrix::flow_metrics
