// The platform's compact binary encoding: primitives written back to back
// in an order that a record's encoder and decoder agree on.
//
// Interface
//   SimpleEncoder   appends fixed-width integers (little-endian unless the
//                   name says big-endian), LEB128 and zigzag varints, prefix
//                   varints, texts, byte strings, lists and length-prefixed
//                   protobuf messages. Caller errors (an IPv6 address that is
//                   not 16 bytes, a message that fails to marshal) stop the
//                   program.
//   SimpleDecoder   reads them back from bytes it does not own. A read that
//                   runs past the end never stops: it counts a failure and
//                   yields a zero value; decode a whole record, then ask
//                   Failed once. Fixed-width and length-prefixed reads move
//                   the offset before their check (so after a failure every
//                   later fixed-width read fails too); varint reads leave it
//                   where it was when they fail.
//   PBCodec         what the codec needs of a protobuf message.
//   PBAdapter<M>    PBCodec over a generated record M (whose Unmarshal
//                   merges): it resets the record before decoding.
//   SimpleEncoderPool()  the process-wide encoder pool.
//
// Views returned by Bytes and the byte-string reads share memory with the
// underlying storage and are valid as long as it is (for an encoder: until
// the next write).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "server/libs/pool/pool.h"
#include "server/libs/pool/reference_count.h"

namespace ombrix::codec {

// A protobuf message as the codec sees it.
class PBCodec {
 public:
  virtual ~PBCodec() = default;
  // Writes the message at the start of `out`; the bytes written or the
  // error's text.
  virtual std::expected<size_t, std::string> MarshalTo(std::span<uint8_t> out) = 0;
  // The number of bytes MarshalTo will write.
  virtual int64_t Size() = 0;
  // Replaces the message's content by the decoding of `in`.
  virtual std::expected<void, std::string> Unmarshal(std::span<const uint8_t> in) = 0;
};

namespace detail {
inline uint64_t Load8LE(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void Store8LE(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// The text of an error value of a generated record: anything string-like,
// or a value with Error() or text().
template <class E>
std::string ErrorText(const E& e) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(std::string_view(e));
  } else if constexpr (requires { e.Error(); }) {
    return std::string(e.Error());
  } else if constexpr (requires { e->Error(); }) {
    return std::string(e->Error());
  } else {
    return std::string(e.text());
  }
}

// Generated operations answer either std::expected or a plain error value
// that tests false when there is no error.
template <class R>
bool isError(const R& r) {
  if constexpr (requires { r.has_value(); }) return !r.has_value();
  else return static_cast<bool>(r);
}
template <class R>
std::string errorOf(const R& r) {
  if constexpr (requires { r.error(); }) return ErrorText(r.error());
  else return ErrorText(r);
}
}  // namespace detail

// A generated record M seen through PBCodec. M needs Reset(), Size(),
// MarshalTo(std::span<uint8_t>) and Unmarshal of a std::string_view or of a
// std::span<const uint8_t>; their error values give their text through
// text(), Error() or a conversion to std::string_view.
template <class M>
class PBAdapter final : public PBCodec {
 public:
  explicit PBAdapter(M& message) : m_(message) {}

  std::expected<size_t, std::string> MarshalTo(std::span<uint8_t> out) override {
    auto r = m_.MarshalTo(out);
    if constexpr (std::is_integral_v<decltype(r)>) {
      return static_cast<size_t>(r);
    } else {
      if (detail::isError(r)) return std::unexpected(detail::errorOf(r));
      return static_cast<size_t>(*r);
    }
  }
  int64_t Size() override { return static_cast<int64_t>(m_.Size()); }
  std::expected<void, std::string> Unmarshal(std::span<const uint8_t> in) override {
    m_.Reset();  // the codec replaces; generated decoders merge
    auto r = [&] {
      if constexpr (requires { m_.Unmarshal(std::string_view()); }) {
        return m_.Unmarshal(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
      } else {
        return m_.Unmarshal(in);
      }
    }();
    if (detail::isError(r)) return std::unexpected(detail::errorOf(r));
    return {};
  }

 private:
  M& m_;
};

class SimpleEncoder : public pool::ReferenceCount {
 public:
  static constexpr const char* kPoolTypeName = "codec.SimpleEncoder";

  // Takes `buf` as the storage, keeping its content (writes continue after
  // it), and sets the reference count to 1.
  void Init(std::vector<uint8_t> buf);

  void WriteU8(uint8_t v) { *grow(1) = v; }
  void WriteBool(bool v) { *grow(1) = v ? 1 : 0; }
  void WriteU16(uint16_t v) { appendLE(v, 2); }
  void WriteBigEndianU16(uint16_t v);
  void WriteU32(uint32_t v) { appendLE(v, 4); }
  void WriteBigEndianU32(uint32_t v);
  void WriteU64(uint64_t v) { appendLE(v, 8); }
  // Exactly 16 bytes, or the program stops with "Invalid IPv6 Address: %v".
  void WriteIPv6(std::span<const uint8_t> ip);
  // One length byte (at most 255), then that many leading bytes.
  void WriteString255(std::string_view s);
  void WriteRawString(std::string_view s);
  void WriteBytes(std::span<const uint8_t> b);
  void WriteBytesWithVarintLen(std::span<const uint8_t> b);
  void WriteU16Slice(std::span<const uint16_t> v);
  void WriteU32Slice(std::span<const uint32_t> v);
  void WriteVarintU32(uint32_t v) { WriteVarintU64(v); }
  void WriteVarintU64(uint64_t v) {
    if (v >= (uint64_t(1) << 56)) return writeVarintLong(v);
    const int n = (std::bit_width(v | 1) + 6) / 7;
    // Spread the 7-bit groups one to a byte (28 bits to 32, 14 to 16, 7 to
    // 8), mark every byte but the last, and store eight bytes at once.
    uint64_t x = (v & 0x0FFFFFFFull) | ((v & 0x00FFFFFFF0000000ull) << 4);
    x = (x & 0x00003FFF00003FFFull) | ((x & 0x0FFFC0000FFFC000ull) << 2);
    x = (x & 0x007F007F007F007Full) | ((x & 0x3F803F803F803F80ull) << 1);
    x |= 0x8080808080808080ull & ((uint64_t(1) << (8 * (n - 1))) - 1);
    if (buf_.size() - len_ < 8) reserveMore(8);
    detail::Store8LE(buf_.data() + len_, x);
    len_ += n;
  }
  void WriteZigzagU32(int32_t v);
  void WriteZigzagU64(int64_t v);
  void WritePrefixU64(uint64_t v);
  // U32 length, then the message, marshalled in place. A marshal error
  // stops the program.
  void WritePB(PBCodec& message);

  // Overwrite width bytes at `offset`, little-endian, when they lie within
  // the written bytes; otherwise nothing happens.
  void ReplaceU16At(size_t offset, uint16_t v) { replaceAt(offset, v, 2); }
  void ReplaceU32At(size_t offset, uint32_t v) { replaceAt(offset, v, 4); }
  void ReplaceU64At(size_t offset, uint64_t v) { replaceAt(offset, v, 8); }

  // Empties the buffer, keeping its storage and the reference count.
  void Reset() { len_ = 0; }
  std::span<const uint8_t> Bytes() const { return {buf_.data(), len_}; }
  std::string String() const { return std::string(RefOfString()); }
  std::string_view RefOfString() const {
    return {reinterpret_cast<const char*>(buf_.data()), len_};
  }
  size_t Len() const { return len_; }

 private:
  // Room for n more bytes at the end, counted as written.
  uint8_t* grow(size_t n) {
    if (buf_.size() - len_ < n) reserveMore(n);
    uint8_t* p = buf_.data() + len_;
    len_ += n;
    return p;
  }
  void reserveMore(size_t n);
  void writeVarintLong(uint64_t v);
  void append(const void* p, size_t n);
  void appendLE(uint64_t v, int width) {
    uint8_t* p = grow(width);
    for (int i = 0; i < width; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void replaceAt(size_t offset, uint64_t v, int width);

  // Storage; only the first len_ bytes are written.
  std::vector<uint8_t> buf_;
  size_t len_ = 0;
};

class SimpleDecoder {
 public:
  SimpleDecoder() = default;
  explicit SimpleDecoder(std::span<const uint8_t> buf) { Init(buf); }

  // Reads `buf` from its start with no failures counted.
  void Init(std::span<const uint8_t> buf) {
    buf_ = buf;
    offset_ = 0;
    err_ = 0;
  }

  uint8_t ReadU8() { return static_cast<uint8_t>(readLE(1)); }
  bool ReadBool() { return ReadU8() == 1; }
  uint16_t ReadU16() { return static_cast<uint16_t>(readLE(2)); }
  uint16_t ReadBigEndianU16();
  uint32_t ReadU32() { return static_cast<uint32_t>(readLE(4)); }
  uint32_t ReadBigEndianU32();
  uint64_t ReadU64() { return readLE(8); }
  // Fill a caller's 4- or 16-byte address; another length stops the program.
  void ReadIPv4(std::span<uint8_t> dst);
  void ReadIPv6(std::span<uint8_t> dst);
  std::string ReadString255();
  // The same text as a view into the buffer, for callers that copy it into
  // storage of their own.
  std::string_view ReadString255View() {
    const uint8_t n = ReadU8();
    if (!advance(n)) {
      err_++;
      return {};
    }
    return {reinterpret_cast<const char*>(buf_.data() + offset_ - n), n};
  }
  std::span<const uint8_t> ReadBytes();
  std::span<const uint8_t> ReadBytesN(size_t n) {
    if (!advance(n)) {
      err_++;
      return {};
    }
    return buf_.subspan(static_cast<size_t>(offset_) - n, n);
  }
  std::span<const uint8_t> ReadBytesWithVarintLen();
  std::vector<uint16_t> ReadU16Slice();
  std::vector<uint32_t> ReadU32Slice();
  uint64_t DecodeVarint() {
    const int64_t len = static_cast<int64_t>(buf_.size());
    if (len - offset_ < 10) return decodeVarintShort();
    // Ten bytes are present: no bound checks per byte. The first eight are
    // taken at once; the value ends at the first byte below 0x80 (a single
    // byte below 0x80 is its own value here too).
    const uint64_t word = detail::Load8LE(buf_.data() + offset_);
    const uint64_t ends = ~word & 0x8080808080808080ull;
    if (ends == 0) return decodeVarintLong(word);
    const int bytes = std::countr_zero(ends) / 8 + 1;
    uint64_t x = word & (~uint64_t(0) >> (64 - 8 * bytes));
    // Drop every byte's high bit and close the gaps: 7-bit groups become
    // 14 bits in 16, then 28 in 32, then 56 in 64.
    x = (x & 0x007F007F007F007Full) | ((x & 0x7F007F007F007F00ull) >> 1);
    x = (x & 0x00003FFF00003FFFull) | ((x & 0x3FFF00003FFF0000ull) >> 2);
    x = (x & 0x000000000FFFFFFFull) | ((x & 0x0FFFFFFF00000000ull) >> 4);
    offset_ += bytes;
    return x;
  }
  uint64_t ReadVarintU64() { return DecodeVarint(); }
  uint32_t ReadVarintU32() { return static_cast<uint32_t>(DecodeVarint()); }
  int32_t ReadZigzagU32();
  int64_t ReadZigzagU64();
  // Also counts a failure (and reads nothing) when the value would run past
  // the end.
  uint64_t ReadPrefixU64();
  // A length-prefixed message into `message`; the error text on failure.
  std::expected<void, std::string> ReadPB(PBCodec& message);

  int64_t Offset() const { return offset_; }
  bool Failed() const { return err_ != 0; }
  bool IsEnd() const { return offset_ >= static_cast<int64_t>(buf_.size()); }
  std::span<const uint8_t> Bytes() const { return buf_; }
  std::string String() const { return std::string(reinterpret_cast<const char*>(buf_.data()), buf_.size()); }

 private:
  // Moves the offset by n (saturating); true when the n bytes before the
  // new offset lie within the buffer.
  // Inline: the record decoders call these for nearly every field.
  bool advance(uint64_t n) {
    constexpr int64_t kMax = INT64_MAX;
    if (n > static_cast<uint64_t>(kMax - offset_)) {
      offset_ = kMax;
    } else {
      offset_ += static_cast<int64_t>(n);
    }
    return offset_ <= static_cast<int64_t>(buf_.size());
  }
  uint64_t readLE(int width) {
    if (!advance(width)) {
      err_++;
      return 0;
    }
    const uint8_t* p = buf_.data() + offset_ - width;
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
  }
  uint64_t decodeVarintShort();
  uint64_t decodeVarintSlow();
  uint64_t decodeVarintLong(uint64_t word);
  template <class T>
  std::vector<T> readSlice();

  std::span<const uint8_t> buf_;
  int64_t offset_ = 0;
  int64_t err_ = 0;
};

pool::LockFreePool<SimpleEncoder>& SimpleEncoderPool();

}  // namespace ombrix::codec
