/*
 * Tests the JSON reader, value type and writer through what they visibly produce. Parsing keeps
 * number text exactly as written, stops after the first complete value, and rejects malformed
 * input with a non-empty message. Object members keep arrival order, and a later duplicate wins.
 * Other cases check accessors that fall back to empty or zero on the wrong kind, that parsed
 * objects stay independent when copied or edited, and that values outlive a large parsed document.
 * The rest cover escaping, indented and sorted writing, reindenting, float formatting and a
 * column-width helper. Most checks round-trip through Write, so one expected string shows both the
 * parse and the print.
 */
#include "cli/ctl/common/jsonparser/value.h"

#include <gtest/gtest.h>

#include "cli/ctl/common/jsonparser/jsonparser.h"

namespace ombrix::jsonparser {
namespace {

// Wraps Parse so a failed parse is reported with the input and its error. The test then goes on
// with a default Value, so later expectations in the same case still run.
Value parse(std::string_view text) {
  auto v = Parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
  return v ? *v : Value();
}

// Each number must keep its exact source text: trailing zeros, exponent letter case and the sign
// of zero all survive. 12345678901234567890123 is too large for any 64-bit integer but still
// writes back unchanged.
TEST(JSONParse, NumbersKeepTheirText) {
  for (std::string_view n : {"1.50", "1e3", "12345678901234567890123", "-0", "0.000001", "1E+2",
                             "-12.5e-3"}) {
    Value v = parse(std::string(n));
    EXPECT_TRUE(v.IsNumber()) << n;
    EXPECT_EQ(v.NumberTextOf(), n);
    EXPECT_EQ(Write(v), n);
  }
  // The same holds inside containers, and Write with no options drops all white space between
  // tokens.
  Value doc = parse(R"({"x": 1.50, "y": [1e3, 12345678901234567890123]})");
  EXPECT_EQ(Write(doc), R"({"x":1.50,"y":[1e3,12345678901234567890123]})");
}

// Parse reads one value after optional leading white space and ignores whatever follows, even
// bytes that are not valid JSON or UTF-8. The cases with braces, brackets and escaped quotes
// inside strings check that the end is found by reading tokens, not by counting brackets.
TEST(JSONParse, ReadsTheFirstValueAndIgnoresTheRest) {
  struct Case {
    std::string text;
    std::string json;
  };
  std::vector<Case> cases = {
      {"{\"a\":1}\"x", R"({"a":1})"},
      {"{\"a\":1}\xFF", R"({"a":1})"},
      {"[1,2]] trailing", "[1,2]"},
      {"  \"s}\" {", R"("s}")"},
      {"{\"k\":\"}]\\\"\"} x", R"({"k":"}]\""})"},
      {R"(["a\\","b\\\"]"] x)", R"(["a\\","b\\\"]"])"},
      {R"("\\\\" "x")", R"("\\\\")"},
      {"true false", "true"},
      {"null,", "null"},
      {"42 43", "42"},
      {"\n\t{}\n", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Write(parse(c.text)), c.json) << c.text;
}

// Each of these must fail: empty or blank input, unfinished literals, a leading zero, a bare
// minus, a trailing dot, a trailing comma, a missing colon or value, single quotes, and a
// non-string key. Each failure must also carry a message.
TEST(JSONParse, RejectsBrokenValues) {
  for (std::string_view bad : {"", "   ", "{", "[1,]", "tru", "nul", "01", "1.", "-", "{\"a\" 1}",
                               "[1 2]", "\"abc", "{\"a\":}", "+1", "'x'", "{1:2}"}) {
    auto v = Parse(bad);
    EXPECT_FALSE(v.has_value()) << "accepted: " << bad;
    // The guard keeps error() from being called on a success when the expectation above has
    // already failed.
    if (!v) {
      EXPECT_FALSE(v.error().empty());
    }
  }
}

// A hundred thousand open brackets must fail without running out of stack. The document still
// fails once it is balanced, so depth is limited even for well-formed input.
TEST(JSONParse, DeepNestingFailsCleanly) {
  std::string deep(100000, '[');
  EXPECT_FALSE(Parse(deep).has_value());
  deep += std::string(100000, ']');
  EXPECT_FALSE(Parse(deep).has_value());
}

// An invalid byte inside a string becomes the three-byte replacement character. A valid two-byte
// sequence is kept as it is.
TEST(JSONParse, InvalidUTF8BecomesReplacementCharacter) {
  Value v = parse("[\"a\xFF" "b\", \"\xC3\xA9\"]");
  EXPECT_EQ(v.At(0).AsString(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(v.At(1).AsString(), "\xC3\xA9");
}

// A repeated key keeps its first position but takes the later value, so b stays first and holds 3.
// Write sorts keys unless member order is asked for.
TEST(JSONParse, MembersKeepArrivalOrderAndLaterDuplicateWins) {
  Value v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_EQ(v.Keys().size(), 2u);
  EXPECT_EQ(v.Keys()[0], "b");
  EXPECT_EQ(v.Keys()[1], "a");
  EXPECT_EQ(v["b"].AsInt(), 3);
  EXPECT_EQ(Write(v, {.order = KeyOrder::member}), R"({"b":3,"a":2})");
  EXPECT_EQ(Write(v), R"({"a":2,"b":3})");

  // Many members take another path to find duplicates.
  std::string big = "{";
  // The loop writes k0 to k99, and then k5 appears again. The object still has 100 members, k5
  // stays sixth, and it holds the later string.
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k5\":\"last\"}";
  Value b = parse(big);
  EXPECT_EQ(b.Size(), 100u);
  EXPECT_EQ(b.Keys()[5], "k5");
  EXPECT_EQ(b["k5"].AsString(), "last");
  EXPECT_EQ(b["k99"].AsInt(), 99);
}

// Parsed objects with the same keys share one key list; changing one
// object must leave the others as they were.
TEST(JSONParse, ObjectsWithTheSameKeysStayIndependent) {
  // After parsing, each of the four objects has member order b, a. In the last two, a duplicate b
  // is folded into the first position.
  auto v = Parse(R"([{"b":1,"a":2},{"b":3,"a":4},{"b":5,"a":6,"b":7},{"b":8,"a":9,"b":10}])");
  ASSERT_TRUE(v);
  // MutableAt gives a reference into the array, so Set and Erase change that element in place. Its
  // siblings must keep their keys and values.
  Value& first = v->MutableAt(0);
  first.Set("c", Value(0));
  EXPECT_TRUE(first.Erase("b"));
  EXPECT_EQ(Write(*v, {.order = KeyOrder::member}),
            R"([{"a":2,"c":0},{"b":3,"a":4},{"b":7,"a":6},{"b":10,"a":9}])");
  EXPECT_EQ(Write(*v), R"([{"a":2,"c":0},{"a":4,"b":3},{"a":6,"b":7},{"a":9,"b":10}])");

  // Assigning from At gives an independent copy. Renaming a to b in the copy leaves two members
  // named b, and the later one, holding 4, wins. The original element is unchanged.
  Value copy = v->At(1);
  copy.RenameKeys([](std::string_view k) { return k == "a" ? std::string("b") : std::string(k); });
  EXPECT_EQ(Write(copy), R"({"b":4})");
  EXPECT_EQ(Write(v->At(1)), R"({"a":4,"b":3})");
  Value& third = v->MutableAt(2);
  // Member returns a writable reference to the existing member, so assigning through it replaces
  // the value and keeps the member in its place.
  third.Member("a") = Value("x");
  EXPECT_EQ(Write(third, {.order = KeyOrder::member}), R"({"b":7,"a":"x"})");
  EXPECT_EQ(Write(v->At(3), {.order = KeyOrder::member}), R"({"b":10,"a":9})");
}

// Large replies keep their arrays in blocks of the document: values taken
// out of it, and arrays grown after the parse, must outlive it intact.
TEST(JSONParse, LargeDocumentPartsOutliveIt) {
  // Forty thousand objects make a text well above 1 MiB, which the assertion below checks.
  std::string text = "[";
  for (int i = 0; i < 40000; ++i) {
    if (i) text += ',';
    text += R"({"id":)" + std::to_string(i) + R"(,"name":"agent-with-a-long-name-)" +
            std::to_string(i) + R"(","tags":[1,2,3]})";
  }
  text += "]";
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  Value copied, moved;
  {
    auto v = Parse(text);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->Size(), 40000u);
    // copied is a copy of element 123, and moved takes element 39999 by move. Both are taken
    // before v is destroyed at the end of the block.
    copied = v->At(123);
    moved = std::move(v->MutableAt(39999));
    // A hundred pushes onto a parsed three-element array grow it to 103 elements, with 99 last. A
    // push onto the outer array adds index 40000, and a neighbouring element must still read
    // correctly.
    for (int i = 0; i < 100; ++i) v->MutableAt(0).Member("tags").Push(Value(i));
    EXPECT_EQ(v->At(0)["tags"].Size(), 103u);
    EXPECT_EQ(v->At(0)["tags"][102].AsInt(), 99);
    v->Push(Value("end"));
    EXPECT_EQ(v->At(40000).AsString(), "end");
    EXPECT_EQ(v->At(1)["name"].AsString(), "agent-with-a-long-name-1");
  }
  // Once the document is gone, both values must still write in full, and the moved one must still
  // accept a push.
  EXPECT_EQ(Write(copied), R"({"id":123,"name":"agent-with-a-long-name-123","tags":[1,2,3]})");
  moved.Member("tags").Push(Value(4));
  EXPECT_EQ(Write(moved), R"({"id":39999,"name":"agent-with-a-long-name-39999","tags":[1,2,3,4]})");
}

// Accessors never fail. A missing key or the wrong kind yields an empty string, zero, false, an
// empty list or null. Indexing through such a result keeps yielding defaults, so nested replies
// can be read without checking each step.
TEST(JSONValue, LenientReading) {
  Value v = parse(R"({"s":"text","n":12,"f":1.9,"b":true,"a":[1],"o":{"k":"v"},"z":null})");
  EXPECT_EQ(v["missing"].AsString(), "");
  // AsString does not turn a number into text: the number 12 yields an empty string.
  EXPECT_EQ(v["n"].AsString(), "");
  EXPECT_EQ(v["s"].AsInt(), 0);
  EXPECT_FALSE(v["s"].AsBool());
  EXPECT_TRUE(v["b"].AsBool());
  EXPECT_EQ(v["a"].At(5).AsInt(), 0);
  EXPECT_TRUE(v["a"].At(5).IsNull());
  // Items is empty for an object and Keys is empty for an array, so each reports only its own
  // kind.
  EXPECT_TRUE(v["o"].Items().empty());
  EXPECT_TRUE(v["a"].Keys().empty());
  EXPECT_EQ(v["o"]["k"].AsString(), "v");
  EXPECT_EQ(v["s"]["k"]["deeper"].At(3).AsString(), "");
  EXPECT_EQ(v.At(0).AsInt(), 0);
  EXPECT_EQ(v["z"].Size(), 0u);
  EXPECT_EQ(v["f"].AsFloat(), 1.9);
}

// AsInt and AsUint convert from the number text. A fraction is dropped (1.9 gives 1) and an
// exponent is applied (1e3 gives 1000). A negative number gives 0 as unsigned. A value outside the
// target range gives 0: the uint64 maximum is 0 as int64, and 1e400 is 0 for both.
TEST(JSONValue, NumberConversions) {
  struct Case {
    std::string text;
    int64_t i;
    uint64_t u;
  };
  for (const Case& c : std::vector<Case>{{"12", 12, 12},
                                         {"-5", -5, 0},
                                         {"1.9", 1, 1},
                                         {"1e3", 1000, 1000},
                                         {"18446744073709551615", 0, 18446744073709551615u},
                                         {"9223372036854775807", 9223372036854775807, 9223372036854775807u},
                                         {"12345678901234567890123", 0, 0},
                                         {"1e400", 0, 0}}) {
    Value v = parse(c.text);
    EXPECT_EQ(v.AsInt(), c.i) << c.text;
    EXPECT_EQ(v.AsUint(), c.u) << c.text;
  }
}

// Set on an existing key replaces the value where it stands. Member on an absent key adds it, and
// Push on that new member turns it into an array. Erase reports whether the key was there.
TEST(JSONValue, Building) {
  Value body = Value::Object();
  body.Set("NAME", "n1");
  body.Set("TYPE", 11);
  body.Set("ON", Value::Bool(true));
  body.Set("NAME", "n2");  // replaced in place
  body.Member("LIST").Push(Value(1.5));
  body.Member("LIST").Push(Value());
  EXPECT_EQ(Write(body, {.order = KeyOrder::member}),
            R"({"NAME":"n2","TYPE":11,"ON":true,"LIST":[1.5,null]})");
  EXPECT_TRUE(body.Erase("TYPE"));
  EXPECT_FALSE(body.Erase("TYPE"));
  // RenameKeys upper-cases every key, so name becomes NAME. Because it comes after the existing
  // NAME, its value lower wins, while the member stays in the first NAME's position.
  body.Set("name", "lower");
  body.RenameKeys([](std::string_view k) {
    std::string u(k);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  });
  EXPECT_EQ(Write(body, {.order = KeyOrder::member}), R"({"NAME":"lower","ON":true,"LIST":[1.5,null]})");
  // A non-finite double has no JSON number form, so it is written as null.
  EXPECT_EQ(Write(Value(std::numeric_limits<double>::infinity())), "null");

  // Copies are independent, and == compares content: parsing body's member-order text gives back a
  // value equal to body.
  Value copy = body;
  copy.Set("ON", Value::Bool(false));
  EXPECT_TRUE(body["ON"].AsBool());
  EXPECT_FALSE(copy == body);
  EXPECT_TRUE(parse(Write(body, {.order = KeyOrder::member})) == body);
}

TEST(JSONWrite, Escaping) {
  struct Case {
    std::string in;
    std::string out;
  };
  std::vector<Case> cases = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\nnext\ttab\rret\\", R"("line\nnext\ttab\rret\\")"},
      {std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\u0008\u000c")"},
      {"bad\xFFutf8\xC3", R"("bad\ufffdutf8\ufffd")"},
      {"sep\xE2\x80\xA8x\xE2\x80\xA9", R"("sep\u2028x\u2029")"},
      {"中文 é ✓", "\"中文 é ✓\""},
      {"/", "\"/\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
  EXPECT_EQ(Quote("<&>", false), "\"<&>\"");
}

// Indented output puts each member and element on its own line, with the indent repeated once per
// depth and a space after each colon. Empty containers stay {} or []. Keys are sorted unless
// member order is asked for.
TEST(JSONWrite, IndentedForms) {
  Value v = parse(R"({"b":[1,{"y":2,"x":[]}],"a":{},"c":"s"})");
  EXPECT_EQ(Write(v, {.indent = "    "}),
            "{\n"
            "    \"a\": {},\n"
            "    \"b\": [\n"
            "        1,\n"
            "        {\n"
            "            \"x\": [],\n"
            "            \"y\": 2\n"
            "        }\n"
            "    ],\n"
            "    \"c\": \"s\"\n"
            "}");
  EXPECT_EQ(Write(v, {.indent = "\t", .order = KeyOrder::member}),
            "{\n\t\"b\": [\n\t\t1,\n\t\t{\n\t\t\t\"y\": 2,\n\t\t\t\"x\": []\n\t\t}\n\t],\n"
            "\t\"a\": {},\n\t\"c\": \"s\"\n}");
  EXPECT_EQ(Write(Value::Array(), {.indent = "    "}), "[]");
}

TEST(JSONReindent, OnlyWhiteSpaceChanges) {
  auto r = Reindent(" {\"b\" : 1.50 ,\"a\":[ ],\"c\":\"\\u003c x\" , \"d\":[1e3,{}]} \n", "", "    ");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r,
            "{\n"
            "    \"b\": 1.50,\n"
            "    \"a\": [],\n"
            "    \"c\": \"\\u003c x\",\n"
            "    \"d\": [\n"
            "        1e3,\n"
            "        {}\n"
            "    ]\n"
            "}");
  // A scalar document is returned unchanged. Unlike Parse, Reindent rejects trailing text such as
  // {} x, and it also rejects an incomplete document.
  EXPECT_EQ(Reindent("12", "", "    ").value_or("?"), "12");
  EXPECT_FALSE(Reindent("{\"a\":", "", "    ").has_value());
  EXPECT_FALSE(Reindent("{} x", "", "    ").has_value());
}

// FormatFloat gives the shortest digits that read back as the same double. The cases show plain
// notation for 0.000001 and 123456789012345680000, and exponent form for 1e-7, 1e+21 and
// 1.2345678901234568e+22.
TEST(JSONWrite, FormatFloat) {
  struct Case {
    double v;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{1.5, "1.5"},
                                         {100, "100"},
                                         {0, "0"},
                                         {-2.25, "-2.25"},
                                         {0.000001, "0.000001"},
                                         {1e-7, "1e-7"},
                                         {1e21, "1e+21"},
                                         {1.2345678901234568e+22, "1.2345678901234568e+22"},
                                         {123456789012345680000.0, "123456789012345680000"}}) {
    EXPECT_EQ(FormatFloat(c.v), c.text);
  }
}

// For an array, the result is the widest string value of the attribute, counted in bytes, and
// never less than the attribute name's length. For a non-array it is 0. For K: abcd gives 4, the
// bare 3 and the number 12345678 add nothing, and 中文 is 6 bytes, so the result is 6. An empty
// array gives 9, the length of COMMIT_ID.
TEST(JSONParser, GetTheMaxSizeOfAttr) {
  EXPECT_EQ(GetTheMaxSizeOfAttr(parse("[]"), "COMMIT_ID"), 9u);
  EXPECT_EQ(GetTheMaxSizeOfAttr(parse("{\"COMMIT_ID\":\"abcdefghijkl\"}"), "COMMIT_ID"), 0u);
  EXPECT_EQ(GetTheMaxSizeOfAttr(parse(R"([{"K":"abcd"},3,{"K":12345678},{"K":"中文"}])"), "K"), 6u);
}

}  // namespace
}  // namespace ombrix::jsonparser
