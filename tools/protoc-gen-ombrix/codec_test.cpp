// Generated records of the test schemas: encoding, decoding with every error,
// getters, text and JSON forms, registration and the descriptor splice, and
// libprotobuf's generated code of the same schemas as a differential oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <google/protobuf/descriptor.pb.h>

#include "base/json/write.h"
#include "kinds2.pb.h"
#include "kinds3.pb.h"
#include "message/runtime/gzip.h"
#include "message/runtime/registry.h"
#include "message/runtime/testing.h"
#include "tools/protoc-gen-ombrix/testdata/kinds2.pb.h"
#include "tools/protoc-gen-ombrix/testdata/kinds3.pb.h"

namespace {

using ombrix::proto::testing::Hex;
using ombrix::proto::testing::Unhex;
namespace k2 = ombrix::kinds2;
namespace k3 = ombrix::kinds3;

// Encodes a record and checks that the byte count equals Size(), so every test that encodes
// through here also checks the size computation.
template <class M>
std::string Encode(const M& m) {
  auto b = m.Marshal();
  EXPECT_TRUE(b.has_value());
  EXPECT_EQ(b->size(), m.Size());
  // When Marshal fails, the EXPECT_TRUE above has already recorded the failure; the empty result
  // then makes the caller's comparison fail as well.
  return b ? *b : "";
}

// A key byte is the field number shifted left by 3, OR'd with the wire type. For example, field 1
// as a varint is 08, and field 4 as length-delimited is 4 << 3 | 2 = 0x22.
TEST(Encode, FieldsInNumberOrderWithConstantKeys) {
  k2::TapType t;
  t.SetTapType(3);
  t.SetSourceIp("10.1.2.3");
  EXPECT_EQ(Hex(Encode(t)), "08 03 22 08 31 30 2e 31 2e 32 2e 33");

  // The fill lambdas capture nothing, so they convert to the plain function pointer, and the table
  // stays a simple aggregate.
  struct Case {
    const char* what;
    void (*fill)(k2::All&);
    const char* hex;
  } cases[] = {
      {"empty", [](k2::All&) {}, ""},
      {"present zero", [](k2::All& m) { m.SetU32(0); }, "08 00"},
      {"negative int32 takes ten bytes", [](k2::All& m) { m.SetI32(-1); }, "18 ff ff ff ff ff ff ff ff ff 01"},
      {"undeclared enum value", [](k2::All& m) { m.SetColor(static_cast<k2::Color>(7)); }, "40 07"},
      {"negative enum value", [](k2::All& m) { m.SetColor(static_cast<k2::Color>(-1)); }, "40 ff ff ff ff ff ff ff ff ff 01"},
      {"zigzag", [](k2::All& m) { m.SetS32(-2); m.SetS64(-1); }, "28 03 30 01"},
      {"fixed", [](k2::All& m) { m.SetF32(1); m.SetSf32(-1); m.SetF64(2); },
       "4d 01 00 00 00 51 02 00 00 00 00 00 00 00 5d ff ff ff ff"},
      {"float and double", [](k2::All& m) { m.SetFl(1); m.SetDb(1); }, "6d 00 00 80 3f 71 00 00 00 00 00 00 f0 3f"},
      {"present empty bytes, two-byte key", [](k2::All& m) { m.SetBlob(""); }, "82 01 00"},
      {"present empty text", [](k2::All& m) { m.SetText(""); }, "7a 00"},
      {"unpacked list", [](k2::All& m) { m.Ru32 = {1, 2}; }, "90 01 01 90 01 02"},
      {"packed option", [](k2::All& m) { m.Rs64 = {-1, 2}; }, "c2 01 02 01 04"},
      {"two empty records", [](k2::All& m) { m.Rleaf.resize(2); }, "b2 01 00 b2 01 00"},
      {"nested record", [](k2::All& m) { m.Leaf_.ensure().SetId(1); }, "8a 01 02 08 01"},
      {"oneof zero is written", [](k2::All& m) { m.Choice = k2::All_PickNum{0}; }, "f0 01 00"},
      {"field 510", [](k2::All& m) { m.SetBig(1); }, "f0 1f 01"},
      {"unknown bytes last", [](k2::All& m) { m.XXX_unrecognized = Unhex("f8 3e 01"); m.SetU32(1); }, "08 01 f8 3e 01"},
  };
  // Worked values from the table: -1 as int32 is sign-extended to 64 bits, giving nine ff bytes
  // and 01. Zigzag maps -2 to 3 and -1 to 1. Field 16 gives key 130, which is the two bytes 82 01.
  // Field 510 gives key 4080, which is f0 1f.
  for (const auto& c : cases) {
    k2::All m;
    c.fill(m);
    // The streamed text names the failing case, because the loop gives no other label.
    EXPECT_EQ(Hex(Encode(m)), c.hex) << c.what;
  }
}

// The cases expect that proto3 scalars are written only when they differ from zero. -0.0 compares
// equal to 0 and is dropped; NaN never compares equal and is written. Repeated scalars are written
// packed.
TEST(Encode, Proto3ImplicitPresenceAndPacking) {
  struct Case {
    const char* what;
    void (*fill)(k3::All3&);
    const char* hex;
  } cases[] = {
      {"zeros are not written", [](k3::All3& m) { m.U32 = 0; m.Text = ""; m.Blob = ""; m.Db = 0; m.Flag = false; }, ""},
      {"bytes", [](k3::All3& m) { m.SetBlob("b"); }, "72 01 62"},
      {"negative zero is not written", [](k3::All3& m) { m.Db = -0.0; }, ""},
      {"nan is written", [](k3::All3& m) { m.Db = std::numeric_limits<double>::quiet_NaN(); },
       "61 00 00 00 00 00 00 f8 7f"},
      {"packed sint64", [](k3::All3& m) { m.Rs64 = {-1, 1}; }, "8a 01 02 01 02"},
      {"packed double", [](k3::All3& m) { m.Rdb = {1}; }, "92 01 08 00 00 00 00 00 00 f0 3f"},
      {"empty strings in a list", [](k3::All3& m) { m.Rtext = {"", "a"}; }, "9a 01 00 9a 01 01 61"},
      {"oneof zero", [](k3::All3& m) { m.Count = k3::All3_CountInt{0}; }, "a8 01 00"},
      {"optional zero", [](k3::All3& m) { m.SetOpt(0); }, "b8 01 00"},
      {"present empty record", [](k3::All3& m) { m.Label_.ensure(); }, "7a 00"},
      {"packed fixed", [](k3::All3& m) { m.Rsf32 = {-1}; }, "c2 01 04 ff ff ff ff"},
  };
  for (const auto& c : cases) {
    k3::All3 m;
    c.fill(m);
    EXPECT_EQ(Hex(Encode(m)), c.hex) << c.what;
  }
  // Empty bytes received are not written again.
  k3::All3 blob;
  // 72 is field 14 as length-delimited, and 00 is an empty value. After decoding, Blob is simply
  // empty, so implicit presence drops it when encoding again.
  ASSERT_TRUE(blob.Unmarshal(Unhex("72 00")).has_value());
  EXPECT_EQ(Encode(blob), "");

  k3::ReadRequest r;
  r.AcceptedResponseTypes = {k3::ReadRequest_ResponseType::STREAMED_XOR_CHUNKS,
                             static_cast<k3::ReadRequest_ResponseType>(-1)};
  // 12 is field 2, packed. The length 0b = 11 counts one byte for value 1 plus ten bytes for the
  // sign-extended -1.
  EXPECT_EQ(Hex(Encode(r)), "12 0b 01 ff ff ff ff ff ff ff ff ff 01");
}

TEST(Encode, BuffersAndHooks) {
  k2::All m;
  m.SetU32(300);
  m.SetText("abc");
  const std::string want = Encode(m);
  // The buffer has four spare bytes filled with the marker 0xee, so any write past Size() would be
  // visible at its end.
  std::vector<uint8_t> big(want.size() + 4, 0xee);
  auto n = m.MarshalTo(big);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, want.size());
  EXPECT_EQ(std::string(big.begin(), big.begin() + static_cast<long>(want.size())), want);
  EXPECT_EQ(big.back(), 0xee);  // nothing written past Size()
  // The sized-buffer form writes into the last Size() bytes of the buffer, so the check compares
  // the tail rather than the head.
  auto tail = m.MarshalToSizedBuffer(big);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(std::string(big.end() - static_cast<long>(want.size()), big.end()), want);

  // The buffer is one byte too small. Both forms must fail with ErrShortBuffer and, as the next
  // lines check, leave every marker byte untouched.
  std::vector<uint8_t> small(want.size() - 1, 0xee);
  EXPECT_EQ(m.MarshalTo(small).error(), ombrix::proto::ErrShortBuffer());
  EXPECT_EQ(m.MarshalToSizedBuffer(small).error(), ombrix::proto::ErrShortBuffer());
  EXPECT_EQ(small, std::vector<uint8_t>(want.size() - 1, 0xee));

  std::string buf = "xy";
  // The hook appends after the existing content; "xy" stays in front.
  ASSERT_TRUE(m.MarshalHook(buf, true).has_value());
  EXPECT_EQ(buf, "xy" + want);
  // The non-deterministic hook is right whatever the buffer's capacity.
  for (size_t cap : {size_t{0}, want.size(), want.size() + 1, size_t{1000}}) {
    // The reserved capacity is 0, exactly the encoding's size, one more, or far more. Each case
    // makes the hook meet a different amount of free room.
    std::string b;
    b.reserve(cap);
    ASSERT_TRUE(m.MarshalHook(b, false).has_value());
    EXPECT_EQ(b, want) << cap;
  }
  std::string more = "xy";
  ASSERT_TRUE(m.MarshalHook(more, false).has_value());
  EXPECT_EQ(more, "xy" + want);
  // Req has none of its required fields set, so the hook must fail and leave the "xy" already in
  // the buffer unchanged.
  k2::Req missing;
  std::string kept = "xy";
  EXPECT_EQ(missing.MarshalHook(kept, false).error(), ombrix::proto::ErrRequiredNotSet());
  EXPECT_EQ(kept, "xy");
}

TEST(Clear, KeepsStorageAndEqualsANewRecord) {
  k2::All full;
  full.SetText(std::string(100, 't'));
  // Fifty list entries give the vectors real capacity, so Clear has storage it could either keep
  // or release.
  for (int i = 0; i < 50; ++i) {
    full.Ru32.push_back(static_cast<uint32_t>(i));
    full.Rleaf.emplace_back().SetId(static_cast<uint32_t>(i));
  }
  full.SetBlob("");
  full.Leaf_.ensure().SetId(1);
  // The bytes f8 3e form a key of 8056, which is field 1007 as a varint, followed by value 1. They
  // are carried through as unknown bytes.
  full.XXX_unrecognized = Unhex("f8 3e 01");
  const std::string bytes = Encode(full);

  k2::All m;
  ASSERT_TRUE(m.Unmarshal(bytes).has_value());
  // The capacities and the first leaf's address are saved before Clear, so later checks can show
  // the same storage is used again.
  const size_t leaves = m.Rleaf.capacity(), numbers = m.Ru32.capacity();
  const k2::Leaf* first = &m.Rleaf[0];
  m.Clear();
  EXPECT_EQ(m, k2::All());
  EXPECT_EQ(m.Size(), 0u);
  EXPECT_FALSE(m.HasText());
  EXPECT_FALSE(m.GetBlob().has_value());
  EXPECT_EQ(m.Rleaf.capacity(), leaves);
  EXPECT_EQ(m.Ru32.capacity(), numbers);
  ASSERT_TRUE(m.Unmarshal(bytes).has_value());
  EXPECT_EQ(m, full);
  // The same address after decoding again shows the cleared Leaf records themselves were refilled,
  // not rebuilt.
  EXPECT_EQ(&m.Rleaf[0], first);  // the records themselves are reused
  // A copy holds only what is visible.
  m.Rleaf.resize(2);
  k2::All copy = m;
  EXPECT_EQ(copy.Rleaf.size(), 2u);
  // Leaf i was given id i during filling, so the second entry holds 1.
  EXPECT_EQ(copy.Rleaf[1].GetId(), 1u);
  // Unlike Clear, Reset gives up the storage: the checks below expect an equal record and zero
  // capacity.
  m.Reset();
  EXPECT_EQ(m, k2::All());
  EXPECT_EQ(m.Rleaf.capacity(), 0u);
}

// One decode expectation: the input bytes in hex, the expected error text, and optionally the
// exact error value.
struct DecodeCase {
  const char* hex;
  const char* text;                     // "" for success
  const ombrix::proto::Error* error;    // the very value expected, when one
};

// Each case decodes into a fresh record. Empty text means success is expected. Otherwise the text
// must match, and when an error value is given, the result must equal that exact value, so errors
// from different packages with the same text are told apart.
template <class M>
void RunDecodeCases(const std::vector<DecodeCase>& cases) {
  for (const auto& c : cases) {
    M m;
    auto r = m.Unmarshal(Unhex(c.hex));
    if (*c.text == 0) {
      EXPECT_TRUE(r.has_value()) << c.hex << ": " << r.error().text();
      continue;
    }
    // ASSERT ends the whole run of cases at the first input that wrongly succeeds.
    ASSERT_FALSE(r.has_value()) << c.hex;
    EXPECT_EQ(r.error().text(), c.text) << c.hex;
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error) << c.hex;
    }
  }
}

// Worked keys from the table: 00 is field 0, which is rejected. 04 and 0c are end-group keys. 0a
// 00 sends field 1 as length-delimited although TapType is a varint. 36 and 37 are unknown fields
// with wire types 6 and 7.
TEST(Decode, ErrorsProto2) {
  const auto* eof = &ombrix::proto::ErrUnexpectedEOF();
  // 3b starts group 7. Without the end key 3c (7 << 3 | 4) the input runs out; with it, the group
  // is skipped. Ten bytes of 80 make a key varint too long, which is an overflow. A length of
  // ff…01 is -1, which is a negative length.
  RunDecodeCases<k2::TapType>({
      {"", "", nullptr},
      {"00", "proto: TapType: illegal tag 0 (wire type 0)", nullptr},
      {"04", "proto: TapType: wiretype end group for non-group", nullptr},
      {"0c", "proto: TapType: wiretype end group for non-group", nullptr},
      {"0a 00", "proto: wrong wireType = 2 for field TapType", nullptr},
      {"0b", "proto: wrong wireType = 3 for field TapType", nullptr},
      {"0e", "proto: wrong wireType = 6 for field TapType", nullptr},
      {"20 01", "proto: wrong wireType = 0 for field SourceIp", nullptr},
      {"36", "proto: illegal wireType 6", nullptr},
      {"37", "proto: illegal wireType 7", nullptr},
      {"08", "unexpected EOF", eof},
      {"08 80", "unexpected EOF", eof},
      {"22 05 61", "unexpected EOF", eof},
      {"30", "unexpected EOF", eof},
      {"31 00", "unexpected EOF", eof},
      {"3b 08 01", "unexpected EOF", eof},
      {"3b 08 01 3c", "", nullptr},
      {"80 80 80 80 80 80 80 80 80 80", "proto: integer overflow", &k2::ErrIntOverflowKinds2()},
      {"08 80 80 80 80 80 80 80 80 80 80 01", "proto: integer overflow", &k2::ErrIntOverflowKinds2()},
      {"22 ff ff ff ff ff ff ff ff ff 01", "proto: negative length found during unmarshaling",
       &k2::ErrInvalidLengthKinds2()},
      {"32 ff ff ff ff ff ff ff ff ff 01", "proto: negative length found during unmarshaling",
       &k2::ErrInvalidLengthKinds2()},
      // Field number 2^31 comes out negative after the cut to 32 bits.
      {"80 80 80 80 40", "proto: TapType: illegal tag -2147483648 (wire type 0)", nullptr},
  });
  // A nested record's error comes up unchanged.
  RunDecodeCases<k2::All>({
      {"8a 01 02 0a 00", "proto: wrong wireType = 2 for field Id", nullptr},
      {"8a 01 01 00", "proto: Leaf: illegal tag 0 (wire type 0)", nullptr},
      {"6d 00 00 80", "unexpected EOF", eof},
      {"b2 01 03 08 01", "unexpected EOF", eof},
  });
  // Other packages' error values are not these.
  EXPECT_FALSE(k2::ErrIntOverflowKinds2() == k3::ErrIntOverflowKinds3());
}

// The proto3 cases show other texts for the same faults. Wire type 7 on the known field 9 is
// reported as a wrong type for F32, and the overlong key prints its whole value, 2^34 =
// 17179869184.
TEST(Decode, SettingsOfProto3Files) {
  RunDecodeCases<k3::All3>({
      {"02", "proto: All3: illegal tag 0 (wire type 2)", nullptr},
      // The second value is the whole key here.
      {"80 80 80 80 40", "proto: All3: illegal tag -2147483648 (wire type 17179869184)", nullptr},
      {"0c", "proto: All3: wiretype end group for non-group", nullptr},
      {"4f", "proto: wrong wireType = 7 for field F32", nullptr},
      {"82 01 00", "", nullptr},
      {"8a 01 03 01", "unexpected EOF", &ombrix::proto::ErrUnexpectedEOF()},
  });
  k3::All3 keep;
  // 08 ff ff leaves U32's varint unfinished. Two bytes of 7 bits give 127 + 127 × 128 = 16383 =
  // 0x3fff, which this record keeps.
  EXPECT_FALSE(keep.Unmarshal(Unhex("08 ff ff")).has_value());
  EXPECT_EQ(keep.U32, 0x3fffu);  // what was read stays
  k2::All drop;
  // The same input fails on the proto2 record, and U32 stays unset because the varint never
  // completes.
  EXPECT_FALSE(drop.Unmarshal(Unhex("08 ff ff")).has_value());
  EXPECT_FALSE(drop.HasU32());  // set only once the varint is complete
}

// A Tree whose child chain is `levels` records deep below the top one.
std::string NestedTrees(int levels) {
  // Each level is a key and the length of all below it, so the headers are
  // found inside out and written outside in.
  const std::string leaf = Unhex("10 01");
  // Headers are built innermost first, because each one's length depends on everything inside it.
  std::vector<std::string> headers;
  // The leaf 10 01 is field 2 as varint value 1, so the innermost length is 2.
  size_t below = leaf.size();
  for (int k = 0; k < levels; ++k) {
    // 0a is field 1, length-delimited: the child link.
    std::string h = "\x0a";
    // Varint encoding of the length. For example, 130 gives 82 01, since 130 & 0x7f = 2 with the
    // high bit set, then 130 >> 7 = 1.
    for (size_t n = below;; n >>= 7) {
      if (n < 0x80) {
        h.push_back(static_cast<char>(n));
        break;
      }
      h.push_back(static_cast<char>((n & 0x7f) | 0x80));
    }
    // The next level out must count this header too, so it is added to the running length.
    below += h.size();
    headers.push_back(std::move(h));
  }
  std::string out;
  // Writing the headers in reverse order puts the outermost one first.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) out += *it;
  return out + leaf;
}

// A chain 100 levels deep decodes, and 100 GetChild steps reach the leaf value 1. Both 101 levels
// and 100000 levels must fail with ErrMaxDepth.
TEST(Decode, NestingDepthIsBounded) {
  k2::Tree ok;
  ASSERT_TRUE(ok.Unmarshal(NestedTrees(100)).has_value());
  const k2::Tree* t = &ok;
  for (int k = 0; k < 100; ++k) t = t->GetChild();
  EXPECT_EQ(t->GetV(), 1u);
  for (int levels : {101, 100000}) {
    k2::Tree deep;
    EXPECT_EQ(deep.Unmarshal(NestedTrees(levels)).error(), ombrix::proto::ErrMaxDepth()) << levels;
  }
}

TEST(Decode, ListRoomIsBoundedByTheInput) {
  // Packed runs and repeated records reserve no more elements than the
  // bytes that remain could hold.
  k2::All m;
  // 92 01 is field 18, packed, with 5 bytes. Five one-byte varints give five values, so at most
  // five elements may be reserved.
  ASSERT_TRUE(m.Unmarshal(Unhex("92 01 05 01 02 03 04 05")).has_value());
  EXPECT_LE(m.Ru32.capacity(), 5u);
  k2::All r;
  // Each empty leaf takes three bytes (b2 01 00). Three of them must give size 3, with capacity of
  // at most 4.
  ASSERT_TRUE(r.Unmarshal(Unhex("b2 01 00 b2 01 00 b2 01 00")).has_value());
  EXPECT_EQ(r.Rleaf.size(), 3u);
  EXPECT_LE(r.Rleaf.capacity(), 4u);
  // With packed_reserve=all an enumeration run is counted first too.
  k3::ReadRequest e;
  // 12 03 carries three one-byte enumeration values, and the capacity is expected to be exactly 3.
  ASSERT_TRUE(e.Unmarshal(Unhex("12 03 01 00 01")).has_value());
  EXPECT_EQ(e.AcceptedResponseTypes.size(), 3u);
  EXPECT_EQ(e.AcceptedResponseTypes.capacity(), 3u);
}

TEST(Decode, TruncationAtEveryPrefix) {
  k2::All m;
  m.SetU32(300);
  m.SetI32(-5);
  m.SetText("hello");
  m.SetBlob("");
  m.Leaf_.ensure().Tags = {"a", "bc"};
  m.Rleaf.resize(2);
  m.Rleaf[1].SetId(9);
  m.SetFl(2.5);
  m.SetDb(-1);
  m.Rs64 = {1, -300};
  m.SetBig(7);
  const std::string full = Encode(m);
  // Every strict prefix of the encoding is tried. A prefix that ends on a field boundary may
  // decode; any other must fail with exactly ErrUnexpectedEOF, not some other error.
  for (size_t len = 0; len < full.size(); ++len) {
    k2::All d;
    auto r = d.Unmarshal(std::string_view(full).substr(0, len));
    if (!r) {
      EXPECT_EQ(r.error(), ombrix::proto::ErrUnexpectedEOF()) << len << ": " << r.error().text();
    }
  }
  k2::All d;
  ASSERT_TRUE(d.Unmarshal(full).has_value());
  EXPECT_EQ(d, m);
}

TEST(Decode, MergingValuesListsAndUnknownFields) {
  k2::All m;
  // Two occurrences of a singular number: the second wins; of a record: they
  // merge; lists keep both, packed and unpacked runs mixed.
  ASSERT_TRUE(m.Unmarshal(Unhex("08 01 08 02 8a 01 02 08 05 8a 01 03 12 01 61 90 01 01 92 01 02 02 03")).has_value());
  EXPECT_EQ(m.GetU32(), 2u);
  EXPECT_EQ(m.Leaf_->GetId(), 5u);
  EXPECT_EQ(m.Leaf_->Tags, std::vector<std::string>{"a"});
  EXPECT_EQ(m.Ru32, (std::vector<uint32_t>{1, 2, 3}));
  // The re-encoding writes one merged Leaf and the list unpacked, one key per value, whatever form
  // it arrived in.
  EXPECT_EQ(Hex(*m.Marshal()), "08 02 8a 01 05 08 05 12 01 61 90 01 01 90 01 02 90 01 03");

  // Unknown fields in the middle are kept byte for byte and written last.
  k2::TapType t;
  // Besides the known fields 1 (08 01) and 4 (22 01 61), every byte is unknown: a five-byte varint
  // field, group bytes kept as they stand, and a fixed32 field 8 (45).
  ASSERT_TRUE(t.Unmarshal(Unhex("08 01 b8 f0 04 05 3b 08 01 33 3c 34 22 01 61 45 01 02 03 04")).has_value());
  EXPECT_EQ(Hex(t.XXX_unrecognized), "b8 f0 04 05 3b 08 01 33 3c 34 45 01 02 03 04");
  EXPECT_EQ(Hex(*t.Marshal()), "08 01 22 01 61 b8 f0 04 05 3b 08 01 33 3c 34 45 01 02 03 04");

  // Field number 2^32 + 1 is field 1 after the cut.
  k2::TapType cut;
  // The key varint is longer than 32 bits, and only the low 32 bits of its field number are kept,
  // which here leaves field 1 with value 7.
  ASSERT_TRUE(cut.Unmarshal(Unhex("88 80 80 80 80 02 07")).has_value());
  EXPECT_EQ(cut.GetTapType(), 7u);

  // A uint32 keeps the low 32 bits; an int32 sent in ten bytes comes back.
  k2::All w;
  // 85 80 80 80 10 is 5 + 2^32, and the uint32 keeps 5. The ten-byte -1 comes back as int32 -1.
  // The undeclared color 7 is kept as it stands.
  ASSERT_TRUE(w.Unmarshal(Unhex("08 85 80 80 80 10 18 ff ff ff ff ff ff ff ff ff 01 40 07")).has_value());
  EXPECT_EQ(w.GetU32(), 5u);
  EXPECT_EQ(w.GetI32(), -1);
  EXPECT_EQ(static_cast<int32_t>(w.GetColor()), 7);

  // Bytes of length zero stay present; a second occurrence replaces.
  k2::All b;
  b.SetBlob("old");
  ASSERT_TRUE(b.Unmarshal(Unhex("82 01 00")).has_value());
  ASSERT_TRUE(b.HasBlob());
  EXPECT_TRUE(b.GetBlob()->empty());

  // A failing nested record stays in place with what it had decoded.
  k2::All f;
  // The leaf holds 08 02 (id 2), then 10 01, which is field 2 as a varint while Tags is
  // length-delimited. Decoding fails after id 2 was already stored.
  EXPECT_FALSE(f.Unmarshal(Unhex("08 01 b2 01 04 08 02 10 01")).has_value());
  EXPECT_EQ(f.GetU32(), 1u);
  ASSERT_EQ(f.Rleaf.size(), 1u);
  EXPECT_EQ(f.Rleaf[0].GetId(), 2u);

  // Oneof: the last alternative replaces.
  k2::All o;
  // f0 01 05 sets pick_num to 5, then fa 01 01 61 sets pick_text to "a". That replaces the
  // alternative, so GetPickNum falls back to 0.
  ASSERT_TRUE(o.Unmarshal(Unhex("f0 01 05 fa 01 01 61")).has_value());
  EXPECT_EQ(o.GetPickText(), "a");
  EXPECT_EQ(o.GetPickNum(), 0u);

  // Merge: set values replace, records merge, lists append.
  k2::All dst, src;
  dst.SetU32(1);
  dst.Ru32 = {1};
  dst.Leaf_.ensure().SetId(1);
  src.SetU32(2);
  src.Ru32 = {2};
  src.Leaf_.ensure().Tags = {"t"};
  src.XXX_unrecognized = Unhex("f8 3e 01");
  dst.Merge(src);
  EXPECT_EQ(dst.GetU32(), 2u);
  EXPECT_EQ(dst.Ru32, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(dst.Leaf_->GetId(), 1u);
  EXPECT_EQ(dst.Leaf_->Tags.size(), 1u);
  EXPECT_EQ(Hex(dst.XXX_unrecognized), "f8 3e 01");
  // 20 01 is field 4 as varint value 1, unknown inside Leaf, to show that DiscardUnknown also
  // reaches nested records.
  dst.Leaf_->XXX_unrecognized = "\x20\x01";
  dst.DiscardUnknown();
  EXPECT_TRUE(dst.XXX_unrecognized.empty());
  EXPECT_TRUE(dst.Leaf_->XXX_unrecognized.empty());
  dst.Reset();
  EXPECT_EQ(dst, k2::All());
  EXPECT_EQ(dst.Size(), 0u);
}

TEST(Required, EncodeAndDecodeCheckThem) {
  k2::Req r;
  r.SetType(1);
  // Only Type is set; the missing Count makes encoding fail.
  EXPECT_EQ(r.Marshal().error(), ombrix::proto::ErrRequiredNotSet());
  r.SetCount(0);
  // Count 0 is enough: a required field needs presence, not a non-zero value.
  EXPECT_EQ(Hex(*r.Marshal()), "08 01 10 00");
  // A nested record's missing field fails the whole encoding.
  r.Inner.ensure().SetType(1);
  EXPECT_EQ(r.Marshal().error().text(), "proto: required field not set");

  k2::Req d;
  // An empty input, and one with only field 3 ("a"), both lack the required fields.
  EXPECT_EQ(d.Unmarshal(Unhex("")).error(), ombrix::proto::ErrRequiredNotSet());
  EXPECT_EQ(d.Unmarshal(Unhex("1a 01 61")).error(), ombrix::proto::ErrRequiredNotSet());
  k2::Req pre;
  pre.SetType(1);  // present before, but not in this input: does not count
  // Type was set before this call, but the input lacks it, so decoding fails; required presence
  // counts only what this input brings.
  EXPECT_FALSE(pre.Unmarshal(Unhex("10 02")).has_value());
  EXPECT_TRUE(pre.Unmarshal(Unhex("08 01 10 02")).has_value());

  // Merge of a source without its required fields still merges.
  k2::Req dst, src;
  // The source lacks its required fields, yet Merge copies Note without complaint.
  src.SetNote("n");
  dst.Merge(src);
  EXPECT_EQ(dst.GetNote(), "n");
}

TEST(Required, AnyNumberOfFields) {
  // Every field set but one, for a missing field in each word of flags.
  auto input = [](int skip) {
    std::string out;
    for (int f = 1; f <= 70; ++f) {
      if (f == skip) continue;
      const unsigned key = static_cast<unsigned>(f) << 3;
      if (key < 0x80) {
        out.push_back(static_cast<char>(key));
      } else {
        out.push_back(static_cast<char>((key & 0x7f) | 0x80));
        out.push_back(static_cast<char>(key >> 7));
      }
      out.push_back(1);
    }
    return out;
  };
  k2::ManyRequired ok;
  // skip 0 matches no field, so this is the complete input.
  ASSERT_TRUE(ok.Unmarshal(input(0)).has_value());
  // Fields are written in number order, so the encoding reproduces the input byte for byte.
  EXPECT_EQ(*ok.Marshal(), input(0));
  // Fields 1 and 64 are the first and last of the first 64; fields 65 and 70 fall beyond them.
  for (int skip : {1, 64, 65, 70}) {
    k2::ManyRequired m;
    EXPECT_EQ(m.Unmarshal(input(skip)).error(), ombrix::proto::ErrRequiredNotSet()) << skip;
    EXPECT_EQ(m.Marshal().error(), ombrix::proto::ErrRequiredNotSet()) << skip;
  }
}

TEST(Getters, DefaultsAndAbsentRecords) {
  const k2::All& none = k2::All::default_instance();
  EXPECT_EQ(none.GetMasklen(), 32u);
  EXPECT_EQ(k2::Default_All_Masklen, 32u);
  EXPECT_EQ(none.GetDcolor(), k2::Color::GREEN);
  // Color declares no default, so it falls back to its first listed value.
  EXPECT_EQ(none.GetColor(), k2::Color::RED);  // the first listed value
  EXPECT_EQ(none.GetDtext(), "x\"y");
  EXPECT_TRUE(none.GetDflag());
  EXPECT_EQ(none.GetDfl(), 1.5f);
  EXPECT_EQ(none.GetLeaf(), nullptr);
  EXPECT_TRUE(none.GetRu32().empty());
  EXPECT_FALSE(none.GetBlob().has_value());
  EXPECT_EQ(none.GetInner(), k2::All_Inner::ZERO);
  k2::All set;
  set.SetMasklen(0);
  EXPECT_EQ(set.GetMasklen(), 0u);
  // Masklen is field 25: 25 << 3 = 200 = c8, then 01 00. It is written even though 0 differs from
  // its default.
  EXPECT_EQ(Hex(*set.Marshal()), "c8 01 00");  // a default set explicitly is written
}

TEST(Getters, FieldBindingTexts) {
  // Declaration order; the kind of every wire form; json= only where it
  // differs; enumerations by full name; defaults as numbers or raw text.
  const auto& b = k2::All::kFieldBindings;
  // The count must match All's number of declared fields.
  ASSERT_EQ(b.size(), 36u);
  const struct {
    size_t index;
    std::string_view want;
  } cases[] = {
      {0, "varint,1,opt,name=u32"},
      {4, "zigzag32,5,opt,name=s32"},
      {7, "varint,8,opt,name=color,enum=kinds2.Color"},
      {10, "fixed32,11,opt,name=sf32"},
      {13, "fixed64,14,opt,name=db"},
      {16, "bytes,17,opt,name=leaf"},
      {19, "varint,20,rep,name=rcolor,enum=kinds2.Color"},
      {24, "varint,25,opt,name=masklen,def=32"},
      {25, "varint,26,opt,name=dcolor,enum=kinds2.Color,def=2"},
      {26, "bytes,27,opt,name=dtext,def=x\"y"},
      {27, "varint,28,opt,name=dflag,def=1"},
      {28, "fixed32,29,opt,name=dfl,def=1.5"},
      {29, "varint,30,opt,name=pick_num,json=pickNum"},
      {32, "varint,33,opt,name=inner,enum=kinds2.All.Inner"},
      {34, "varint,35,opt,name=vtap_flow_1s_enabled,json=vtapFlow1sEnabled"},
      {35, "varint,510,opt,name=big"},
  };
  // The index is the declaration position, not the field number. Index 35 is field 510.
  for (const auto& c : cases) EXPECT_EQ(b[c.index], c.want) << c.index;
  EXPECT_EQ(k2::Req::kFieldBindings[0], "varint,1,req,name=type");
  EXPECT_EQ(k3::All3::kFieldBindings[5], "zigzag64,6,opt,name=s64");
}

TEST(Text, CompactAndMultiline) {
  k2::All m;
  m.SetColor(k2::Color::GREEN);
  m.SetText("a\"b\n");
  m.Leaf_.ensure().SetId(1);
  m.Rcolor = {k2::Color::RED, static_cast<k2::Color>(9)};
  m.SetBlob("");
  m.XXX_unrecognized = Unhex("b8 3e 05");
  // The unknown bytes b8 3e 05 form key 7992, which is field 999 with value 5. It is printed after
  // the known fields. The undeclared color 9 prints as a number.
  EXPECT_EQ(m.String(), "color:GREEN text:\"a\\\"b\\n\" blob:\"\" leaf:<id:1 > rcolor:RED rcolor:9 999:5 ");
  EXPECT_EQ(m.TextString(),
            "color: GREEN\ntext: \"a\\\"b\\n\"\nblob: \"\"\nleaf: <\n  id: 1\n>\nrcolor: RED\nrcolor: 9\n"
            "/* 3 unknown bytes */\n999: 5\n");
  EXPECT_EQ(k2::All().String(), "");
  EXPECT_EQ(ombrix::proto::String(nullptr), "<nil>");
  k3::All3 z;
  z.U32 = 0;
  z.Kind = k3::ReadRequest_ResponseType::STREAMED_XOR_CHUNKS;
  z.Count = k3::All3_CountFloat{0.5};
  // U32 0 is left out because proto3 omits zero; the oneof float is printed under its own name.
  EXPECT_EQ(z.String(), "kind:STREAMED_XOR_CHUNKS count_float:0.5 ");
}

TEST(JSON, SchemaNamesInMemberOrder) {
  k2::All m;
  m.SetU32(0);
  m.SetColor(k2::Color::BLUE);
  m.SetBlob("");  // empty bytes are left out
  m.SetText("t");
  m.Leaf_.ensure();
  m.Rtext = {"x"};
  m.SetFl(0.1f);
  m.SetU64(18446744073709551615ull);
  m.XXX_unrecognized = "\x20\x01";
  ombrix::json::WriteOptions o;
  o.order = ombrix::json::KeyOrder::member;
  EXPECT_EQ(ombrix::json::Write(m.ToJSON(), o),
            R"({"u32":0,"u64":18446744073709551615,"color":3,"fl":0.1,"text":"t","leaf":{},"rtext":["x"]})");
  k2::All b;
  b.SetBlob("\xff\x00");
  // Bytes are base64-encoded: ff 00 gives "/w==".
  EXPECT_EQ(ombrix::json::Write(b.ToJSON(), o), R"({"blob":"/w=="})");
  k3::All3 z;
  z.I32 = 0;
  z.Flag = true;
  // I32 0 is omitted; only the true Flag remains.
  EXPECT_EQ(ombrix::json::Write(z.ToJSON(), o), R"({"flag":true})");
}

TEST(Registration, NamesTablesAndDescriptors) {
  // The Init calls run before any lookup, so the registry holds both files' names.
  k3::InitKinds3();
  k2::InitKinds2();
  auto& r = ombrix::proto::GlobalRegistry();
  EXPECT_TRUE(r.HasMessage("kinds2.All"));
  EXPECT_TRUE(r.HasMessage("kinds2.All.Nested"));
  EXPECT_TRUE(r.HasMessage("kinds3_ombrix.ReadRequest"));
  ASSERT_NE(r.EnumValueTable("kinds3_ombrix.ReadRequest_ResponseType"), nullptr);
  EXPECT_EQ(r.EnumValueTable("kinds3_ombrix.ReadRequest_ResponseType")->at("STREAMED_XOR_CHUNKS"), 1);
  EXPECT_EQ(r.EnumNameTable("kinds2.All_Inner")->size(), 2u);
  auto made = r.NewMessage("kinds2.TapType");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->FullName(), "kinds2.TapType");
  EXPECT_EQ(r.NewMessage("kinds2.Nope"), nullptr);

  // The path is the element's index within the file's message list, then within its nested list;
  // Req is fourth at the top level.
  EXPECT_EQ(EnumDescriptor(k3::ReadRequest_ResponseType{}).path, (std::vector<int>{1, 0}));
  EXPECT_EQ(k2::All_Nested().Descriptor().path, (std::vector<int>{1, 0}));
  EXPECT_EQ(k2::Req().Descriptor().path, (std::vector<int>{3}));
  // The descriptor shares the file's gzipped bytes, since the data pointers are equal.
  EXPECT_EQ(k2::Req().Descriptor().gzipped.data(), k2::fileDescriptorKinds2().data());
  EXPECT_EQ(r.FileDescriptor("kinds2.proto")->data(), k2::fileDescriptorKinds2().data());
}

TEST(Descriptor, SplicedAsTheSettingsSay) {
  auto gz = k2::fileDescriptorKinds2();
  ASSERT_GE(gz.size(), 10u);
  // The first ten bytes must be this fixed gzip header, with the modification time zero.
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(gz.data()), 10)), "1f 8b 08 00 00 00 00 00 02 ff");
  auto plain = ombrix::proto::Gunzip(gz);
  ASSERT_TRUE(plain.has_value());
  google::protobuf::FileDescriptorProto fd;
  ASSERT_TRUE(fd.ParseFromString(*plain));
  EXPECT_EQ(fd.name(), "kinds2.proto");
  EXPECT_FALSE(fd.has_syntax());
  EXPECT_FALSE(fd.has_source_code_info());
  // Message 1 is All, and its field 34 keeps the json name as given rather than one derived from
  // the field name.
  EXPECT_EQ(fd.message_type(1).field(34).json_name(), "vtapFlow1sEnabled");
  for (const auto& msg : fd.message_type())
    for (const auto& f : msg.field()) EXPECT_TRUE(f.has_json_name()) << f.name();
  // Defaults appear here as text: the number 32 and the enum name GREEN, whereas the bindings give
  // def=2.
  EXPECT_EQ(fd.message_type(1).field(24).default_value(), "32");
  EXPECT_EQ(fd.message_type(1).field(25).default_value(), "GREEN");
  // The options record is last and holds the options in the given order,
  // which is not number order.
  const std::string opts = Unhex("c8 e2 1e 01 d0 e2 1e 01 e0 e2 1e 01 98 e3 1e 00 5a 06") + "kinds2";
  // 42 is field 8 as length-delimited, the file's options, followed by its one-byte length.
  const std::string tail = "\x42" + std::string(1, static_cast<char>(opts.size())) + opts;
  ASSERT_GE(plain->size(), tail.size());
  EXPECT_EQ(Hex(plain->substr(plain->size() - tail.size())), Hex(tail));

  auto plain3 = ombrix::proto::Gunzip(k3::fileDescriptorKinds3());
  google::protobuf::FileDescriptorProto fd3;
  ASSERT_TRUE(fd3.ParseFromString(*plain3));
  EXPECT_EQ(fd3.syntax(), "proto3");
  // 62 is field 12 as length-delimited, then length 6 and "proto3"; it must be the last 8 bytes.
  EXPECT_EQ(plain3->substr(plain3->size() - 8), std::string("\x62\x06proto3"));
  EXPECT_EQ(fd3.dependency(0), "ombrix_options.proto");
}

// Random records of the test schemas, through libprotobuf's generated code.
class Oracle : public ::testing::Test {
 protected:
  // The fixed seed gives every run the same records, so a failure can be reproduced.
  std::mt19937_64 rng{12345};
  // Shifting by a random 0 to 63 bits spreads values over every magnitude, giving short varints as
  // well as ten-byte ones.
  uint64_t u() { return rng() >> (rng() % 64); }
  bool coin() { return rng() & 1; }
  std::string text() {
    // Length 0 to 11, with arbitrary bytes including zero and bytes that are not UTF-8.
    std::string s(rng() % 12, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  }
  // proto3 texts must be UTF-8 for libprotobuf.
  std::string utf8() {
    std::string s(rng() % 12, '\0');
    // Only printable ASCII, 0x20 to 0x7e.
    for (auto& c : s) c = static_cast<char>(0x20 + rng() % 95);
    return s;
  }
  double dbl() {
    double d;
    do {
      uint64_t bits = rng();
      std::memcpy(&d, &bits, 8);
    } while (std::isnan(d) || d == 0);
    return d;
  }

  float flt() {
    float f;
    // Narrowing can turn a small double into 0, so the float is checked again.
    do f = static_cast<float>(dbl());
    while (f == 0 || std::isnan(f));
    return f;
  }

  void fill(kinds2::All& m) {
    if (coin()) m.set_u32(static_cast<uint32_t>(u()));
    if (coin()) m.set_u64(u());
    if (coin()) m.set_i32(static_cast<int32_t>(u()));
    if (coin()) m.set_i64(static_cast<int64_t>(u()));
    if (coin()) m.set_s32(static_cast<int32_t>(u()));
    if (coin()) m.set_s64(static_cast<int64_t>(u()));
    if (coin()) m.set_flag(coin());
    // Colors are drawn only from 1 to 3.
    if (coin()) m.set_color(static_cast<kinds2::Color>(1 + rng() % 3));
    if (coin()) m.set_f32(static_cast<uint32_t>(u()));
    if (coin()) m.set_f64(u());
    if (coin()) m.set_sf32(static_cast<int32_t>(u()));
    if (coin()) m.set_sf64(static_cast<int64_t>(u()));
    if (coin()) m.set_fl(flt());
    if (coin()) m.set_db(dbl());
    if (coin()) m.set_text(text());
    if (coin()) m.set_blob(text());
    if (coin()) m.mutable_leaf()->set_id(static_cast<uint32_t>(u()));
    for (int i = rng() % 4; i > 0; --i) m.add_ru32(static_cast<uint32_t>(u()));
    for (int i = rng() % 4; i > 0; --i) m.add_ri32(static_cast<int32_t>(u()));
    for (int i = rng() % 3; i > 0; --i) m.add_rcolor(static_cast<kinds2::Color>(1 + rng() % 3));
    for (int i = rng() % 3; i > 0; --i) m.add_rtext(text());
    for (int i = rng() % 3; i > 0; --i) m.add_rleaf()->add_tags(text());
    for (int i = rng() % 3; i > 0; --i) m.add_rdb(dbl());
    for (int i = rng() % 3; i > 0; --i) m.add_rs64(static_cast<int64_t>(u()));
    // One of three oneof alternatives, or none in a quarter of the cases.
    switch (rng() % 4) {
      case 0: m.set_pick_num(static_cast<uint32_t>(u())); break;
      case 1: m.set_pick_text(text()); break;
      case 2: m.mutable_pick_leaf()->set_id(1); break;
      default: break;
    }
    if (coin()) m.mutable_nested()->set_v(static_cast<int32_t>(u()));
    if (coin()) m.set_big(static_cast<uint32_t>(u()));
  }

  void fill(kinds3::All3& m) {
    if (coin()) m.set_u32(static_cast<uint32_t>(u()));
    if (coin()) m.set_i64(static_cast<int64_t>(u()));
    if (coin()) m.set_s32(static_cast<int32_t>(u()));
    if (coin()) m.set_s64(static_cast<int64_t>(u()));
    // Only true is set, because false is proto3's zero and would behave like an unset field.
    if (coin()) m.set_flag(true);
    if (coin()) m.set_kind(kinds3::ReadRequest::STREAMED_XOR_CHUNKS);
    if (coin()) m.set_fl(flt());
    if (coin()) m.set_db(dbl());
    if (coin()) m.set_text(utf8());
    if (coin()) m.set_blob(text());
    if (coin()) m.mutable_label()->set_name(utf8());
    for (int i = rng() % 4; i > 0; --i) m.add_ru64(u());
    for (int i = rng() % 4; i > 0; --i) m.add_rs64(static_cast<int64_t>(u()));
    for (int i = rng() % 3; i > 0; --i) m.add_rdb(dbl());
    for (int i = rng() % 3; i > 0; --i) m.add_rtext(utf8());
    for (int i = rng() % 3; i > 0; --i) m.add_rblob(text());
    for (int i = rng() % 3; i > 0; --i) m.add_rsf32(static_cast<int32_t>(u()));
    switch (rng() % 4) {
      case 0: m.set_count_int(u()); break;
      case 1: m.set_count_float(dbl()); break;
      case 2: m.mutable_count_label()->set_value(utf8()); break;
      default: break;
    }
    if (coin()) m.set_opt(static_cast<uint32_t>(u()));
  }

  // Each record is encoded by libprotobuf and decoded by ours. Our encoding must match those bytes
  // exactly, and libprotobuf must then parse our bytes and produce the same encoding again.
  template <class Theirs, class Ours>
  void roundTrip(int count) {
    for (int i = 0; i < count; ++i) {
      Theirs t;
      fill(t);
      const std::string bytes = t.SerializeAsString();
      Ours o;
      auto r = o.Unmarshal(bytes);
      ASSERT_TRUE(r.has_value()) << r.error().text();
      // The failure message prints the record in libprotobuf's short text form.
      ASSERT_EQ(Hex(*o.Marshal()), Hex(bytes)) << t.ShortDebugString();
      Theirs back;
      ASSERT_TRUE(back.ParseFromString(*o.Marshal()));
      ASSERT_EQ(back.SerializeAsString(), bytes);
    }
  }
};

// Each test gets a fresh fixture, so both start from seed 12345.
TEST_F(Oracle, Proto2RecordsDecodeAndEncodeTheSame) { roundTrip<kinds2::All, k2::All>(2000); }
TEST_F(Oracle, Proto3RecordsDecodeAndEncodeTheSame) { roundTrip<kinds3::All3, k3::All3>(2000); }

}  // namespace
