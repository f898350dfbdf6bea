/*
 * Checks custom tags: the byte form and its decoding, decoding of short input, how id tracks the
 * code, key=value text, name lookup and validation, and pooling with reference counts.
 */
#include "server/libs/flow-metrics/custom_tag.h"

#include <gtest/gtest.h>

#include "server/libs/flow-metrics/package.h"

namespace ombrix::flow_metrics {
namespace {

// Copies the encoder's bytes so that they can be compared with a list of expected bytes.
std::vector<uint8_t> bytes(const codec::SimpleEncoder& e) { return {e.Bytes().begin(), e.Bytes().end()}; }

// Code 5 selects bits 0 and 2, so only "a" and "bc" are encoded and the empty middle value is
// skipped.
CustomTag threeValues(CustomTagMeta& meta) {
  CustomTag t;
  t.Meta = &meta;
  t.Values = {"a", "", "bc"};
  t.Code = 5;
  return t;
}

TEST(CustomTag, EncodeDecodeRoundTrip) {
  CustomTagMeta meta{{"x", "y", "z"}};
  CustomTag t = threeValues(meta);
  // The first 8 bytes are the code; then come length 1 with 'a' and length 2 with "bc".
  const std::vector<uint8_t> want = {5, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 2, 'b', 'c'};
  codec::SimpleEncoder e;
  t.Encode(e);
  EXPECT_EQ(bytes(e), want);

  CustomTag d;
  // A stale id, which Decode must replace with the bytes it read.
  d.SetID("old");
  codec::SimpleDecoder dec(want);
  d.Decode(dec);
  EXPECT_FALSE(dec.Failed());
  EXPECT_EQ(d.Code, 5u);
  EXPECT_EQ(d.Values, (std::vector<std::string>{"a", "", "bc"}));
  EXPECT_EQ(d.id, std::string(want.begin(), want.end()));
  e.Reset();
  d.Encode(e);  // the id, as it is
  EXPECT_EQ(bytes(e), want);

  // The given code in place of the tag's, whatever its id holds.
  e.Reset();
  // Code 1 keeps only bit 0, so only "a" follows the code.
  d.EncodeWithCode(1, e);
  EXPECT_EQ(bytes(e), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 1, 'a'}));

  CustomTag zero;
  e.Reset();
  zero.Encode(e);
  const std::vector<uint8_t> zeros = bytes(e);
  EXPECT_EQ(zeros, std::vector<uint8_t>(8, 0));
  codec::SimpleDecoder z(zeros);
  d.Decode(z);
  // A zero code decodes to no values at all.
  EXPECT_TRUE(d.Values.empty());

  CustomTag longValue;
  longValue.Values = {std::string(300, 'v')};
  longValue.Code = 1;
  e.Reset();
  longValue.Encode(e);
  // The 300-byte value is written as a length byte of 255 followed by 255 bytes.
  ASSERT_EQ(e.Len(), 8u + 1 + 255);
  EXPECT_EQ(e.Bytes()[8], 0xff);
}

TEST(CustomTag, DecodeFailures) {
  CustomTag t;
  // Bit 3 with no value bytes after the code.
  const std::vector<uint8_t> codeOnly = {8, 0, 0, 0, 0, 0, 0, 0};
  t.SetID("kept");
  codec::SimpleDecoder d(codeOnly);
  t.Decode(d);
  EXPECT_TRUE(d.Failed());
  EXPECT_EQ(t.Code, 8u);
  // Bit 3 is the highest set bit, so four slots are pushed. The failed read of the last one leaves
  // it empty as well.
  EXPECT_EQ(t.Values, (std::vector<std::string>{"", "", "", ""}));
  EXPECT_EQ(t.id, "kept");

  const std::vector<uint8_t> shortCode = {1, 0, 0, 0, 0};
  codec::SimpleDecoder s(shortCode);
  t.Decode(s);
  EXPECT_TRUE(s.Failed());
  // A code cut short reads as 0, so no values are read, and since the decoder failed the id stays.
  EXPECT_EQ(t.Code, 0u);
  EXPECT_TRUE(t.Values.empty());
  EXPECT_EQ(t.id, "kept");
}

TEST(CustomTag, IdFollowsTheCode) {
  CustomTagMeta meta{{"x", "y", "z"}};
  CustomTag t = threeValues(meta);
  codec::SimpleEncoder e;
  e.WriteU8(99);
  // 13 bytes: 8 for the code, 1+1 for "a" and 1+2 for "bc".
  EXPECT_EQ(t.GetID(e).size(), 13u);
  EXPECT_EQ(e.Len(), 13u);  // the encoder was emptied first
  const std::string first = t.id;
  t.SetCode(1);  // the old id no longer names the tag
  EXPECT_EQ(t.id, "");
  // Ten bytes: the code 1 followed by "a".
  EXPECT_EQ(t.GetID(e), std::string("\x01\0\0\0\0\0\0\0\x01" "a", 10));
  EXPECT_NE(t.id, first);
}

TEST(CustomTag, TextInNameOrder) {
  CustomTagMeta meta{{"b", "a"}};
  CustomTag t;
  t.Meta = &meta;
  t.Values = {"2", "1"};
  t.Code = 3;
  EXPECT_EQ(t.ToKVString(), "a=1,b=2");
  t.Code = 1;
  EXPECT_EQ(t.ToKVString(), "b=2");
  // Escaped names and values; empty values and missing ones left out.
  CustomTagMeta odd{{"k 1", "k,2", "e", "gone"}};
  CustomTag o;
  o.Meta = &odd;
  o.Values = {"v=1", "v 2", ""};
  o.Code = 0xf;
  // "e" has an empty value and "gone" has index 3, past the three values, so both are left out.
  EXPECT_EQ(o.ToKVString(), "k\\ 1=v\\=1,k\\,2=v\\ 2");
  EXPECT_EQ(o.String(), o.ToKVString());
  char small[6];
  // The six-byte buffer is filled and the text is cut inside the first value.
  EXPECT_EQ(o.MarshalTo(small), 6u);
  EXPECT_EQ(std::string(small, 6), "k\\ 1=v");
  // A name "time" would have the whole point refused: that pair is left out.
  for (auto [names, want] : {std::pair<std::vector<std::string>, const char*>{{"time", "u"}, "u=2"},
                             {{"u", "time", "Time"}, "Time=3,u=1"}}) {
    CustomTagMeta m{names};
    CustomTag c;
    c.Meta = &m;
    c.Values = {"1", "2", "3"};
    c.Values.resize(names.size());
    c.Code = 7;
    EXPECT_EQ(c.ToKVString(), want) << names[0];
  }
}

TEST(CustomTagMeta, IndexOfAndValidate) {
  CustomTagMeta meta{{"x", "y", "x"}};
  // A name listed twice resolves to its last index.
  EXPECT_EQ(meta.IndexOf("x"), 2);
  EXPECT_EQ(meta.IndexOf("y"), 1);
  EXPECT_EQ(meta.IndexOf("w"), -1);
  CustomTag t;
  t.Values = {"1", "2", "3"};
  EXPECT_TRUE(meta.Validate(t));
  t.Values.pop_back();
  EXPECT_FALSE(meta.Validate(t));
}

TEST(CustomTag, PooledWithReferences) {
  CustomTagMeta meta{{"x", "y", "z"}};
  CustomTag src = threeValues(meta);
  src.SetID("id");
  auto* c = static_cast<CustomTag*>(src.Clone());
  EXPECT_EQ(c->GetReferenceCount(), 1);
  EXPECT_EQ(c->Values, src.Values);
  EXPECT_EQ(c->id, "id");
  EXPECT_EQ(c->Meta, &meta);
  EXPECT_EQ(c->PseudoClone(), c);
  c->Release();
  // One reference is still held after the first Release, so the tag has not been cleared yet.
  EXPECT_EQ(c->Code, 5u);  // still held once
  c->Release();
  for (int i = 0; i < 2; ++i) {
    // Each tag handed out by the pool must come back with its fields cleared.
    CustomTag* t = CustomTagPool().Get();
    EXPECT_EQ(t->id, "");
    EXPECT_EQ(t->Code, 0u);
    EXPECT_TRUE(t->Values.empty());
    EXPECT_EQ(t->Meta, nullptr);
    CustomTagPool().Put(t);
  }
  EXPECT_DEATH(src.GetTAPType(), "");
}

}  // namespace
}  // namespace ombrix::flow_metrics
