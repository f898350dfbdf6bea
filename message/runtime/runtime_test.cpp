/*
 * Tests the wire helpers, the text and JSON forms, base64 and gzip of the message runtime, mostly
 * as tables of hex input with the expected status, value and length. Errors with a fixed object
 * are compared with ==, formatted ones by their text only.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "message/runtime/gzip.h"
#include "message/runtime/json.h"
#include "message/runtime/testing.h"
#include "message/runtime/text.h"
#include "message/runtime/wire.h"

namespace ombrix::proto {
namespace {

using testing::Hex;
using testing::Unhex;

// Function-local statics give the same three Error objects on every call, so SkipField's errors
// can be checked by identity; the Skip cases expect these texts under invalid_length, int_overflow
// and unexpected_end_of_group.
const PackageErrors& errs() {
  static const Error a("proto: negative length found during unmarshaling");
  static const Error b("proto: integer overflow");
  static const Error c("proto: unexpected end of group");
  static const PackageErrors e{a, b, c};
  return e;
}

TEST(Error, IdentityNotText) {
  // Two errors with the same text still differ: equality follows the object copied from, not the
  // text.
  Error a("x"), b("x");
  Error a2 = a;
  EXPECT_EQ(a, a2);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.text(), b.text());
  EXPECT_EQ(ErrUnexpectedEOF().text(), "unexpected EOF");
  EXPECT_EQ(ErrUnexpectedEOF(), ErrUnexpectedEOF());
}

// In "96 01", 0x16 plus 1 << 7 gives 150; ten bytes that all carry the continuation bit are an
// overflow, and input that ends inside a varint is eof with the bytes read counted as consumed.
TEST(Varint, ReadCases) {
  struct Case {
    const char* hex;
    WireStatus status;
    uint64_t value;
    size_t consumed;
  } cases[] = {
      {"00", WireStatus::ok, 0, 1},
      {"96 01", WireStatus::ok, 150, 2},
      {"ff ff ff ff ff ff ff ff ff 01", WireStatus::ok, ~0ull, 10},
      // The tenth byte adds only its lowest bit.
      {"ff ff ff ff ff ff ff ff ff 7f", WireStatus::ok, ~0ull, 10},
      {"80 80 80 80 80 80 80 80 80 80", WireStatus::overflow, 0, 10},
      {"80 80 80 80 80 80 80 80 80 80 01", WireStatus::overflow, 0, 10},
      {"", WireStatus::eof, 0, 0},
      {"80", WireStatus::eof, 0, 1},
      {"ff ff", WireStatus::eof, 0x3fff, 2},  // the bits read so far stay
  };
  for (const auto& c : cases) {
    const std::string b = Unhex(c.hex);
    size_t i = 0;
    uint64_t v = 0;
    auto s = ReadVarint(reinterpret_cast<const uint8_t*>(b.data()), b.size(), i, v);
    EXPECT_EQ(s, c.status) << c.hex;
    if (s != WireStatus::overflow) {
      EXPECT_EQ(v, c.value) << c.hex;
    }
    EXPECT_EQ(i, c.consumed) << c.hex;
  }
}

TEST(Varint, SizesAndBackWriter) {
  // Every length from one to ten bytes at both of its ends, and bit patterns
  // that show a group put in the wrong byte. The writer must touch nothing
  // outside the varint: it runs in front of bytes already written.
  std::vector<uint64_t> values = {0x5555555555555555ull, 0xaaaaaaaaaaaaaaaaull, 0x0123456789abcdefull,
                                  0x8102040810204081ull, 1734250000000000000ull};
  // For each width w the largest w-bit value and 1 << w straddle a byte-length boundary whenever w
  // is a multiple of 7; the third value XORs the mask with the top of a fixed pattern, so it stays
  // below 1 << w.
  for (int w = 0; w < 64; ++w) {
    values.push_back((1ull << w) - 1);
    values.push_back(1ull << w);
    values.push_back(((1ull << w) - 1) ^ 0x2a5a5a5a5a5a5a5aull >> (63 - w));
  }
  values.push_back(~0ull);
  for (uint64_t v : values) {
    std::string want;
    // Reference encoding: seven low bits per byte, least significant group first, with 0x80 set on
    // every byte but the last.
    for (uint64_t r = v; ; r >>= 7) {
      if (r < 0x80) { want.push_back(static_cast<char>(r)); break; }
      want.push_back(static_cast<char>((r & 0x7f) | 0x80));
    }
    uint8_t buf[32];
    // The 0xee fill marks bytes the writer must not touch; ending at buf + 24 leaves room for the
    // ten-byte maximum before end and eight guard bytes after it.
    std::memset(buf, 0xee, sizeof buf);
    uint8_t* end = buf + 24;
    uint8_t* p = PutVarintBack(end, v);
    ASSERT_EQ(static_cast<size_t>(end - p), VarintSize(v)) << v;
    ASSERT_EQ(KeyedVarintSize(2, v), 2 + want.size()) << v;
    ASSERT_EQ(std::string(reinterpret_cast<char*>(p), end - p), want) << v;
    for (uint8_t* b = buf; b < p; ++b) ASSERT_EQ(*b, 0xee) << v;
    for (uint8_t* b = end; b < buf + sizeof buf; ++b) ASSERT_EQ(*b, 0xee) << v;
    size_t i = 0;
    uint64_t back;
    ASSERT_EQ(ReadVarint(p, static_cast<size_t>(end - p), i, back), WireStatus::ok);
    EXPECT_EQ(back, v);
  }
  // A negative value is sign-extended to 64 bits, so -1 takes all ten bytes; zigzag maps -1 to 1
  // and the int64 minimum to all ones.
  EXPECT_EQ(VarintSizeSigned(-1), 10u);
  EXPECT_EQ(ZigZag32(-1), 1u);
  EXPECT_EQ(ZigZag64(std::numeric_limits<int64_t>::min()), ~0ull);
  EXPECT_EQ(UnZigZag32(ZigZag32(-123456)), -123456);
  EXPECT_EQ(UnZigZag64(ZigZag64(std::numeric_limits<int64_t>::min())), std::numeric_limits<int64_t>::min());
}

// Three bytes claimed with two present is eof, not invalid_length.
TEST(Length, NegativeOverflowingAndShort) {
  struct Case {
    const char* hex;
    WireStatus status;
  } cases[] = {
      {"02 61 62", WireStatus::ok},
      {"03 61 62", WireStatus::eof},
      {"ff ff ff ff ff ff ff ff ff 01", WireStatus::invalid_length},  // 2^64-1
      {"ff ff ff ff ff ff ff ff 7f", WireStatus::invalid_length},     // 2^63-1 past position 9
      {"80", WireStatus::eof},
  };
  for (const auto& c : cases) {
    const std::string b = Unhex(c.hex);
    size_t i = 0, end = 0;
    EXPECT_EQ(ReadLength(reinterpret_cast<const uint8_t*>(b.data()), b.size(), i, end), c.status) << c.hex;
  }
}

// The length counts the key and its value only, so the ff after "22 02 61 62" is left; key 0x2b
// opens group 5, and 08 01, the nested group 33 .. 34 holding 10 02, and the closing 2c make eight
// bytes, with the 99 after it left out.
TEST(Skip, FieldsGroupsAndErrors) {
  struct Case {
    const char* hex;
    int64_t length;       // -1: an error
    const Error* error;   // nullptr: a formatted or EOF error, see text
    const char* text;
  } cases[] = {
      {"20 05", 2, nullptr, ""},
      {"21 01 02 03 04 05 06 07 08", 9, nullptr, ""},
      {"22 02 61 62 ff", 4, nullptr, ""},
      {"25 01 02 03 04", 5, nullptr, ""},
      // A group with everything in it, nested groups counted.
      {"2b 08 01 33 10 02 34 2c 99", 8, nullptr, ""},
      // The end key closes the innermost group whatever its number.
      {"1b 08 01 24", 4, nullptr, ""},
      {"1b 08 01", -1, &ErrUnexpectedEOF(), "unexpected EOF"},
      {"2c", -1, &errs().unexpected_end_of_group, "proto: unexpected end of group"},
      {"26", -1, nullptr, "proto: illegal wireType 6"},
      {"27", -1, nullptr, "proto: illegal wireType 7"},
      {"20", -1, &ErrUnexpectedEOF(), "unexpected EOF"},
      {"80 80 80 80 80 80 80 80 80 80", -1, &errs().int_overflow, "proto: integer overflow"},
      {"22 ff ff ff ff ff ff ff ff ff 01", -1, &errs().invalid_length,
       "proto: negative length found during unmarshaling"},
      // Fixed and length-delimited advances are not bounded here.
      {"22 05 61", 7, nullptr, ""},
      {"25 01", 5, nullptr, ""},
  };
  for (const auto& c : cases) {
    const std::string b = Unhex(c.hex);
    auto r = SkipField(reinterpret_cast<const uint8_t*>(b.data()), b.size(), errs());
    if (c.length >= 0) {
      // The error text is streamed only when the assertion fails, that is when r holds an error.
      ASSERT_TRUE(r.has_value()) << c.hex << ": " << r.error().text();
      EXPECT_EQ(*r, static_cast<uint64_t>(c.length)) << c.hex;
    } else {
      ASSERT_FALSE(r.has_value()) << c.hex;
      EXPECT_EQ(r.error().text(), c.text) << c.hex;
      // Where a case names an Error object, the result must be that very object, not just the same
      // text.
      if (c.error) {
        EXPECT_EQ(r.error(), *c.error) << c.hex;
      }
    }
  }
}

TEST(Text, QuotingAndFloats) {
  // Quote, backslash and newline get backslash escapes; other bytes outside printable ASCII become
  // three octal digits (\001, \377).
  EXPECT_EQ(QuoteText(std::string("a\"b\\c\n\x01\xff", 8)), "\"a\\\"b\\\\c\\n\\001\\377\"");
  struct Case {
    double v;
    bool is_float;
    const char* text;
  } cases[] = {
      {1, false, "1"},          {1.5, false, "1.5"},   {100000, false, "100000"},
      {1e6, false, "1e+06"},    {0.0001, false, "0.0001"}, {0.00001, false, "1e-05"},
      {0.1, true, "0.1"},       {-2.5, false, "-2.5"}, {std::numeric_limits<double>::infinity(), false, "inf"},
      {-std::numeric_limits<double>::infinity(), false, "-inf"}, {std::nan(""), false, "nan"},
  };
  // The expected texts use an exponent with at least two digits (1e+06, 1e-05) and lowercase inf
  // and nan.
  for (const auto& c : cases) EXPECT_EQ(FormatFloatText(c.v, c.is_float), c.text) << c.v;
}

TEST(Text, UnknownFieldsCompactAndMultiline) {
  // Field 9 varint 1, field 10 length 2 "hi", field 11 fixed32 1 and group 5 holding 1:7 make
  // fifteen bytes, the count in the multi-line header.
  const std::string unknown = Unhex("48 01 52 02 68 69 5d 01 00 00 00 2b 08 07 2c");
  TextWriter compact(TextStyle::compact);
  compact.Unknown(unknown);
  EXPECT_EQ(compact.text(), "9:1 10:\"hi\" 11:1 5 { 1:7 } ");
  TextWriter ml(TextStyle::multiline);
  ml.Unknown(unknown);
  EXPECT_EQ(ml.text(), "/* 15 unknown bytes */\n9: 1\n10: \"hi\"\n11: 1\n5 {\n  1: 7\n}\n");
}

TEST(Base64, StandardWithPadding) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("\xff\xfe\xfd\xfc"), "//79/A==");
}

TEST(EnumJSON, NamesNumbersAndErrors) {
  const EnumValues values = {{"SUCCESS", 0}, {"FAILED", 1}, {"HEARTBEAT", 2}, {"CLUSTER_ID_NOT_FOUND", 10}};
  struct Case {
    const char* json;
    bool ok;
    int32_t value;
    const char* error;
  } cases[] = {
      {"\"HEARTBEAT\"", true, 2, ""},
      {"2", true, 2, ""},
      {"7", true, 7, ""},
      {"-2147483648", true, -2147483647 - 1, ""},
      {"null", true, 0, ""},
      {"\"heartbeat\"", false, 5, "unrecognized enum Status value \"heartbeat\""},
      {"2.5", false, 5, "cannot unmarshal `2.5` into enum Status"},
      {"2147483648", false, 5, "cannot unmarshal `2147483648` into enum Status"},
      {"true", false, 5, "cannot unmarshal `true` into enum Status"},
      {"01", false, 5, "cannot unmarshal `01` into enum Status"},
      {"[1]", false, 5, "cannot unmarshal `[1]` into enum Status"},
      {"a`b", false, 5, "cannot unmarshal \"a`b\" into enum Status"},
      {"\"x\\u0001\u00e9\"", false, 5, "unrecognized enum Status value \"x\\x01\u00e9\""},
  };
  // Every case starts from 5, so the failing ones show v unchanged; "7" passes though no name has
  // it, since numbers are not checked against the table.
  for (const auto& c : cases) {
    int32_t v = 5;
    auto r = UnmarshalEnumJSON(c.json, "Status", values, v);
    EXPECT_EQ(r.has_value(), c.ok) << c.json;
    EXPECT_EQ(v, c.value) << c.json;
    if (!c.ok) {
      EXPECT_EQ(r.error().text(), c.error) << c.json;
    }
  }
  int32_t v = 5;
  // An unterminated string fails as invalid JSON, not as an unknown name.
  EXPECT_FALSE(UnmarshalEnumJSON("\"HEART", "Status", values, v).has_value());
  EXPECT_EQ(v, 5);
}

TEST(Gzip, CorruptInputFails) {
  // A gzip magic and deflate method followed by bytes that do not form a complete valid header and
  // stream.
  const std::string bad = "\x1f\x8b\x08\x00garbage";
  EXPECT_FALSE(Gunzip(std::span(reinterpret_cast<const uint8_t*>(bad.data()), bad.size())).has_value());
}

}  // namespace
}  // namespace ombrix::proto
