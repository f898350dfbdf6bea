/*
 * Holds the out-of-line wire routines: the slow varint path, measuring one field so it can be
 * skipped, counting keys to size a list, and storing unknown fields. KeepUnknown measures with
 * SkipField and then checks the length against the input, because SkipField does not bound
 * fixed-size or length-delimited payloads by n.
 */
#include "message/runtime/wire.h"

#include <fmt/format.h>

namespace ombrix::proto {

WireStatus ReadVarintSlow(const uint8_t* d, size_t n, size_t& i, uint64_t& v) {
  v = 0;
  for (unsigned shift = 0;; shift += 7) {
    // Ten bytes use shifts 0 to 63; an eleventh byte would need shift 70, so a varint still going
    // after ten bytes is an overflow. At shift 63 only the lowest bit of the tenth byte is kept.
    if (shift >= 64) return WireStatus::overflow;
    if (i >= n) return WireStatus::eof;
    const uint8_t b = d[i++];
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) return WireStatus::ok;
  }
}

Expected<uint64_t, Error> SkipField(const uint8_t* d, size_t n, const PackageErrors& e) {
  size_t i = 0;
  // Counts open groups; the field is done when depth is back at zero after a whole field, so a
  // start-group key keeps the loop going until its matching end.
  uint64_t depth = 0;
  while (i < n) {
    uint64_t key;
    if (auto s = ReadVarint(d, n, i, key); s != WireStatus::ok) return unexpected(StatusError(s, e));
    const unsigned wire = static_cast<unsigned>(key & 7);
    switch (wire) {
      case 0: {
        uint64_t v;
        if (auto s = ReadVarint(d, n, i, v); s != WireStatus::ok) return unexpected(StatusError(s, e));
        break;
      }
      case 1:
        // Not checked against n: at depth zero the loop returns i right away, even past n, and the
        // caller compares it.
        i += 8;
        break;
      case 2: {
        uint64_t len;
        if (auto s = ReadVarint(d, n, i, len); s != WireStatus::ok) return unexpected(StatusError(s, e));
        // A length that is negative, or an end past the signed 64-bit range.
        if (len > kMaxSigned64 - i) return unexpected(e.invalid_length);
        i += static_cast<size_t>(len);
        break;
      }
      case 3:
        ++depth;
        break;
      case 4:
        // An end-group key with no open group, including a field that is nothing but an end-group
        // key.
        if (depth == 0) return unexpected(e.unexpected_end_of_group);
        --depth;
        break;
      case 5:
        i += 4;
        break;
      default:
        return unexpected(Error(fmt::format("proto: illegal wireType {}", wire)));
    }
    // For 0b 08 01 0c (start group 1, varint field 1 = 1, end group 1), depth goes 1, 1, 0, so
    // this returns 4.
    if (depth == 0) return static_cast<uint64_t>(i);
  }
  // The input ran out inside a group, or n was zero.
  return unexpected(ErrUnexpectedEOF());
}

size_t CountKey(const uint8_t* d, size_t n, size_t i, uint64_t key) {
  size_t count = 0;
  while (i < n) {
    uint64_t k, v;
    if (ReadVarint(d, n, i, k) != WireStatus::ok) break;
    // The whole key is compared, so the same field number with another wire type is not counted.
    if (k == key) ++count;
    switch (k & 7) {
      case 0:
        if (ReadVarint(d, n, i, v) != WireStatus::ok) return count;
        break;
      case 1:
        if (n - i < 8) return count;
        i += 8;
        break;
      case 5:
        if (n - i < 4) return count;
        i += 4;
        break;
      case 2: {
        size_t end;
        if (ReadLength(d, n, i, end) != WireStatus::ok) return count;
        i = end;
        break;
      }
      default:
        return count;
    }
  }
  return count;
}

Expected<void, Error> KeepUnknown(const uint8_t* d, size_t n, size_t start, size_t& i,
                                  UnknownFields& unknown, const PackageErrors& e) {
  // SkipField sees the slice from start, so the length it returns counts from start, key included.
  auto len = SkipField(d + start, n - start, e);
  if (!len) return unexpected(len.error());
  if (*len > kMaxSigned64 - start) return unexpected(e.invalid_length);
  // This is the bounds check SkipField leaves out, e.g. a fixed64 field with only three bytes left
  // fails here.
  if (*len > n - start) return unexpected(ErrUnexpectedEOF());
  unknown.append(reinterpret_cast<const char*>(d + start), static_cast<size_t>(*len));
  i = start + static_cast<size_t>(*len);
  return {};
}

}  // namespace ombrix::proto
