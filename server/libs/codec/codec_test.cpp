/*
 * Tests how SimpleEncoder writes and SimpleDecoder reads the codec's byte forms: fixed-width
 * integers in either byte order, LEB128 varints, zigzag, prefix varints, length-prefixed strings,
 * byte strings and slices, IP addresses and protobuf frames. Most tests are tables of inputs and
 * the exact bytes or values expected. Decoder tests also check what a short buffer leaves behind:
 * a zero result, a failure flag that stays set, and an offset that may run past the end. Death
 * tests cover caller errors that stop the program, and the last tests cover byte patching,
 * reference counts and the encoder pool's defaults.
 */
#include "server/libs/codec/codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace ombrix::codec {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the encoder's bytes into an owned vector, so the result outlives the encoder and compares
// with EXPECT_EQ.
Bytes bytesOf(const SimpleEncoder& e) { return Bytes(e.Bytes().begin(), e.Bytes().end()); }

// Runs `write` on a fresh encoder and returns what it wrote; the lambdas take `auto&`, so each
// table row stays a one-liner.
template <class F>
Bytes encode(F&& write) {
  SimpleEncoder e;
  write(e);
  return bytesOf(e);
}

// Plain integers are little-endian. String255 puts a 1-byte length first and Bytes a 4-byte
// little-endian length. BytesWithVarintLen writes 200 as 0xC8 0x01 (low seven bits 0x48 plus the
// continuation bit, then 200>>7 = 1). Slices put a 4-byte count before little-endian elements, so
// 0x203 becomes 03 02.
TEST(Encoder, FixedWidthForms) {
  struct Case {
    const char* name;
    Bytes got;
    Bytes want;
  };
  const Case cases[] = {
      {"U8", encode([](auto& e) { e.WriteU8(0xAB); }), {0xAB}},
      {"Bool", encode([](auto& e) { e.WriteBool(true); e.WriteBool(false); }), {1, 0}},
      {"U16", encode([](auto& e) { e.WriteU16(0x1234); }), {0x34, 0x12}},
      {"BigEndianU16", encode([](auto& e) { e.WriteBigEndianU16(0x1234); }), {0x12, 0x34}},
      {"U32", encode([](auto& e) { e.WriteU32(0x12345678); }), {0x78, 0x56, 0x34, 0x12}},
      {"BigEndianU32", encode([](auto& e) { e.WriteBigEndianU32(0x12345678); }), {0x12, 0x34, 0x56, 0x78}},
      {"U64", encode([](auto& e) { e.WriteU64(0x0102030405060708); }), {8, 7, 6, 5, 4, 3, 2, 1}},
      {"String255", encode([](auto& e) { e.WriteString255("ab"); }), {2, 'a', 'b'}},
      {"RawString", encode([](auto& e) { e.WriteRawString("ab"); }), {'a', 'b'}},
      {"Bytes", encode([](auto& e) { e.WriteBytes(Bytes{9, 8}); }), {2, 0, 0, 0, 9, 8}},
      {"BytesWithVarintLen", encode([](auto& e) { e.WriteBytesWithVarintLen(Bytes(200, 7)); }),
       [] { Bytes b{0xC8, 0x01}; b.insert(b.end(), 200, 7); return b; }()},
      {"U16Slice", encode([](auto& e) { e.WriteU16Slice(std::vector<uint16_t>{1, 0x203}); }),
       {2, 0, 0, 0, 1, 0, 3, 2}},
      {"U32Slice", encode([](auto& e) { e.WriteU32Slice(std::vector<uint32_t>{1}); }), {1, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Varints carry seven bits per byte, low bits first, with the high bit meaning "more". For example
// 300 = 0x12C gives 0x2C|0x80 = 0xAC and then 300>>7 = 2. UINT64_MAX needs ten bytes, the last
// holding only its top bit.
TEST(Encoder, VarintsAndZigzag) {
  struct Case {
    uint64_t v;
    Bytes want;
  };
  const Case varints[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Case& c : varints) EXPECT_EQ(encode([&](auto& e) { e.WriteVarintU64(c.v); }), c.want) << c.v;
  // A 32-bit varint of UINT32_MAX stops after five bytes; its last byte holds the remaining four
  // bits as 0x0F.
  EXPECT_EQ(encode([](auto& e) { e.WriteVarintU32(UINT32_MAX); }), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));

  struct ZCase {
    int32_t v;
    Bytes want;
  };
  // Zigzag maps n ≥ 0 to 2n and n < 0 to -2n-1, so small magnitudes of either sign stay short. For
  // example -1→1, 1→2, -2→3, INT32_MAX→0xFFFFFFFE and INT32_MIN→0xFFFFFFFF.
  const ZCase zigzags[] = {
      {-1, {0x01}},
      {1, {0x02}},
      {-2, {0x03}},
      {INT32_MAX, {0xFE, 0xFF, 0xFF, 0xFF, 0x0F}},
      {INT32_MIN, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const ZCase& c : zigzags) EXPECT_EQ(encode([&](auto& e) { e.WriteZigzagU32(c.v); }), c.want) << c.v;
  EXPECT_EQ(encode([](auto& e) { e.WriteZigzagU64(INT64_MIN); }),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
}

// Every prefix varint vector reads back, both when it ends the buffer (the
// byte-by-byte path) and when eight or more bytes follow (the 8-byte load).
TEST(PrefixVarint, VectorsEncodeAndReadBack) {
  struct Case {
    uint64_t v;
    Bytes want;
  };
  // The first byte's trailing zero bits give the length: k zeros mean k+1 bytes, and the value is
  // shifted left past that marker. For example 128 needs two bytes, so (128<<2)|2 = 0x202, written
  // as 02 02. A first byte of 0x00 means eight full value bytes follow, which is how 1<<56 and
  // UINT64_MAX take nine bytes.
  const Case cases[] = {
      {0, {0x01}},
      {1, {0x03}},
      {127, {0xFF}},
      {128, {0x02, 0x02}},
      {0x3FFF, {0xFE, 0xFF}},
      {0x4000, {0x04, 0x00, 0x02}},
      {0x123456, {0xB4, 0xA2, 0x91}},
      {(1ull << 56) - 1, {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {1ull << 56, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {UINT64_MAX, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    Bytes got = encode([&](auto& e) { e.WritePrefixU64(c.v); });
    EXPECT_EQ(got, c.want) << c.v;
    // The 0xEE padding must never be consumed; the offset check below proves the read stopped at
    // the value's own length.
    for (size_t pad : {0, 9}) {
      Bytes buf = got;
      buf.insert(buf.end(), pad, 0xEE);
      SimpleDecoder d(buf);
      EXPECT_EQ(d.ReadPrefixU64(), c.v) << c.v << " pad " << pad;
      EXPECT_EQ(d.Offset(), static_cast<int64_t>(got.size()));
      EXPECT_FALSE(d.Failed());
    }
  }
}

// Each input announces more bytes than it has: an empty buffer, 0x04 asking for three bytes, 0x00
// for nine and 0x80 for eight. Unlike the fixed-width reads, a prefix read that fails leaves the
// offset where it was.
TEST(PrefixVarint, TruncatedValueFailsWithoutReading) {
  const Bytes cases[] = {{}, {0x04, 0x00}, {0x00, 1, 2, 3, 4, 5, 6, 7}, {0x80, 1, 2, 3, 4, 5, 6}};
  for (const Bytes& b : cases) {
    SimpleDecoder d(b);
    EXPECT_EQ(d.ReadPrefixU64(), 0u);
    EXPECT_TRUE(d.Failed());
    EXPECT_EQ(d.Offset(), 0);
  }
}

// On failure DecodeVarint keeps the offset at 0, but it may still return the bits it gathered, as
// in "81 at the end" → 1 and "nine FF" → 2^63-1. A tenth byte counts only its lowest bit, so nine
// FF then 0x02 gives 63 one-bits and succeeds, while a tenth byte with the high bit set fails.
TEST(DecodeVarint, EdgeVectors) {
  struct Case {
    const char* name;
    Bytes in;
    uint64_t want;
    bool failed;
    int64_t offset;
  };
  Bytes nineFF(9, 0xFF);
  Bytes tenFF(10, 0xFF);
  Bytes nineFF02 = nineFF;
  nineFF02.push_back(0x02);
  const Case cases[] = {
      {"empty", {}, 0, true, 0},
      {"one byte", {0x05}, 5, false, 1},
      {"two bytes near the end", {0xAC, 0x02}, 300, false, 2},
      {"tenth byte's upper bits dropped", nineFF02, (1ull << 63) - 1, false, 10},
      {"ten bytes with the high bit", tenFF, 0, true, 0},
      {"81 at the end", {0x81}, 1, true, 0},
      {"80 at the end", {0x80}, 0, true, 0},
      {"nine FF, cut short", nineFF, (1ull << 63) - 1, true, 0},
      {"largest value", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, UINT64_MAX, false, 10},
  };
  for (const Case& c : cases) {
    SimpleDecoder d(c.in);
    EXPECT_EQ(d.DecodeVarint(), c.want) << c.name;
    EXPECT_EQ(d.Failed(), c.failed) << c.name;
    EXPECT_EQ(d.Offset(), c.offset) << c.name;
  }
}

// Varints and zigzags read back on both decode paths: with ten or more
// bytes left and at the very end of the buffer.
TEST(DecodeVarint, RoundTripOnBothPaths) {
  // A fixed seed makes any failing value reproducible from run to run.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; i++) {
    // Shifting by a random amount spreads the values over every varint length instead of mostly
    // ten-byte ones; `z` does the same for signed values through an arithmetic shift.
    uint64_t v = rng() >> (rng() % 64);
    int64_t z = static_cast<int64_t>(rng()) >> (rng() % 64);
    int32_t z32 = static_cast<int32_t>(rng());
    // With no padding the reads hit the end of the buffer; with twelve zero bytes at least ten
    // bytes remain for every value.
    for (size_t pad : {0, 12}) {
      SimpleEncoder e;
      e.WriteVarintU64(v);
      e.WriteZigzagU64(z);
      e.WriteZigzagU32(z32);
      e.WriteVarintU32(static_cast<uint32_t>(v));
      Bytes buf = bytesOf(e);
      buf.insert(buf.end(), pad, 0);
      SimpleDecoder d(buf);
      ASSERT_EQ(d.ReadVarintU64(), v);
      ASSERT_EQ(d.ReadZigzagU64(), z);
      ASSERT_EQ(d.ReadZigzagU32(), z32);
      ASSERT_EQ(d.ReadVarintU32(), static_cast<uint32_t>(v));
      ASSERT_FALSE(d.Failed());
      // The expected offset is e.Len(), not buf.size(), because the padding bytes must remain
      // unread.
      ASSERT_EQ(d.Offset(), static_cast<int64_t>(e.Len()));
    }
  }
}

// Each fixed-width read one byte short of its width fails, answers 0 and
// leaves the offset at its width; with exactly its width it succeeds.
TEST(Decoder, FixedWidthReadsAtBufferEnds) {
  struct Case {
    const char* name;
    int width;
    uint64_t (*read)(SimpleDecoder&);
    // Bytes 1, 2, 3… read in the field's byte order; for example, a little-endian U16 over {1,2}
    // is 0x0201 and the big-endian form is 0x0102.
    uint64_t whenFull;  // over bytes 1, 2, 3, ...
  };
  const Case cases[] = {
      {"U8", 1, [](SimpleDecoder& d) -> uint64_t { return d.ReadU8(); }, 0x01},
      {"U16", 2, [](SimpleDecoder& d) -> uint64_t { return d.ReadU16(); }, 0x0201},
      {"BigEndianU16", 2, [](SimpleDecoder& d) -> uint64_t { return d.ReadBigEndianU16(); }, 0x0102},
      {"U32", 4, [](SimpleDecoder& d) -> uint64_t { return d.ReadU32(); }, 0x04030201},
      {"BigEndianU32", 4, [](SimpleDecoder& d) -> uint64_t { return d.ReadBigEndianU32(); }, 0x01020304},
      {"U64", 8, [](SimpleDecoder& d) -> uint64_t { return d.ReadU64(); }, 0x0807060504030201},
  };
  for (const Case& c : cases) {
    Bytes full;
    for (int i = 1; i <= c.width; i++) full.push_back(static_cast<uint8_t>(i));
    SimpleDecoder ok(full);
    EXPECT_EQ(c.read(ok), c.whenFull) << c.name;
    EXPECT_FALSE(ok.Failed()) << c.name;
    EXPECT_TRUE(ok.IsEnd()) << c.name;

    Bytes shortBuf(full.begin(), full.end() - 1);
    SimpleDecoder bad(shortBuf);
    // A short read answers 0 rather than a partial value, and the offset still moves forward by
    // the full width, past the buffer's end.
    EXPECT_EQ(c.read(bad), 0u) << c.name;
    EXPECT_TRUE(bad.Failed()) << c.name;
    EXPECT_EQ(bad.Offset(), c.width) << c.name;
  }
}

// Failure sticks. The short ReadU32 moves the offset to 4, past three bytes, so IsEnd is already
// true. The next ReadU8 still advances it to 5, and the buffer itself is never changed.
TEST(Decoder, FailureAtTheEndSticks) {
  const Bytes buf{1, 2, 3};
  SimpleDecoder d(buf);
  EXPECT_EQ(d.ReadU32(), 0u);
  EXPECT_EQ(d.Offset(), 4);
  EXPECT_TRUE(d.IsEnd());
  EXPECT_EQ(d.ReadU8(), 0u);
  EXPECT_EQ(d.Offset(), 5);
  EXPECT_TRUE(d.Failed());
  EXPECT_EQ(d.Bytes().size(), 3u);
}

// Only the byte 1 reads as true; 2 and 0xFF read as false and still do not set the failure flag.
TEST(Decoder, BoolIsTrueOnlyForOne) {
  const Bytes buf{1, 2, 0, 0xFF};
  SimpleDecoder d(buf);
  EXPECT_TRUE(d.ReadBool());
  EXPECT_FALSE(d.ReadBool());
  EXPECT_FALSE(d.ReadBool());
  EXPECT_FALSE(d.ReadBool());
  EXPECT_FALSE(d.Failed());
}

TEST(Decoder, String255) {
  std::string long300(300, 'x');
  // The 'y' at index 254 is the last character kept, so a truncation off by one in either
  // direction changes the compared string.
  long300[254] = 'y';
  SimpleEncoder e;
  e.WriteString255(long300);
  // A 300-character string is cut to 255 bytes behind a 0xFF length byte: 256 bytes in all.
  ASSERT_EQ(e.Len(), 256u);
  EXPECT_EQ(e.Bytes()[0], 0xFF);
  SimpleDecoder d(e.Bytes());
  EXPECT_EQ(d.ReadString255(), long300.substr(0, 255));
  EXPECT_FALSE(d.Failed());

  struct Case {
    const char* name;
    Bytes in;
    int64_t offset;
  };
  // A failed String255 read still advances by 1 plus the claimed length: 1 with no length byte,
  // and 1+5 = 6 for a length of 5.
  const Case failures[] = {
      {"no length byte", {}, 1},
      {"text longer than the rest", {5, 'a', 'b'}, 6},
  };
  for (const Case& c : failures) {
    SimpleDecoder f(c.in);
    EXPECT_EQ(f.ReadString255(), "") << c.name;
    EXPECT_TRUE(f.Failed()) << c.name;
    EXPECT_EQ(f.Offset(), c.offset) << c.name;
  }
}

// The byte-string reads return views into the decoder's buffer, not copies, so the buffer must
// outlive them.
TEST(Decoder, ByteStringsAreViews) {
  SimpleEncoder e;
  e.WriteBytes(Bytes{1, 2, 3});
  e.WriteBytesWithVarintLen(Bytes{4, 5});
  e.WriteU8(6);
  Bytes buf = bytesOf(e);
  SimpleDecoder d(buf);
  auto a = d.ReadBytes();
  auto b = d.ReadBytesWithVarintLen();
  auto c = d.ReadBytesN(1);
  EXPECT_EQ(Bytes(a.begin(), a.end()), (Bytes{1, 2, 3}));
  // The first view starts right after the 4-byte length, at buf.data()+4.
  EXPECT_EQ(a.data(), buf.data() + 4);
  EXPECT_EQ(Bytes(b.begin(), b.end()), (Bytes{4, 5}));
  EXPECT_EQ(c[0], 6);
  EXPECT_FALSE(d.Failed());
  EXPECT_TRUE(d.ReadBytesN(1).empty());
  EXPECT_TRUE(d.Failed());

  // A 4-byte length of 0xFFFFFFFF with one byte left. The read answers empty but moves the offset
  // by 4 plus that length, computed in 64 bits.
  const Bytes hugeLength{0xFF, 0xFF, 0xFF, 0xFF, 1};
  SimpleDecoder h(hugeLength);
  EXPECT_TRUE(h.ReadBytes().empty());
  EXPECT_EQ(h.Offset(), 4 + 0xFFFFFFFFll);
  SimpleDecoder n(hugeLength);
  EXPECT_TRUE(n.ReadBytesN(SIZE_MAX).empty());  // saturates, no overflow
  EXPECT_TRUE(n.Failed());
}

// Slices round-trip with their 4-byte counts, including an empty slice, which is written as a zero
// count.
TEST(Decoder, Slices) {
  SimpleEncoder e;
  e.WriteU16Slice(std::vector<uint16_t>{1, 65535});
  e.WriteU32Slice(std::vector<uint32_t>{7, 0xDEADBEEF, 0});
  e.WriteU32Slice(std::vector<uint32_t>{});
  SimpleDecoder d(e.Bytes());
  EXPECT_EQ(d.ReadU16Slice(), (std::vector<uint16_t>{1, 65535}));
  EXPECT_EQ(d.ReadU32Slice(), (std::vector<uint32_t>{7, 0xDEADBEEF, 0}));
  EXPECT_TRUE(d.ReadU32Slice().empty());
  EXPECT_FALSE(d.Failed());

  // A count of 0xFFFFFFFF u32 elements is checked against the two bytes left before anything is
  // allocated. The offset still moves by the 4-byte count plus four bytes per claimed element.
  const Bytes corrupt{0xFF, 0xFF, 0xFF, 0xFF, 1, 2};
  SimpleDecoder c(corrupt);
  EXPECT_TRUE(c.ReadU32Slice().empty());  // would be 16 GiB: refused before allocating
  EXPECT_TRUE(c.Failed());
  EXPECT_EQ(c.Offset(), 4 + 4 * 0xFFFFFFFFll);
}

// Addresses are read as raw bytes with no length prefix: four for IPv4 and sixteen for IPv6.
TEST(Decoder, Addresses) {
  const Bytes buf{10, 0, 0, 1, 0xFE, 0x80};
  SimpleDecoder d(buf);
  std::array<uint8_t, 4> v4{};
  d.ReadIPv4(v4);
  EXPECT_EQ(v4, (std::array<uint8_t, 4>{10, 0, 0, 1}));
  std::array<uint8_t, 16> v6;
  v6.fill(0x55);
  // A failed address read leaves the destination as it was, which is why it was filled with 0x55
  // first.
  d.ReadIPv6(v6);  // only 2 bytes left: fails, destination unchanged
  EXPECT_TRUE(d.Failed());
  EXPECT_EQ(v6[0], 0x55);

  SimpleEncoder e;
  std::array<uint8_t, 16> ip6{};
  ip6[15] = 1;
  e.WriteIPv6(ip6);
  SimpleDecoder d6(e.Bytes());
  std::array<uint8_t, 16> back{};
  d6.ReadIPv6(back);
  EXPECT_EQ(back, ip6);
}

// Passing an IPv6 value whose size is not 16, or a destination array of the wrong size, stops the
// program with a message naming the bad length or bytes.
TEST(CallerErrorsDeathTest, StopTheProgram) {
  SimpleEncoder e;
  EXPECT_DEATH(e.WriteIPv6(Bytes{1, 2, 3}), "Invalid IPv6 Address: \\[1 2 3\\]");
  const Bytes buf(16, 0);
  SimpleDecoder d(buf);
  std::array<uint8_t, 3> three{};
  EXPECT_DEATH(d.ReadIPv4(three), "IPv4 buffer length invalid: 3");
  EXPECT_DEATH(d.ReadIPv6(three), "IPv6 buffer length invalid: 3");
}

// Each ReplaceAt call writes only when offset plus width lies within the bytes already written;
// otherwise it changes nothing.
TEST(Encoder, ReplaceAtOnlyWithinWrittenBytes) {
  SimpleEncoder e;
  e.WriteU64(0);
  e.ReplaceU32At(4, 0x11223344);
  EXPECT_EQ(bytesOf(e), (Bytes{0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}));
  // Offset 5 plus 4, offset 7 plus 2, and SIZE_MAX-2 plus 8 all reach past the eight written
  // bytes. The last one must not wrap around to a small index, so all three are ignored.
  e.ReplaceU32At(5, 0xFFFFFFFF);
  e.ReplaceU16At(7, 0xFFFF);
  e.ReplaceU64At(SIZE_MAX - 2, 1);
  EXPECT_EQ(bytesOf(e), (Bytes{0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}));
  e.ReplaceU16At(0, 0xABCD);
  e.ReplaceU64At(0, 0x0102030405060708);
  EXPECT_EQ(bytesOf(e), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
}

// Init seeds the encoder with existing bytes and a reference count of 1; later writes append after
// the seeded bytes.
TEST(Encoder, InitResetAndViews) {
  SimpleEncoder e;
  EXPECT_TRUE(e.RefOfString().empty());
  e.Init(Bytes{'a', 'b'});
  EXPECT_EQ(e.GetReferenceCount(), 1);
  e.WriteRawString("c");
  EXPECT_EQ(e.String(), "abc");
  EXPECT_EQ(e.RefOfString(), "abc");
  e.AddReferenceCount();
  e.Reset();
  EXPECT_EQ(e.Len(), 0u);
  EXPECT_EQ(e.GetReferenceCount(), 2);  // Reset leaves the count alone
}

// The pool registered for encoders reports its name and per-CPU and initial sizes through its
// counter.
TEST(EncoderPool, DefaultSizes) {
  auto& c = SimpleEncoderPool().counter();
  EXPECT_EQ(c.Name, "codec.SimpleEncoder");
  EXPECT_EQ(c.PoolSizePerCPU, 256u);
  EXPECT_EQ(c.InitFullPoolSize, 256u);
}

// An error value like the generated records': its text behind text().
class PBError {
 public:
  explicit PBError(std::string t) : text_(std::move(t)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A hand-written protobuf record: field 1, varint, repeated. Its decoder
// merges and takes its input as text, as generated ones do.
struct Numbers {
  // The first field is the message's content, and failMarshal makes MarshalTo fail on purpose for
  // the death test.
  std::vector<uint64_t> values;
  bool failMarshal = false;

  void Reset() { values.clear(); }
  // Each value costs one tag byte plus one byte per seven bits of the value. For example {1, 300}
  // gives (1+1) + (1+2) = 5.
  size_t Size() const {
    size_t n = 0;
    for (uint64_t v : values) {
      n += 1;
      do {
        n++;
        v >>= 7;
      } while (v != 0);
    }
    return n;
  }
  // Writes tag 0x08 and a varint for each value. The write fails if failMarshal is set or the
  // encoded length exceeds `out`.
  std::expected<size_t, PBError> MarshalTo(std::span<uint8_t> out) const {
    if (failMarshal) return std::unexpected(PBError("boom"));
    SimpleEncoder e;
    for (uint64_t v : values) {
      e.WriteU8(0x08);
      e.WriteVarintU64(v);
    }
    if (e.Len() > out.size()) return std::unexpected(PBError("short buffer"));
    std::copy(e.Bytes().begin(), e.Bytes().end(), out.begin());
    return e.Len();
  }
  // Appends to `values` without clearing it. Each value must come after a 0x08 tag, and a
  // truncated varint is reported as an EOF error.
  std::expected<void, PBError> Unmarshal(std::string_view in) {
    SimpleDecoder d(std::span(reinterpret_cast<const uint8_t*>(in.data()), in.size()));
    while (!d.IsEnd()) {
      if (d.ReadU8() != 0x08) return std::unexpected(PBError("proto: illegal tag"));
      values.push_back(d.ReadVarintU64());
    }
    if (d.Failed()) return std::unexpected(PBError("unexpected EOF"));
    return {};
  }
};

// WritePB puts a 4-byte little-endian length before the message, so an empty message is just four
// zero bytes.
TEST(ProtobufFrames, WriteAndReadThroughTheAdapter) {
  Numbers empty;
  PBAdapter emptyPB(empty);
  SimpleEncoder e;
  e.WritePB(emptyPB);
  EXPECT_EQ(bytesOf(e), (Bytes{0, 0, 0, 0}));

  // The values 1 and 300 encode as 08 01 08 AC 02, five bytes, behind the length 5.
  Numbers n{{1, 300}};
  PBAdapter pb(n);
  e.WritePB(pb);
  EXPECT_EQ(bytesOf(e), (Bytes{0, 0, 0, 0, 5, 0, 0, 0, 0x08, 0x01, 0x08, 0xAC, 0x02}));

  // Unmarshal merges, so this test shows that ReadPB resets the message before each frame. The
  // first, empty frame leaves no values, not {99}.
  Numbers got{{99}};  // stale content the read must replace
  PBAdapter gotPB(got);
  SimpleDecoder d(e.Bytes());
  EXPECT_TRUE(d.ReadPB(gotPB).has_value());
  EXPECT_TRUE(got.values.empty());
  EXPECT_TRUE(d.ReadPB(gotPB).has_value());
  EXPECT_EQ(got.values, (std::vector<uint64_t>{1, 300}));
  EXPECT_FALSE(d.Failed());
  EXPECT_TRUE(d.IsEnd());
}

TEST(ProtobufFrames, ReadFailures) {
  Numbers n;
  PBAdapter pb(n);
  struct Case {
    const char* name;
    Bytes in;
    int skip;  // bytes read before the frame
    std::string error;
  };
  // In the second case, skipping 2 bytes puts the length at offset 2. The frame would end at 6+5 =
  // 11, beyond the 10 bytes, so the error reports offset 11. An error from the message's own
  // Unmarshal is passed through unchanged.
  const Case cases[] = {
      {"no room for the length", {1, 2, 3}, 0, "offset(4) out of buf len(3)"},
      {"length 5 with 4 left", {0xAA, 0xBB, 5, 0, 0, 0, 8, 1, 8, 1}, 2, "offset(11) out of buf len(10)"},
      {"message error passed on", {2, 0, 0, 0, 0x10, 0x01}, 0, "proto: illegal tag"},
  };
  for (const Case& c : cases) {
    SimpleDecoder d(c.in);
    d.ReadBytesN(c.skip);
    auto r = d.ReadPB(pb);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_TRUE(d.Failed()) << c.name;
  }
}

// A marshal failure inside WritePB stops the program, and the message reports the message size and
// the buffer size.
TEST(CallerErrorsDeathTest, MarshalFailureStopsTheProgram) {
  Numbers n{{1}, true};
  PBAdapter pb(n);
  SimpleEncoder e;
  e.WriteU8(0);
  EXPECT_DEATH(e.WritePB(pb), "encode proto buf failed pb size 2, buffer size 19");
}

}  // namespace
}  // namespace ombrix::codec
