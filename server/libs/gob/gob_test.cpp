/*
 * Tests the gob encoder and decoder against fixed byte streams, checking the number forms, record
 * and definition messages, decoding of Go encoder output, name matching of fields, truncated and
 * malformed streams, top-level texts, lists of texts, hooked fields and the registry. Type ids
 * come from first use in the process, so expected streams are written with ID placeholders that
 * withId replaces with the real id of the type. Message plus encode and decode form a round trip
 * through one Encoder or Decoder per stream, so each stream carries its own definition.
 */
#include "server/libs/gob/gob.h"

#include <gtest/gtest.h>

#include "message/runtime/testing.h"

namespace ombrix::gob {
namespace {

using proto::testing::Hex;
using proto::testing::Unhex;

// The record the ingester's debug port exchanges.
const Type& messageType() {
  // Static so the Type lives for the whole process: its id is fixed on first use and the same
  // object is reused by every test, so all streams here share one id for it.
  static const Type t = Type::Struct(
      "DebugMessage", {{"Module", kUint}, {"Operate", kUint}, {"Result", kUint}, {"Args", kBytes}});
  return t;
}

struct Message {
  uint16_t Module = 0;
  uint16_t Operate = 0;
  uint32_t Result = 0;
  std::string Args;
};

// The record's four fields are written in index order 0 to 3, as StructWriter requires; zero
// fields are left out of the value.
std::string encode(const Message& m) {
  std::string out;
  Encoder e(out);
  StructWriter w = e.BeginStruct(messageType());
  w.Uint(0, m.Module);
  w.Uint(1, m.Operate);
  w.Uint(2, m.Result);
  w.Bytes(3, m.Args);
  EXPECT_TRUE(w.End());
  return out;
}

Result decode(std::string_view stream, Message& m) {
  // The sinks point into `m`, and the uint16_t and uint32_t overloads record the destination
  // width, which is what makes a too-wide Module fail rather than be cut short.
  const FieldSink fields[] = {UintField("Module", &m.Module), UintField("Operate", &m.Operate),
                              UintField("Result", &m.Result), BytesField("Args", &m.Args)};
  // A temporary Decoder reads only the first value, so any bytes after it are never looked at.
  return Decoder(stream).Decode(StructTarget{"DebugMessage", fields});
}

// `hex` with "ID" and "-ID" standing for the signed id of `t`.
std::string withId(std::string hex, const Type& t) {
  std::string pos, neg;
  AppendInt(pos, t.Id());
  AppendInt(neg, -t.Id());
  // The "-ID" placeholders are replaced first; otherwise the "ID" inside each "-ID" would take the
  // positive id and leave a stray minus.
  for (size_t at; (at = hex.find("-ID")) != std::string::npos;) hex.replace(at, 3, Hex(neg));
  for (size_t at; (at = hex.find("ID")) != std::string::npos;) hex.replace(at, 2, Hex(pos));
  return Unhex(hex);
}

const char* const kDefinition =
    "44 -ID 03 01 01 0c 44 65 62 75 67 4d 65 73 73 61 67 65 01 ID 00 01 04"
    " 01 06 4d 6f 64 75 6c 65 01 06 00 01 07 4f 70 65 72 61 74 65 01 06 00"
    " 01 06 52 65 73 75 6c 74 01 06 00 01 04 41 72 67 73 01 0a 00 00 00";

TEST(Gob, Numbers) {
  struct Case {
    uint64_t u;
    const char* hex;
  };
  // By the header's rule, 128 needs one byte, so it becomes the negated count ff and then 80; 9582
  // is 0x256e, two bytes, so fe 25 6e; the largest value takes eight bytes behind f8.
  for (const Case& c : {Case{0, "00"}, Case{38, "26"}, Case{127, "7f"}, Case{128, "ff 80"},
                        Case{9582, "fe 25 6e"}, Case{~uint64_t(0), "f8 ff ff ff ff ff ff ff ff"}}) {
    std::string out;
    AppendUint(out, c.u);
    EXPECT_EQ(Hex(out), c.hex) << c.u;
  }
  struct SCase {
    int64_t v;
    const char* hex;
  };
  // Signed values map to unsigned first: 6 becomes 12 (0c), -1 becomes 1, -64 becomes 2*63+1 = 127
  // (7f), and 64 becomes 128, which needs the two-byte form ff 80.
  for (const SCase& c : {SCase{6, "0c"}, SCase{64, "ff 80"}, SCase{-64, "7f"}, SCase{-1, "01"},
                         SCase{INT64_MIN, "f8 ff ff ff ff ff ff ff ff"}}) {
    std::string out;
    AppendInt(out, c.v);
    EXPECT_EQ(Hex(out), c.hex) << c.v;
  }
}

TEST(Gob, RecordStreamsAndTheirDefinitionOncePerStream) {
  const Type& t = messageType();
  EXPECT_EQ(Hex(t.Definition()), Hex(withId(kDefinition, t)));
  // Operate, Result and Args are zero or empty, so the value carries only Module; its count 05
  // covers the id, the field delta and the number 38.
  EXPECT_EQ(Hex(encode({38, 0, 0, ""})), Hex(withId(std::string(kDefinition) + " 05 ID 01 26 00", t)));
  EXPECT_EQ(Hex(encode({38, 2, 0, "abc"})),
            Hex(withId(std::string(kDefinition) + " 0c ID 01 26 01 02 02 03 61 62 63 00", t)));

  // A second value in the same stream carries no definition.
  std::string out;
  Encoder e(out);
  for (int i = 0; i < 2; i++) {
    StructWriter w = e.BeginStruct(t);
    w.Uint(0, 1);
    ASSERT_TRUE(w.End());
  }
  EXPECT_EQ(Hex(out), Hex(withId(std::string(kDefinition) + " 05 ID 01 01 00 05 ID 01 01 00", t)));
}

TEST(Gob, LongMessagesCountInTheMultiByteForm) {
  std::string args(200, 'x');
  // The value is 200 bytes of Args plus its own framing, 208 in all; since 208 is at least 128 the
  // count takes the form ff d0.
  std::string s = encode({1, 0, 0, args});
  size_t def = messageType().Definition().size();
  // After the definition: the count 208 as ff d0, then the value.
  EXPECT_EQ(Hex(s.substr(def, 2)), "ff d0");
  EXPECT_EQ(s.size() - def - 2, 208u);
  Message m;
  ASSERT_TRUE(decode(s, m));
  EXPECT_EQ(m.Args, args);
}

TEST(Gob, DecodesGoEncoderOutputWithAnyTypeId) {
  // A fresh Go encoder of struct{Module, Operate uint16; Result uint32;
  // Args []byte}{1, 2, 3, "abc"} named Message, type id 65.
  const std::string go = Unhex(
      "40ff81030101074d65737361676501ff8200010401064d6f64756c6501060001074f7065726174650106"
      "000106526573756c74010600010441726773010a0000000eff82010101020103010361626300");
  Message m;
  ASSERT_TRUE(decode(go, m));
  EXPECT_EQ(m.Module, 1);
  EXPECT_EQ(m.Operate, 2);
  EXPECT_EQ(m.Result, 3u);
  EXPECT_EQ(m.Args, "abc");
}

TEST(Gob, FieldsMatchByNameUnknownOnesAreDropped) {
  // Reply{Note string; Args []byte; Tags []string; Count int; Module uint}
  // with type ids 70 ([]string 71); Operate and Result are not on the wire.
  std::string def = Unhex(
      "44 ff 8b 03 01 01 05 52 65 70 6c 79 01 ff 8c 00 01 05"
      " 01 04 4e 6f 74 65 01 0c 00 01 04 41 72 67 73 01 0a 00 01 04 54 61 67 73 01 ff 8e 00"
      " 01 05 43 6f 75 6e 74 01 04 00 01 06 4d 6f 64 75 6c 65 01 06 00 00 00"
      " 16 ff 8d 02 01 01 08 5b 5d 73 74 72 69 6e 67 01 ff 8e 00 01 0c 00 00");
  std::string value = Unhex(
      "14 ff 8c 01 02 68 69 01 01 41 01 02 01 61 01 62 01 7f 01 26 00");
  Message m;
  m.Operate = 7;  // not on the wire: keeps what it holds
  // The streamed message decodes a second time only to show the error text when the first decode
  // fails.
  ASSERT_TRUE(decode(def + value, m)) << decode(def + value, m).error();
  EXPECT_EQ(m.Module, 38);
  EXPECT_EQ(m.Operate, 7);
  EXPECT_EQ(m.Args, "A");
}

TEST(Gob, HostileStreamsFailCleanly) {
  const Type& t = messageType();
  const std::string good = encode({38, 2, 0, "abc"});
  // Every strict prefix of a good stream must fail; only the empty prefix may report a clean end.
  for (size_t n = 0; n < good.size(); n++) {
    Message m;
    auto r = decode(good.substr(0, n), m);
    ASSERT_FALSE(r) << n;
    // Only an empty stream ends cleanly; a definition wants its value.
    EXPECT_EQ(r.error(), n == 0 ? "EOF" : "unexpected EOF") << n;
  }
  struct Case {
    const char* name;
    std::string stream;
    const char* error;
  };
  const std::string def(t.Definition());
  // Each case is a whole stream that must fail with exactly this text, so any change to an error
  // message must be made here as well.
  const Case cases[] = {
      {"value of an undefined type", Unhex("05 ff 82 01 26 00"), "gob: unknown type id 65"},
      {"type id zero", Unhex("02 00 00"), "gob: unknown type id 0"},
      {"count past the end", def + Unhex("7f"), "unexpected EOF"},
      {"empty message", Unhex("00"), "gob: empty message"},
      {"text length past the message", def + withId("06 ID 04 7f 61 62", t), "unexpected EOF"},
      {"field beyond the record", def + withId("04 ID 05 01 00", t), "gob: bad data: field numbers out of bounds"},
      {"too wide for Module", def + withId("07 ID 01 fd 01 11 70 00", t), "gob: value for \"Module\" out of range"},
      {"unsigned number of nine bytes", def + withId("05 ID 01 f7 00", t), "gob: encoded unsigned integer out of range"},
      {"defined twice", def + def, "gob: duplicate type received"},
      {"definition of a predefined id", Unhex("04 0b 02 00 00"), "gob: duplicate type received"},
      {"text where a record is wanted", Unhex("05 0c 00 02 68 69"), "gob: decoding into DebugMessage: remote type string is not a record"},
  };
  for (const Case& c : cases) {
    Message m;
    auto r = decode(c.stream, m);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }

  // A wire field of the right name but another type fails even when the
  // value leaves it out.
  static const Type textModule = Type::Struct("X", {{"Module", kString}, {"Args", kBytes}});
  std::string s;
  Encoder e(s);
  StructWriter w = e.BeginStruct(textModule);
  // Only field 1 is written, so Module is absent from the value and the failure has to come from
  // the definition alone.
  w.Bytes(1, "a");
  ASSERT_TRUE(w.End());
  Message m;
  EXPECT_EQ(decode(s, m).error(), "gob: wrong type (string) for received field DebugMessage.Module");
}

TEST(Gob, TextsAtTheTopOfAStream) {
  // One text: the count 04 covers the signed id of kString (6 becomes 0c), the singleton delta 00,
  // the length 1 and the byte itself.
  EXPECT_EQ(Hex(EncodeText("|")), "04 0c 00 01 7c");
  EXPECT_EQ(Hex(EncodeText("")), "03 0c 00 00");
  EXPECT_EQ(Hex(EncodeText("10.0.0.1")), "0b 0c 00 08 31 30 2e 30 2e 30 2e 31");
  EXPECT_EQ(DecodeText(Unhex("07 0c 00 04 69 6e 66 6f")).value(), "info");
  std::string long_(130, 'y');
  // A 130-byte text needs the long form both for the length (ff 82) and for the message count, 134
  // = 130 + 4 (ff 86).
  EXPECT_EQ(Hex(EncodeText(long_).substr(0, 6)), "ff 86 0c 00 ff 82");
  EXPECT_EQ(DecodeText(EncodeText(long_)).value(), long_);

  EXPECT_EQ(DecodeText(Unhex("04 0c 01 01 7c")).error(),
            "gob: decode: corrupted data: non-zero delta for singleton");
  // Id 06 read as a signed number is 3, kUint, which a text target refuses.
  EXPECT_EQ(DecodeText(Unhex("03 06 00 02")).error(), "gob: decoding into a text: remote type uint");
}

TEST(Gob, ListsOfTexts) {
  static const Type list = Type::Slice("[]string", kString);
  const std::vector<std::string> names = {"b", "a", ""};
  std::string s;
  Encoder(s).EncodeTexts(list, names);
  std::vector<std::string> got;
  ASSERT_TRUE(Decoder(s).Decode(got));
  EXPECT_EQ(got, names);

  // Cut inside the second name: the name before it is kept.
  std::string two;
  Encoder(two).EncodeTexts(list, std::vector<std::string>{"b", "a"});
  std::string cut = two.substr(0, two.size() - 1);
  // Lowers the second message's single-byte count by one so that it matches the dropped byte; the
  // frame is then whole and the shortfall lands inside the second name.
  cut[list.Definition().size()] -= 1;
  got.clear();
  auto r = Decoder(cut).Decode(got);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unexpected EOF");
  EXPECT_EQ(got, std::vector<std::string>{"b"});

  // A count larger than the message.
  std::string big = std::string(list.Definition()) + withId("05 ID 00 7f 01 61", list);
  got.clear();
  EXPECT_EQ(Decoder(big).Decode(got).error(), "gob: array or slice length exceeds input size (127 elements)");

  // A record is not a list.
  got.clear();
  // The top-level value is a record, so a list target must refuse it.
  EXPECT_FALSE(Decoder(encode({1, 0, 0, ""})).Decode(got));
}

// A value that travels as a text of its own.
struct Addr {
  std::string text;
  bool failEncode = false;
  // The hook's bytes are a complete text stream of their own, so GobDecode reads them back with
  // DecodeText; failEncode forces the error path.
  std::expected<std::string, std::string> GobEncode() const {
    if (failEncode) return std::unexpected("cannot encode");
    return EncodeText(text);
  }
  Result GobDecode(std::string_view b) {
    auto t = DecodeText(b);
    if (!t) return std::unexpected(t.error());
    text = *t;
    return {};
  }
};
static_assert(Hooks<Addr>);

TEST(Gob, HookedFields) {
  static const Type addr = Type::Hooked("Addr");
  // A field with id 0 points at a user type; `addr` is static so it outlives `rec`, which holds
  // only a pointer to it.
  static const Type rec = Type::Struct("Peer", {{"Name", kString}, {"IP", 0, &addr}});
  std::string s;
  {
    Encoder e(s);
    StructWriter w = e.BeginStruct(rec);
    w.String(0, "x");
    w.Hooked(1, Addr{"10.0.0.1"});
    ASSERT_TRUE(w.End());
  }
  // The record's definition, then the hooked type's (field 4, announced 5).
  ASSERT_TRUE(s.starts_with(rec.Definition()));
  EXPECT_EQ(Hex(s.substr(rec.Definition().size(), addr.Definition().size())), Hex(addr.Definition()));
  EXPECT_EQ(Hex(addr.Definition()), Hex(withId("10 -ID 05 01 01 04 41 64 64 72 01 ID 00 00 00", addr)));

  std::string name;
  Addr ip;
  const FieldSink fields[] = {TextField("Name", &name), HookField("IP", &ip)};
  ASSERT_TRUE(Decoder(s).Decode(StructTarget{"Peer", fields}));
  EXPECT_EQ(name, "x");
  EXPECT_EQ(ip.text, "10.0.0.1");

  // A hook's decode error is the decode's error; an encode error writes nothing.
  std::string bad;
  {
    Encoder e(bad);
    StructWriter w = e.BeginStruct(rec);
    // The raw bytes "zz" are written where the hook expects a complete stream, so the hook's
    // DecodeText fails and its error becomes the error of the whole decode.
    w.Bytes(1, "zz");
    ASSERT_TRUE(w.End());
  }
  Addr other;
  const FieldSink only[] = {HookField("IP", &other)};
  EXPECT_EQ(Decoder(bad).Decode(StructTarget{"Peer", only}).error(), "unexpected EOF");
  std::string none;
  Encoder e(none);
  StructWriter w = e.BeginStruct(rec);
  // The encode error is kept until End; both definitions are already in `none`, but no value
  // message follows them.
  w.Hooked(1, Addr{"", true});
  EXPECT_EQ(w.End().error(), "cannot encode");
  EXPECT_EQ(Hex(none), Hex(std::string(rec.Definition()) + std::string(addr.Definition())));
}

TEST(Gob, RegistryOfNamedTypes) {
  struct A {};
  struct B {};
  // A name with no type is held, and holding it again succeeds; A then fills the held name, and
  // repeating either call changes nothing.
  EXPECT_TRUE(RegisterName("*test.Named"));
  EXPECT_TRUE(RegisterName("*test.Named"));
  EXPECT_TRUE(Register<A>("*test.Named"));  // the type fills the held name
  EXPECT_TRUE(Register<A>("*test.Named"));
  EXPECT_TRUE(RegisterName("*test.Named"));
  // The name now belongs to A, so B is refused, and A cannot take a second name either;
  // "*test.Other" therefore stays unregistered.
  EXPECT_FALSE(Register<B>("*test.Named"));
  EXPECT_FALSE(Register<A>("*test.Other"));
  EXPECT_TRUE(IsRegistered("*test.Named"));
  EXPECT_FALSE(IsRegistered("*test.Other"));
}

}  // namespace
}  // namespace ombrix::gob
