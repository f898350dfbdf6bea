/*
 * Holds the out-of-line parts of SimpleEncoder and SimpleDecoder. The encoder appends to buf_
 * through grow, which advances len_ and enlarges the storage when it is short. WritePB reserves
 * room, marshals the message in place and then fills in its 4-byte length. The decoder reads a
 * borrowed span and moves offset_ through advance or explicit length checks. When bytes run short
 * it counts err_ and returns zero, so callers check Failed after a whole record. Varint decoding
 * takes an unchecked fast path when ten bytes remain, and a bounded byte-by-byte path near the
 * end.
 */
#include "server/libs/codec/codec.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <limits>

#include "server/libs/utils/utils.h"

namespace ombrix::codec {
namespace {

// The last byte is shifted in first, so {0x34,0x12} with width 2 gives 0x1234.
uint64_t loadLE(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// Formats bytes for error messages; for example, {1,2} becomes "[1 2]".
std::string decimalList(std::span<const uint8_t> b) {
  std::string s = "[";
  for (size_t i = 0; i < b.size(); i++) {
    if (i > 0) s += ' ';
    s += std::to_string(b[i]);
  }
  return s + "]";
}

}  // namespace

// ---- encoder ----

void SimpleEncoder::Init(std::vector<uint8_t> buf) {
  buf_ = std::move(buf);
  // Existing content counts as written, so new writes go after it.
  len_ = buf_.size();
  pool::ReferenceCount::Reset();
}

void SimpleEncoder::reserveMore(size_t n) {
  size_t want = len_ + n;
  size_t doubled = buf_.size() * 2;
  // Doubles the storage, or takes exactly what is needed if that is more, with 64 bytes as the
  // floor. For example, size 0 and n 3 give 64. Size and len 100 with n 300 give 400.
  buf_.resize(doubled > want ? doubled : (want < 64 ? 64 : want));
}

// Handles values of 2^56 and up. These take 9 or 10 bytes and would not fit the eight-byte store
// in WriteVarintU64.
void SimpleEncoder::writeVarintLong(uint64_t v) {
  uint8_t tmp[10];
  int n = 0;
  while (v >= 0x80) {
    tmp[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  tmp[n++] = static_cast<uint8_t>(v);
  append(tmp, n);
}

void SimpleEncoder::append(const void* p, size_t n) {
  // A zero-length input skips the copy, so the pointer of an empty view is never passed to memcpy.
  if (n != 0) std::memcpy(grow(n), p, n);
}

void SimpleEncoder::WriteBigEndianU16(uint16_t v) {
  uint8_t* p = grow(2);
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

void SimpleEncoder::WriteBigEndianU32(uint32_t v) {
  uint8_t* p = grow(4);
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

void SimpleEncoder::WriteIPv6(std::span<const uint8_t> ip) {
  if (ip.size() != 16) utils::Fatal("Invalid IPv6 Address: " + decimalList(ip));
  append(ip.data(), 16);
}

void SimpleEncoder::WriteString255(std::string_view s) {
  // Longer texts are cut to their first 255 bytes so the length fits one byte; a 300-byte text
  // writes 255 and then 255 bytes.
  size_t n = s.size() < 255 ? s.size() : 255;
  WriteU8(static_cast<uint8_t>(n));
  append(s.data(), n);
}

void SimpleEncoder::WriteRawString(std::string_view s) { append(s.data(), s.size()); }

void SimpleEncoder::WriteBytes(std::span<const uint8_t> b) {
  WriteU32(static_cast<uint32_t>(b.size()));
  append(b.data(), b.size());
}

void SimpleEncoder::WriteBytesWithVarintLen(std::span<const uint8_t> b) {
  WriteVarintU32(static_cast<uint32_t>(b.size()));
  append(b.data(), b.size());
}

void SimpleEncoder::WriteU16Slice(std::span<const uint16_t> v) {
  WriteU32(static_cast<uint32_t>(v.size()));
  for (uint16_t x : v) WriteU16(x);
}

void SimpleEncoder::WriteU32Slice(std::span<const uint32_t> v) {
  WriteU32(static_cast<uint32_t>(v.size()));
  for (uint32_t x : v) WriteU32(x);
}

void SimpleEncoder::WriteZigzagU32(int32_t v) {
  // Zigzag maps small magnitudes to small codes: 0→0, -1→1, 1→2, -2→3. For negative values v>>31
  // is all ones and flips the shifted bits.
  uint32_t z = (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
  WriteVarintU64(z);
}

void SimpleEncoder::WriteZigzagU64(int64_t v) {
  uint64_t z = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  WriteVarintU64(z);
}

void SimpleEncoder::WritePrefixU64(uint64_t v) {
  // bits is the value's width, with 0 counted as 1 bit. Up to 56 bits, k low zero bits and a 1
  // mark the length in the first byte. For example, 300 (9 bits) gives k = 1 and two bytes holding
  // (300<<2)|2 = 1202. Wider values write a zero byte and then eight raw bytes.
  int bits = 64 - std::countl_zero(v | 1);
  if (bits > 56) {
    WriteU8(0);
    appendLE(v, 8);
    return;
  }
  int k = (bits - 1) / 7;
  appendLE(((v << 1) | 1) << k, k + 1);
}

void SimpleEncoder::WritePB(PBCodec& message) {
  const size_t start = len_;
  int64_t size = message.Size();
  size_t want = size > 0 ? static_cast<size_t>(size) : 0;
  // 12 spare bytes beyond the announced size, zeroed as fresh storage is.
  std::memset(grow(want + 16), 0, want + 16);
  // room covers everything reserved after the length slot, so a message may write up to 12 bytes
  // beyond Size().
  const size_t room = len_ - start - 4;
  auto n = message.MarshalTo(std::span<uint8_t>(buf_.data() + start + 4, room));
  // A marshal error, or a count beyond room, stops the program before the length is written.
  if (!n || *n > room) {
    utils::Fatal(fmt::format("encode proto buf failed pb size {}, buffer size {}", message.Size(), len_));
  }
  const uint32_t len = static_cast<uint32_t>(*n);
  // The length goes in little-endian, as ReadPB expects.
  for (int i = 0; i < 4; i++) buf_[start + i] = static_cast<uint8_t>(len >> (8 * i));
  len_ = start + 4 + *n;
}

void SimpleEncoder::replaceAt(size_t offset, uint64_t v, int width) {
  // Written as a subtraction so that offset + width cannot overflow; anything outside the written
  // bytes is ignored.
  if (offset > len_ || len_ - offset < static_cast<size_t>(width)) return;
  for (int i = 0; i < width; i++) buf_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

pool::LockFreePool<SimpleEncoder>& SimpleEncoderPool() {
  // Never destroyed: records may come back during the process's exit.
  static auto* p = new pool::LockFreePool<SimpleEncoder>([] { return new SimpleEncoder; });
  return *p;
}

// ---- decoder ----

uint16_t SimpleDecoder::ReadBigEndianU16() {
  if (!advance(2)) {
    err_++;
    return 0;
  }
  const uint8_t* p = buf_.data() + offset_ - 2;
  // The first byte is the most significant: {0x12,0x34} gives 0x1234.
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t SimpleDecoder::ReadBigEndianU32() {
  if (!advance(4)) {
    err_++;
    return 0;
  }
  const uint8_t* p = buf_.data() + offset_ - 4;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void SimpleDecoder::ReadIPv4(std::span<uint8_t> dst) {
  if (dst.size() != 4) utils::Fatal(fmt::format("IPv4 buffer length invalid: {}", dst.size()));
  if (!advance(4)) {
    err_++;
    return;
  }
  std::memcpy(dst.data(), buf_.data() + offset_ - 4, 4);
}

void SimpleDecoder::ReadIPv6(std::span<uint8_t> dst) {
  if (dst.size() != 16) utils::Fatal(fmt::format("IPv6 buffer length invalid: {}", dst.size()));
  if (!advance(16)) {
    err_++;
    return;
  }
  std::memcpy(dst.data(), buf_.data() + offset_ - 16, 16);
}

std::string SimpleDecoder::ReadString255() { return std::string(ReadString255View()); }

// If the length read fails it yields 0. ReadBytesN(0) then fails too, because the offset is
// already past the end.
std::span<const uint8_t> SimpleDecoder::ReadBytes() { return ReadBytesN(ReadU32()); }

std::span<const uint8_t> SimpleDecoder::ReadBytesWithVarintLen() {
  return ReadBytesN(static_cast<uint32_t>(DecodeVarint()));
}

template <class T>
std::vector<T> SimpleDecoder::readSlice() {
  uint32_t count = ReadU32();
  // An empty list returns before any body check, so a count of 0 never counts a failure.
  if (count == 0) return {};
  // The whole body is checked before anything is allocated.
  const uint64_t bytes = uint64_t(count) * sizeof(T);
  if (!advance(bytes)) {
    err_++;
    return {};
  }
  const uint8_t* body = buf_.data() + (offset_ - static_cast<int64_t>(bytes));
  std::vector<T> out(count);
  for (uint32_t i = 0; i < count; i++) out[i] = static_cast<T>(loadLE(body + i * sizeof(T), sizeof(T)));
  return out;
}

std::vector<uint16_t> SimpleDecoder::ReadU16Slice() { return readSlice<uint16_t>(); }
std::vector<uint32_t> SimpleDecoder::ReadU32Slice() { return readSlice<uint32_t>(); }

uint64_t SimpleDecoder::decodeVarintShort() {
  // Fewer than ten bytes left (or none).
  if (offset_ >= static_cast<int64_t>(buf_.size())) {
    err_++;
    return 0;
  }
  const uint8_t b = buf_[static_cast<size_t>(offset_)];
  // A single byte below 0x80 is the whole value; longer values take the bounded path.
  if (b < 0x80) {
    offset_++;
    return b;
  }
  return decodeVarintSlow();
}

uint64_t SimpleDecoder::decodeVarintLong(uint64_t word) {
  // The first eight bytes all carry the high bit; ten bytes are present.
  const uint8_t* p = buf_.data() + offset_;
  uint64_t x = (word & 0x007F007F007F007Full) | ((word & 0x7F007F007F007F00ull) >> 1);
  x = (x & 0x00003FFF00003FFFull) | ((x & 0x3FFF00003FFF0000ull) >> 2);
  x = (x & 0x000000000FFFFFFFull) | ((x & 0x0FFFFFFF00000000ull) >> 4);
  // Eight full bytes give 56 bits; the ninth adds bits 56 to 62.
  uint64_t b = p[8];
  x |= (b & 0x7f) << 56;
  if (b < 0x80) {
    offset_ += 9;
    return x;
  }
  b = p[9];
  // A tenth byte with its high bit set is longer than any 64-bit value needs; offset_ stays where
  // it was.
  if (b >= 0x80) {
    err_++;
    return 0;
  }
  // Only the tenth byte's lowest bit fits: bit 63.
  x |= (b & 1) << 63;
  offset_ += 10;
  return x;
}

// Reads at most ten bytes, each checked against the end. offset_ moves only on success, so a
// failure leaves it at the varint's start.
uint64_t SimpleDecoder::decodeVarintSlow() {
  const int64_t len = static_cast<int64_t>(buf_.size());
  uint64_t x = 0;
  int64_t i = offset_;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (i >= len) {
      err_++;
      return x;
    }
    uint64_t b = buf_[static_cast<size_t>(i++)];
    x |= (b & 0x7f) << shift;
    if (b < 0x80) {
      offset_ = i;
      return x;
    }
  }
  // Ten bytes that all carry the high bit are too long.
  err_++;
  return x;
}

int32_t SimpleDecoder::ReadZigzagU32() {
  uint32_t x = static_cast<uint32_t>(DecodeVarint());
  // The low bit picks the sign: 3 gives 1 ^ all-ones = -2.
  return static_cast<int32_t>((x >> 1) ^ (0u - (x & 1)));
}

int64_t SimpleDecoder::ReadZigzagU64() {
  uint64_t x = DecodeVarint();
  return static_cast<int64_t>((x >> 1) ^ (0ull - (x & 1)));
}

uint64_t SimpleDecoder::ReadPrefixU64() {
  const int64_t len = static_cast<int64_t>(buf_.size());
  if (offset_ >= len) {
    err_++;
    return 0;
  }
  const uint8_t* p = buf_.data() + offset_;
  // The trailing zeros of the first byte give the extra byte count. OR-ing 0x100 makes a zero byte
  // count as 8, the nine-byte form.
  const int t = std::countr_zero(static_cast<unsigned>(p[0]) | 0x100u);
  const int64_t left = len - offset_;
  if (t == 8) {
    if (left < 9) {
      err_++;
      return 0;
    }
    offset_ += 9;
    return detail::Load8LE(p + 1);
  }
  const int n = t + 1;
  if (left < n) {
    err_++;
    return 0;
  }
  uint64_t raw;
  // With eight bytes available, one load is masked to n bytes; near the end, loadLE reads exactly
  // n.
  if (left >= 8) {
    raw = detail::Load8LE(p);
    if (n < 8) raw &= (uint64_t(1) << (8 * n)) - 1;
  } else {
    raw = loadLE(p, n);
  }
  offset_ += n;
  // Shifting off the n marker bits leaves the value; for example, 1202 >> 2 = 300.
  return raw >> n;
}

std::expected<void, std::string> SimpleDecoder::ReadPB(PBCodec& message) {
  const int64_t start = offset_;
  if (!advance(4)) {
    err_++;
    return std::unexpected(fmt::format("offset({}) out of buf len({})", offset_, buf_.size()));
  }
  // advance has already moved past the length, so it is read from start, little-endian as WritePB
  // writes it.
  const uint32_t n = static_cast<uint32_t>(loadLE(buf_.data() + start, 4));
  if (!advance(n)) {
    err_++;
    return std::unexpected(fmt::format("offset({}) out of buf len({})", offset_, buf_.size()));
  }
  // The message decodes from a view of the buffer, so it must not keep that view beyond the
  // buffer's life.
  auto r = message.Unmarshal(buf_.subspan(static_cast<size_t>(offset_) - n, n));
  if (!r) {
    err_++;
    return r;
  }
  return {};
}

}  // namespace ombrix::codec
