#include "server/libs/codec/codec.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <limits>

#include "server/libs/utils/utils.h"

namespace ombrix::codec {
namespace {

uint64_t loadLE(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

uint64_t load8LE(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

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
  pool::ReferenceCount::Reset();
}

void SimpleEncoder::appendLE(uint64_t v, int width) {
  uint8_t tmp[8];
  for (int i = 0; i < width; i++) tmp[i] = static_cast<uint8_t>(v >> (8 * i));
  buf_.insert(buf_.end(), tmp, tmp + width);
}

void SimpleEncoder::WriteBigEndianU16(uint16_t v) {
  const uint8_t tmp[2] = {uint8_t(v >> 8), uint8_t(v)};
  buf_.insert(buf_.end(), tmp, tmp + 2);
}

void SimpleEncoder::WriteBigEndianU32(uint32_t v) {
  const uint8_t tmp[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  buf_.insert(buf_.end(), tmp, tmp + 4);
}

void SimpleEncoder::WriteIPv6(std::span<const uint8_t> ip) {
  if (ip.size() != 16) utils::Fatal("Invalid IPv6 Address: " + decimalList(ip));
  buf_.insert(buf_.end(), ip.begin(), ip.end());
}

void SimpleEncoder::WriteString255(std::string_view s) {
  size_t n = s.size() < 255 ? s.size() : 255;
  buf_.push_back(static_cast<uint8_t>(n));
  buf_.insert(buf_.end(), s.begin(), s.begin() + n);
}

void SimpleEncoder::WriteRawString(std::string_view s) { buf_.insert(buf_.end(), s.begin(), s.end()); }

void SimpleEncoder::WriteBytes(std::span<const uint8_t> b) {
  WriteU32(static_cast<uint32_t>(b.size()));
  buf_.insert(buf_.end(), b.begin(), b.end());
}

void SimpleEncoder::WriteBytesWithVarintLen(std::span<const uint8_t> b) {
  WriteVarintU32(static_cast<uint32_t>(b.size()));
  buf_.insert(buf_.end(), b.begin(), b.end());
}

void SimpleEncoder::WriteU16Slice(std::span<const uint16_t> v) {
  WriteU32(static_cast<uint32_t>(v.size()));
  for (uint16_t x : v) WriteU16(x);
}

void SimpleEncoder::WriteU32Slice(std::span<const uint32_t> v) {
  WriteU32(static_cast<uint32_t>(v.size()));
  for (uint32_t x : v) WriteU32(x);
}

void SimpleEncoder::WriteVarintU64(uint64_t v) {
  uint8_t tmp[10];
  int n = 0;
  while (v >= 0x80) {
    tmp[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  tmp[n++] = static_cast<uint8_t>(v);
  buf_.insert(buf_.end(), tmp, tmp + n);
}

void SimpleEncoder::WriteZigzagU32(int32_t v) {
  uint32_t z = (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
  WriteVarintU64(z);
}

void SimpleEncoder::WriteZigzagU64(int64_t v) {
  uint64_t z = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  WriteVarintU64(z);
}

void SimpleEncoder::WritePrefixU64(uint64_t v) {
  int bits = 64 - std::countl_zero(v | 1);
  if (bits > 56) {
    buf_.push_back(0);
    appendLE(v, 8);
    return;
  }
  int k = (bits - 1) / 7;
  appendLE(((v << 1) | 1) << k, k + 1);
}

void SimpleEncoder::WritePB(PBCodec& message) {
  const size_t start = buf_.size();
  int64_t size = message.Size();
  size_t want = size > 0 ? static_cast<size_t>(size) : 0;
  // 12 spare bytes beyond the announced size.
  buf_.resize(start + want + 16);
  const size_t room = buf_.size() - start - 4;
  auto n = message.MarshalTo(std::span<uint8_t>(buf_.data() + start + 4, room));
  if (!n || *n > room) {
    utils::Fatal(fmt::format("encode proto buf failed pb size {}, buffer size {}", message.Size(), buf_.size()));
  }
  const uint32_t len = static_cast<uint32_t>(*n);
  for (int i = 0; i < 4; i++) buf_[start + i] = static_cast<uint8_t>(len >> (8 * i));
  buf_.resize(start + 4 + *n);
}

void SimpleEncoder::replaceAt(size_t offset, uint64_t v, int width) {
  if (offset > buf_.size() || buf_.size() - offset < static_cast<size_t>(width)) return;
  for (int i = 0; i < width; i++) buf_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

pool::LockFreePool<SimpleEncoder>& SimpleEncoderPool() {
  static pool::LockFreePool<SimpleEncoder> p([] { return new SimpleEncoder; });
  return p;
}

// ---- decoder ----

bool SimpleDecoder::advance(uint64_t n) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (n > static_cast<uint64_t>(kMax - offset_)) {
    offset_ = kMax;
  } else {
    offset_ += static_cast<int64_t>(n);
  }
  return offset_ <= static_cast<int64_t>(buf_.size());
}

uint64_t SimpleDecoder::readLE(int width) {
  if (!advance(width)) {
    err_++;
    return 0;
  }
  return loadLE(buf_.data() + offset_ - width, width);
}

uint16_t SimpleDecoder::ReadBigEndianU16() {
  if (!advance(2)) {
    err_++;
    return 0;
  }
  const uint8_t* p = buf_.data() + offset_ - 2;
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

std::string SimpleDecoder::ReadString255() {
  uint8_t n = ReadU8();
  if (!advance(n)) {
    err_++;
    return {};
  }
  return std::string(reinterpret_cast<const char*>(buf_.data() + offset_ - n), n);
}

std::span<const uint8_t> SimpleDecoder::ReadBytes() { return ReadBytesN(ReadU32()); }

std::span<const uint8_t> SimpleDecoder::ReadBytesN(size_t n) {
  if (!advance(n)) {
    err_++;
    return {};
  }
  return buf_.subspan(static_cast<size_t>(offset_) - n, n);
}

std::span<const uint8_t> SimpleDecoder::ReadBytesWithVarintLen() {
  return ReadBytesN(static_cast<uint32_t>(DecodeVarint()));
}

template <class T>
std::vector<T> SimpleDecoder::readSlice() {
  uint32_t count = ReadU32();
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

uint64_t SimpleDecoder::DecodeVarint() {
  const int64_t len = static_cast<int64_t>(buf_.size());
  if (offset_ >= len) {
    err_++;
    return 0;
  }
  const uint8_t* p = buf_.data() + offset_;
  if (p[0] < 0x80) {
    offset_++;
    return p[0];
  }
  if (len - offset_ < 10) return decodeVarintSlow();
  // Ten bytes are present: no bound checks per byte.
  uint64_t x = p[0] & 0x7f;
  uint64_t b;
#define OMBRIX_VARINT_STEP(i)              \
  b = p[i];                                \
  x |= (b & 0x7f) << (7 * i);              \
  if (b < 0x80) {                          \
    offset_ += i + 1;                      \
    return x;                              \
  }
  OMBRIX_VARINT_STEP(1)
  OMBRIX_VARINT_STEP(2)
  OMBRIX_VARINT_STEP(3)
  OMBRIX_VARINT_STEP(4)
  OMBRIX_VARINT_STEP(5)
  OMBRIX_VARINT_STEP(6)
  OMBRIX_VARINT_STEP(7)
  OMBRIX_VARINT_STEP(8)
#undef OMBRIX_VARINT_STEP
  b = p[9];
  if (b >= 0x80) {
    err_++;
    return 0;
  }
  // Only the tenth byte's lowest bit fits: bit 63.
  x |= (b & 1) << 63;
  offset_ += 10;
  return x;
}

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
  err_++;
  return x;
}

int32_t SimpleDecoder::ReadZigzagU32() {
  uint32_t x = static_cast<uint32_t>(DecodeVarint());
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
  const int t = std::countr_zero(static_cast<unsigned>(p[0]) | 0x100u);
  const int64_t left = len - offset_;
  if (t == 8) {
    if (left < 9) {
      err_++;
      return 0;
    }
    offset_ += 9;
    return load8LE(p + 1);
  }
  const int n = t + 1;
  if (left < n) {
    err_++;
    return 0;
  }
  uint64_t raw;
  if (left >= 8) {
    raw = load8LE(p);
    if (n < 8) raw &= (uint64_t(1) << (8 * n)) - 1;
  } else {
    raw = loadLE(p, n);
  }
  offset_ += n;
  return raw >> n;
}

std::expected<void, std::string> SimpleDecoder::ReadPB(PBCodec& message) {
  const int64_t start = offset_;
  if (!advance(4)) {
    err_++;
    return std::unexpected(fmt::format("offset({}) out of buf len({})", offset_, buf_.size()));
  }
  const uint32_t n = static_cast<uint32_t>(loadLE(buf_.data() + start, 4));
  if (!advance(n)) {
    err_++;
    return std::unexpected(fmt::format("offset({}) out of buf len({})", offset_, buf_.size()));
  }
  auto r = message.Unmarshal(buf_.subspan(static_cast<size_t>(offset_) - n, n));
  if (!r) {
    err_++;
    return r;
  }
  return {};
}

}  // namespace ombrix::codec
