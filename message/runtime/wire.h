// Wire primitives used by every generated record: varint reading with the
// ten-byte limit, length checks without signed overflow, the skip routine
// for unknown fields, and the back-to-front writer.
//
// Positions are indexes into the input (never pointers past its end); every
// length is checked against the bytes that remain before it is used.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "message/runtime/error.h"
#include "message/runtime/expected.h"
#include "message/runtime/unknown.h"

namespace ombrix::proto {

enum class WireStatus : uint8_t { ok, eof, overflow, invalid_length };

inline constexpr uint64_t kMaxSigned64 = 0x7fffffffffffffffULL;

// The bytes after the first of a varint: out of line, since one-byte
// varints (keys and most values) are the rule.
WireStatus ReadVarintSlow(const uint8_t* d, size_t n, size_t& i, uint64_t& v);

// Reads one varint of at most ten bytes from d[i..n). Bits beyond bit 63 are
// dropped. On failure `v` holds the bits read so far and `i` is past them.
[[gnu::always_inline]] inline WireStatus ReadVarint(const uint8_t* d, size_t n, size_t& i, uint64_t& v) {
  if (i < n && d[i] < 0x80) {
    v = d[i++];
    return WireStatus::ok;
  }
  if (n - i >= 10) {
    // Ten bytes at hand: no end checks, the ten-byte limit alone.
    const uint8_t* p = d + i;
    uint64_t r = 0;
    for (unsigned k = 0; k < 10; ++k) {
      const uint64_t b = p[k];
      r |= (b & 0x7f) << (7 * k);
      if (b < 0x80) {
        i += k + 1;
        v = r;
        return WireStatus::ok;
      }
    }
    i += 10;
    v = r;
    return WireStatus::overflow;
  }
  return ReadVarintSlow(d, n, i, v);
}

// Reads a length prefix and checks it: a length that is negative as a signed
// 64-bit number, or whose end would pass the largest signed 64-bit number, is
// an invalid length; an end beyond the input is eof. On success the payload is
// d[i..end).
[[gnu::always_inline]] inline WireStatus ReadLength(const uint8_t* d, size_t n, size_t& i, size_t& end) {
  uint64_t len;
  if (auto s = ReadVarint(d, n, i, len); s != WireStatus::ok) return s;
  if (len > kMaxSigned64 - i) return WireStatus::invalid_length;
  if (len > n - i) return WireStatus::eof;
  end = i + static_cast<size_t>(len);
  return WireStatus::ok;
}

inline WireStatus ReadFixed32(const uint8_t* d, size_t n, size_t& i, uint32_t& v) {
  if (n - i < 4) return WireStatus::eof;
  v = static_cast<uint32_t>(d[i]) | static_cast<uint32_t>(d[i + 1]) << 8 |
      static_cast<uint32_t>(d[i + 2]) << 16 | static_cast<uint32_t>(d[i + 3]) << 24;
  i += 4;
  return WireStatus::ok;
}

inline WireStatus ReadFixed64(const uint8_t* d, size_t n, size_t& i, uint64_t& v) {
  if (n - i < 8) return WireStatus::eof;
  v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | d[i + k];
  i += 8;
  return WireStatus::ok;
}

// The error value of a failed read, in the package's own error values.
inline const Error& StatusError(WireStatus s, const PackageErrors& e) {
  switch (s) {
    case WireStatus::overflow:
      return e.int_overflow;
    case WireStatus::invalid_length:
      return e.invalid_length;
    default:
      return ErrUnexpectedEOF();
  }
}

// Measures one field that starts at its key at d[0..n): the length of the
// whole field, key included, groups with everything in them (depth counted,
// no recursion). Fixed-size and length-delimited payloads are not checked
// against n: the caller compares the length with what is left.
Expected<uint64_t, Error> SkipField(const uint8_t* d, size_t n, const PackageErrors& e);

// Appends the field occurrence at d[start..) to `unknown` after measuring it
// with SkipField; moves `i` past it.
Expected<void, Error> KeepUnknown(const uint8_t* d, size_t n, size_t start, size_t& i,
                                  UnknownFields& unknown, const PackageErrors& e);

// Number of fields with exactly this key in d[i..n), the one at i included,
// looking at keys only (payloads are jumped over). Stops quietly at the first
// malformed field: the count only sizes a list before it is filled.
size_t CountKey(const uint8_t* d, size_t n, size_t i, uint64_t key);

inline constexpr uint32_t ZigZag32(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}
inline constexpr uint64_t ZigZag64(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline constexpr int32_t UnZigZag32(uint32_t v) {
  return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1)));
}
inline constexpr int64_t UnZigZag64(uint64_t v) {
  return static_cast<int64_t>((v >> 1) ^ (0ull - (v & 1)));
}

// Length of the varint of v: from the position h of its highest bit, the
// h + 1 bits taking ceil((h + 1) / 7) bytes, computed as (9h + 73) / 64 in
// 32 bits to spare a division and a sign extension.
inline constexpr size_t VarintSize(uint64_t v) {
  const uint32_t h = static_cast<uint32_t>(std::countl_zero(v | 1)) ^ 63;
  return (h * 9 + 73) >> 6;
}
// A varint field: its key of `key_bytes` bytes and the value, in one sum.
inline constexpr size_t KeyedVarintSize(uint32_t key_bytes, uint64_t v) {
  const uint32_t h = static_cast<uint32_t>(std::countl_zero(v | 1)) ^ 63;
  return (h * 9 + 73 + 64 * key_bytes) >> 6;
}
// A signed 32-bit value goes out sign-extended to 64 bits.
inline constexpr size_t VarintSizeSigned(int64_t v) { return VarintSize(static_cast<uint64_t>(v)); }
inline constexpr size_t LengthDelimitedSize(size_t n) { return VarintSize(n) + n; }

// The low 56 bits of v as eight 7-bit groups, one per byte (lowest first),
// continuation bits not yet set.
[[gnu::always_inline]] inline uint64_t SpreadVarintGroups(uint64_t v) {
  uint64_t x = v & 0x00ffffffffffffffULL;
  x = (x & 0x000000000fffffffULL) | ((x << 4) & 0x0fffffff00000000ULL);
  x = (x & 0x00003fff00003fffULL) | ((x << 2) & 0x3fff00003fff0000ULL);
  x = (x & 0x007f007f007f007fULL) | ((x << 1) & 0x7f007f007f007f00ULL);
  return x;
}

template <class T>
[[gnu::always_inline]] inline void StoreLE(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// A varint of three bytes or more, written so that it ends at p: its groups
// are spread into one word and stored by two overlapping stores, none of
// them outside the varint's own bytes.
[[gnu::always_inline]] inline uint8_t* PutLongVarintBack(uint8_t* p, uint64_t v) {
  const size_t n = VarintSize(v);
  uint8_t* const q = p - n;
  if constexpr (std::endian::native != std::endian::little) {
    uint8_t* r = q;
    for (; v >= 0x80; v >>= 7) *r++ = static_cast<uint8_t>(v) | 0x80;
    *r = static_cast<uint8_t>(v);
    return q;
  }
  uint64_t x = SpreadVarintGroups(v);
  if (n <= 8) {
    x |= 0x0080808080808080ULL >> (64 - 8 * n);  // every byte but the last
    if (n >= 4) {
      StoreLE(q, static_cast<uint32_t>(x));
      StoreLE(p - 4, static_cast<uint32_t>(x >> (8 * (n - 4))));
    } else {
      StoreLE(q, static_cast<uint16_t>(x));
      p[-1] = static_cast<uint8_t>(x >> 16);
    }
    return q;
  }
  StoreLE(q, x | 0x8080808080808080ULL);
  if (n == 9) {
    p[-1] = static_cast<uint8_t>(v >> 56);
  } else {
    p[-2] = static_cast<uint8_t>(v >> 56) | 0x80;
    p[-1] = static_cast<uint8_t>(v >> 63);
  }
  return q;
}

// Back-to-front writers: each writes just in front of p and returns the new
// position (the first byte written).
[[gnu::always_inline]] inline uint8_t* PutVarintBack(uint8_t* p, uint64_t v) {
  if (v < 0x80) {
    *--p = static_cast<uint8_t>(v);
    return p;
  }
  if (v < 0x4000) {
    p -= 2;
    p[0] = static_cast<uint8_t>(v) | 0x80;
    p[1] = static_cast<uint8_t>(v >> 7);
    return p;
  }
  return PutLongVarintBack(p, v);
}

[[gnu::always_inline]] inline uint8_t* PutBytesBack(uint8_t* p, std::string_view s) {
  p -= s.size();
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  return p;
}

[[gnu::always_inline]] inline uint8_t* PutFixed32Back(uint8_t* p, uint32_t v) {
  p -= 4;
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
  return p;
}

[[gnu::always_inline]] inline uint8_t* PutFixed64Back(uint8_t* p, uint64_t v) {
  p -= 8;
  for (int k = 0; k < 8; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
  return p;
}

inline uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }
inline uint64_t DoubleBits(double f) { return std::bit_cast<uint64_t>(f); }

// Number of bytes below 0x80 in d[i..end): the element count of a packed
// varint run, used to reserve room before reading it.
inline size_t CountVarintEnds(const uint8_t* d, size_t i, size_t end) {
  size_t c = 0;
  for (; i < end; ++i) c += d[i] < 0x80;
  return c;
}

// Reserves room for `count` elements before a list is filled, but never
// more than the `remaining` bytes of input can hold at `min_bytes` each.
template <class List>
inline void ReserveBounded(List& list, size_t count, size_t remaining, size_t min_bytes) {
  if (const size_t bound = remaining / min_bytes; count > bound) count = bound;
  if (count) list.reserve(count);
}

}  // namespace ombrix::proto
