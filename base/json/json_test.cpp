/*
 * Tests for parsing, reading, building and writing JSON. Text goes in through Parse or
 * ParseStrict, is read back through Node, Nodes and Key lookups, is copied into a mutable Value
 * with ToValue, and comes out through Write, Quote, Reindent or WriteStream. Most checks are round
 * trips that compare the written text with an expected string. Sorted key order is the default
 * output and KeyOrder::member is the arrival order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <string>
#include <vector>

#include "base/json/document.h"
#include "base/json/value.h"
#include "base/json/write.h"

namespace ombrix::json {
namespace {

// Expects the parse to succeed and prints the parser's error if it fails. On failure it returns a
// null Document, so the test goes on and later checks read empty values instead of crashing.
Document parse(std::string_view text) {
  auto v = Parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
  return v ? std::move(*v) : Document();
}

TEST(JSONParse, NumbersKeepTheirText) {
  // Write must emit each number's received text unchanged, so "1.50" is not shortened to "1.5". An
  // integer wider than 64 bits is kept whole.
  for (std::string_view n : {"1.50", "1e3", "12345678901234567890123", "-0", "0.000001", "1E+2",
                             "-12.5e-3"}) {
    Document v = parse(std::string(n));
    EXPECT_TRUE(v.IsNumber()) << n;
    EXPECT_EQ(v.NumberTextOf(), n);
    EXPECT_EQ(Write(v), n);
  }
  Document doc = parse(R"({"x": 1.50, "y": [1e3, 12345678901234567890123]})");
  EXPECT_EQ(Write(doc), R"({"x":1.50,"y":[1e3,12345678901234567890123]})");
}

TEST(JSONParse, ReadsTheFirstValueAndIgnoresTheRest) {
  struct Case {
    std::string text;
    std::string json;
  };
  // Several cases put brackets or quotes inside a string, or escaped backslashes before a quote.
  // The end of the first value must come from real parsing, not from scanning for the first
  // closing bracket.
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

TEST(JSONParse, RejectsBrokenValues) {
  // "truex" is rejected although "true false" is accepted: a literal directly followed by letters
  // counts as broken, not as a value followed by ignored text.
  for (std::string_view bad : {"", "   ", "{", "[1,]", "tru", "nul", "01", "1.", "-", "{\"a\" 1}",
                               "[1 2]", "\"abc", "{\"a\":}", "+1", "'x'", "{1:2}", "truex",
                               "[\"a\x01\"]", "\"\\x\"", "\"\\u12G4\"", "{\"a\":1,}"}) {
    auto v = Parse(bad);
    EXPECT_FALSE(v.has_value()) << "accepted: " << bad;
    // Each rejection must carry a non-empty message.
    if (!v) {
      EXPECT_FALSE(v.error().empty());
    }
  }
}

TEST(JSONParse, WholeTextMode) {
  EXPECT_TRUE(ParseStrict(" {\"a\":[1]} \n").has_value());
  auto junk = ParseStrict("{} x");
  ASSERT_FALSE(junk.has_value());
  // The offset counts bytes from zero: '{' is 0, '}' is 1, the space is 2 and 'x' is 3.
  EXPECT_EQ(junk.error(), "invalid character 'x' after top-level value at offset 3");
  EXPECT_FALSE(ParseStrict("1 2").has_value());
}

TEST(JSONParse, DeepNestingFailsCleanly) {
  // 100000 open brackets fail even once every bracket is closed, while 1000 pass. The nesting
  // depth is therefore bounded somewhere between the two, and going past it returns an error.
  std::string deep(100000, '[');
  EXPECT_FALSE(Parse(deep).has_value());
  deep += std::string(100000, ']');
  EXPECT_FALSE(Parse(deep).has_value());
  std::string ok = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_TRUE(Parse(ok).has_value());
}

TEST(JSONParse, ReplacementCharacters) {
  struct Case {
    std::string text;
    std::string str;
  };
  std::vector<Case> cases = {
      {"\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},
      {"\"\xC3\xA9\"", "\xC3\xA9"},
      {"\"\xC3\"", "\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {"\"\xE4\xB8\xAD\xE6\x96\x87\"", "中文"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("x\udc00y")", "x\xEF\xBF\xBDy"},
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      // Escapes, then an invalid byte: the string moves to the side store.
      {"\"\\n\\u4e2d\xFFz\\t\"", "\n中\xEF\xBF\xBDz\t"},
  };
  for (const auto& c : cases) {
    Document d = parse(c.text);
    EXPECT_EQ(d.AsString(), c.str) << c.text;
  }
  // The whole-text mode (--config) reads it the same way.
  auto config = ParseStrict(R"({"name":"x\ud800"})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->Get("name").AsString(), "x\xEF\xBF\xBD");
  // Keys follow the same rule.
  Document k = parse("{\"\\ud800k\xFF\":1}");
  ASSERT_EQ(k.Keys().size(), 1u);
  EXPECT_EQ(k.Keys()[0], "\xEF\xBF\xBDk\xEF\xBF\xBD");
}

TEST(JSONParse, EscapesUndoneInPlace) {
  std::string text = R"({"a\"b":"x\\y\/z\b\f\n\r\t\u0000\u00e9","plain":"p"})";
  auto d = Parse(text);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Keys()[0], "a\"b");
  // The length 13 is given because the decoded text holds a NUL. x, backslash, y, slash, z and the
  // five control escapes are 10 bytes, the NUL is 1, and the escaped e-acute is 2.
  EXPECT_EQ(d->Get("a\"b").AsString(), std::string_view("x\\y/z\b\f\n\r\t\0\xC3\xA9", 13));
  EXPECT_EQ(d->Get("plain").AsString(), "p");
  // Views point into the document's own text.
  std::string_view p = d->Get("plain").AsString();
  EXPECT_EQ(Write(*d, {.order = KeyOrder::member}), R"({"a\"b":"x\\y/z\u0008\u000c\n\r\t\u0000é","plain":"p"})");
  EXPECT_EQ(p, "p");
}

TEST(JSONParse, MembersKeepArrivalOrderAndLaterDuplicateWins) {
  Document v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_EQ(v.Keys().size(), 2u);
  EXPECT_EQ(v.Keys()[0], "b");
  EXPECT_EQ(v.Keys()[1], "a");
  EXPECT_EQ(v["b"].AsInt(), 3);
  EXPECT_EQ(v.Size(), 2u);
  EXPECT_EQ(Write(v, {.order = KeyOrder::member}), R"({"b":3,"a":2})");
  // The default order sorts keys, so "a" comes before "b" even though "b" arrived first.
  EXPECT_EQ(Write(v), R"({"a":2,"b":3})");

  // Long key lists are looked up through an index.
  std::string big = "{";
  // 100 keys k0..k99, then a duplicate k5. The size stays 100, and k5 keeps position 5 but takes
  // the later value "last".
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k5\":\"last\"}";
  Document b = parse(big);
  EXPECT_EQ(b.Size(), 100u);
  EXPECT_EQ(b.Keys()[5], "k5");
  EXPECT_EQ(b["k5"].AsString(), "last");
  EXPECT_EQ(b["k99"].AsInt(), 99);
  EXPECT_TRUE(b["k100"].IsNull());
  EXPECT_TRUE(b.Has("k0"));
}

// Objects with the same keys share one key list; their values stay their own,
// and a mutable copy changes nothing in the document.
TEST(JSONParse, ObjectsWithTheSameKeysStayIndependent) {
  // Objects 0, 1, 2 and 4 end with the key list [b, a] once duplicates collapse, and object 3 has
  // [a, b]. Shared lists must not share values.
  Document v = parse(R"([{"b":1,"a":2},{"b":3,"a":4},{"b":5,"a":6,"b":7},{"a":9,"b":10},{"b":8,"a":9,"b":10}])");
  EXPECT_EQ(Write(v), R"([{"a":2,"b":1},{"a":4,"b":3},{"a":6,"b":7},{"a":9,"b":10},{"a":9,"b":10}])");
  EXPECT_EQ(Write(v, {.order = KeyOrder::member}),
            R"([{"b":1,"a":2},{"b":3,"a":4},{"b":7,"a":6},{"a":9,"b":10},{"b":10,"a":9}])");
  // The copy is changed by adding c and erasing b, while the document's object 0 must still write
  // as before.
  Value first = v.At(0).ToValue();
  first.Set("c", Value(0));
  EXPECT_TRUE(first.Erase("b"));
  EXPECT_EQ(Write(first, {.order = KeyOrder::member}), R"({"a":2,"c":0})");
  EXPECT_EQ(Write(v.At(0)), R"({"a":2,"b":1})");
  // Objects 2 and 4 share a key list but hold different values, so they must compare unequal.
  EXPECT_TRUE(v.At(2) == v.At(4) ? false : true);
  // Equality compares content across documents: a separately parsed {"b":7,"a":6} equals object 2.
  EXPECT_TRUE(parse(R"({"b":7,"a":6})") == v.At(2));
}

// Nodes stay valid while their document lives, also when it moves.
TEST(JSONDocument, NodesOutliveMovesOfTheirDocument) {
  std::string text = "[";
  for (int i = 0; i < 40000; ++i) {
    if (i) text += ',';
    text += R"({"id":)" + std::to_string(i) + R"(,"name":"agent-\u0041-)" + std::to_string(i) +
            R"(","tags":[1,2,3]})";
  }
  text += "]";
  // More than 1 MiB of text, so the document's arrays are large.
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  auto parsed = Parse(std::move(text));
  ASSERT_TRUE(parsed);
  Document doc = std::move(*parsed);
  Node item = doc.At(123);
  std::string_view name = item["name"].AsString();
  Document moved = std::move(doc);
  // A moved-from Document reads as null.
  EXPECT_TRUE(doc.IsNull());
  // name and item were taken before the move, and they must still point at valid data owned now by
  // moved.
  EXPECT_EQ(name, "agent-A-123");
  EXPECT_EQ(item["tags"].Len(), 3u);
  EXPECT_EQ(moved.Len(), 40000u);
  EXPECT_EQ(moved.Items()[39999]["id"].AsInt(), 39999);
  Value copy = item.ToValue();
  // Assigning an empty Document frees moved's data. The Value copy must not depend on it.
  moved = Document();
  EXPECT_EQ(Write(copy), R"({"id":123,"name":"agent-A-123","tags":[1,2,3]})");
}

TEST(JSONDocument, LenientReading) {
  Document v = parse(R"({"s":"text","n":12,"f":1.9,"b":true,"a":[1],"o":{"k":"v"},"z":null})");
  EXPECT_EQ(v["missing"].AsString(), "");
  // Each read of the wrong kind gives the empty result instead of failing: a number read as a
  // string is "", and a string read as an integer is 0.
  EXPECT_EQ(v["n"].AsString(), "");
  EXPECT_EQ(v["s"].AsInt(), 0);
  EXPECT_FALSE(v["s"].AsBool());
  EXPECT_TRUE(v["b"].AsBool());
  EXPECT_EQ(v["a"].At(5).AsInt(), 0);
  EXPECT_TRUE(v["a"].At(5).IsNull());
  EXPECT_TRUE(v["o"].Items().empty());
  // Len counts only array elements, while Size also counts object members.
  EXPECT_EQ(v["o"].Len(), 0u);  // an object is no list
  EXPECT_EQ(v["o"].Size(), 1u);
  EXPECT_TRUE(v["a"].Keys().empty());
  EXPECT_EQ(v["o"]["k"].AsString(), "v");
  // A whole chain of lookups on a string stays null at every step and ends in "".
  EXPECT_EQ(v["s"]["k"]["deeper"].At(3).AsString(), "");
  EXPECT_EQ(v.At(0).AsInt(), 0);
  EXPECT_EQ(v["z"].Size(), 0u);
  EXPECT_EQ(v["f"].AsFloat(), 1.9);
  EXPECT_TRUE(Document().Get("x").IsNull());
  Document empty = Document::EmptyObject();
  EXPECT_TRUE(empty.IsObject());
  EXPECT_EQ(Write(empty), "{}");
}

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
    Document v = parse(c.text);
    EXPECT_EQ(v.AsInt(), c.i) << c.text;
    EXPECT_EQ(v.AsUint(), c.u) << c.text;
    // A Value copy must convert exactly as the Node does.
    Value b = v.ToValue();
    EXPECT_EQ(b.AsInt(), c.i) << c.text;
    EXPECT_EQ(b.AsUint(), c.u) << c.text;
  }
}

TEST(JSONValue, Building) {
  Value body = Value::Object();
  body.Set("NAME", "n1");
  body.Set("TYPE", 11);
  body.Set("ON", Value::Bool(true));
  body.Set("NAME", "n2");  // replaced in place
  // Member creates "LIST" on first use, and Push turns it into an array appended at the end.
  body.Member("LIST").Push(Value(1.5));
  body.Member("LIST").Push(Value());
  EXPECT_EQ(Write(body, {.order = KeyOrder::member}),
            R"({"NAME":"n2","TYPE":11,"ON":true,"LIST":[1.5,null]})");
  EXPECT_TRUE(body.Erase("TYPE"));
  EXPECT_FALSE(body.Erase("TYPE"));
  body.Set("name", "lower");
  // Upper-casing turns "name" into "NAME", which collides with the existing key. The output keeps
  // one NAME at the earlier position, holding the later value "lower".
  body.RenameKeys([](std::string_view k) {
    std::string u(k);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  });
  EXPECT_EQ(Write(body, {.order = KeyOrder::member}), R"({"NAME":"lower","ON":true,"LIST":[1.5,null]})");
  // Infinity has no JSON form and is written as null.
  EXPECT_EQ(Write(Value(std::numeric_limits<double>::infinity())), "null");

  Value copy = body;
  copy.Set("ON", Value::Bool(false));
  EXPECT_TRUE(body["ON"].AsBool());
  EXPECT_FALSE(copy == body);
  // Writing and parsing again gives a Value equal to the original.
  EXPECT_TRUE(parse(Write(body, {.order = KeyOrder::member})).ToValue() == body);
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
  // The second argument false turns off HTML escaping.
  EXPECT_EQ(Quote("<&>", false), "\"<&>\"");
}

// Quoting scans sixteen bytes at a time: a byte to escape, a sequence of
// several bytes or a bad byte at, just before or across a block's end must
// read as it does anywhere else.
TEST(JSONWrite, EscapingAtBlockEdges) {
  struct Case {
    std::string at;   // placed after the padding
    std::string out;  // its quoted form
    bool escapeHTML = true;
  };
  const std::vector<Case> cases = {
      {"\"", R"(\")"},
      {"\\\n", R"(\\\n)"},
      {std::string("\0", 1), R"(\u0000)"},
      {"\x7f", "\x7f"},
      {"<", R"(\u003c)"},
      {"<&>", "<&>", false},
      {"\xC3\xA9\"", "\xC3\xA9\\\""},               // é then a quote
      {"\xE2\x9C\x93", "\xE2\x9C\x93"},               // ✓, three bytes
      {"\xF0\x9F\x98\x80\\", "\xF0\x9F\x98\x80\\\\"},  // four bytes, then a backslash
      {"\xE2\x80\xA8", R"(\u2028)"},
      {"\xE2\x80", R"(\ufffd\ufffd)"},                  // cut short
      {"\xFF\xC3\xA9", R"(\ufffd)" "\xC3\xA9"},
      {"\x80\n", R"(\ufffd\n)"},
  };
  for (const auto& c : cases) {
    // The pads place the case at offset 0, just before the 16-byte boundary (13–15), on it (16),
    // just after it (17), and at the second boundary (31, 32). For example, a pad of 15 with a
    // three-byte sequence puts the sequence across bytes 15 to 17.
    for (size_t pad : {0, 1, 13, 14, 15, 16, 17, 31, 32}) {
      // The tails check the case at the very end of the input, and also followed by more than a
      // full block.
      for (const std::string tail : {"", "x", "tail text longer than a block"}) {
        const std::string in = std::string(pad, 'a') + c.at + tail;
        EXPECT_EQ(Quote(in, c.escapeHTML), "\"" + std::string(pad, 'a') + c.out + tail + "\"")
            << "pad " << pad << " tail " << tail.size();
      }
    }
  }
}

TEST(JSONWrite, IndentedForms) {
  Document v = parse(R"({"b":[1,{"y":2,"x":[]}],"a":{},"c":"s"})");
  const std::string sorted =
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
      "}";
  // With an indent, each level is indented once more. An empty container stays on one line as {}
  // or [].
  EXPECT_EQ(Write(v, {.indent = "    "}), sorted);
  EXPECT_EQ(Write(v.ToValue(), {.indent = "    "}), sorted);
  // Member order keeps b, a, c and y, x, and the indent text is used as given, here a tab.
  EXPECT_EQ(Write(v, {.indent = "\t", .order = KeyOrder::member}),
            "{\n\t\"b\": [\n\t\t1,\n\t\t{\n\t\t\t\"y\": 2,\n\t\t\t\"x\": []\n\t\t}\n\t],\n"
            "\t\"a\": {},\n\t\"c\": \"s\"\n}");
  EXPECT_EQ(Write(Value::Array(), {.indent = "    "}), "[]");
  std::string streamed;
  // The pieces handed to the callback, joined together, must equal Write's output.
  WriteStream(v, {.indent = "    "}, [&](std::string_view piece) { streamed += piece; });
  EXPECT_EQ(streamed, sorted);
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
  // A scalar has no structure to indent and comes back unchanged.
  EXPECT_EQ(Reindent("12", "", "    ").value_or("?"), "12");
  EXPECT_FALSE(Reindent("{\"a\":", "", "    ").has_value());
  // Reindent rejects truncated input and text after the value.
  EXPECT_FALSE(Reindent("{} x", "", "    ").has_value());
}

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

// A 50 MB reply: parsed, read and written back unchanged.
TEST(JSONDocument, FiftyMegabyteReply) {
  // Each % is replaced by the row number, so every row differs. The text has no white space, so
  // member-order output without HTML escaping must reproduce it byte for byte.
  std::string row =
      R"({"ID":%,"NAME":"agent-%","LCUUID":"6c1a2b3c-0000-4000-8000-00000000000%","TAGS":["a","b\n"],)"
      R"("CONFIG":{"MAX_MEMORY":768,"RATIO":0.25,"NOTE":"中文 \"quoted\""},"STATE":1})";
  std::string text = R"({"OPT_STATUS":"SUCCESS","DATA":[)";
  std::size_t rows = 0;
  while (text.size() < (50u << 20)) {
    if (rows) text += ',';
    std::string r = row;
    for (std::size_t at; (at = r.find('%')) != std::string::npos;) r.replace(at, 1, std::to_string(rows));
    text += r;
    ++rows;
  }
  text += "]}";
  // A copy is kept because Parse takes text over.
  std::string again = text;
  auto doc = Parse(std::move(text));
  ASSERT_TRUE(doc);
  Node data = doc->Get("DATA");
  ASSERT_EQ(data.Len(), rows);
  EXPECT_EQ(data.At(rows - 1)["NAME"].AsString(), "agent-" + std::to_string(rows - 1));
  EXPECT_EQ(data.At(7)["CONFIG"]["NOTE"].AsString(), "中文 \"quoted\"");
  // The escapes \n and \" come back in the same form, and the Chinese text stays raw because
  // escapeHTML is off.
  EXPECT_EQ(Write(*doc, {.order = KeyOrder::member, .escapeHTML = false}), again);
}

// A Key remembers a position per key list: objects of other shapes, objects
// without the member and a later document must still read their own values.
TEST(JSONKey, RemembersPositionsOnlyForTheSameKeyList) {
  // Items 0, 1 and 4 share the key list [x, y], so the remembered position applies. Item 2 has x
  // at another position, item 3 lacks x, and the array, the string and {} are not objects with x.
  // All must still read correctly.
  Document a = parse(R"([{"x":1,"y":2},{"x":3,"y":4},{"y":5,"x":6},{"z":7},{"x":8,"y":9},[1],"s",{}])");
  const Key x("x");
  std::vector<std::string> got;
  for (Node item : a.Items()) {
    Node v = item.Get(x);
    got.push_back(v.IsNull() ? "-" : std::string(v.NumberTextOf()));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"1", "3", "6", "-", "8", "-", "-", "-"}));
  // A member that is there with the value null is not a missing one.
  Document n = parse(R"({"x":null,"y":1})");
  EXPECT_TRUE(n.Get(x).IsNull());
  EXPECT_EQ(n.Get(Key("y")).NumberTextOf(), "1");
  // The same key list in another document, the key at another position.
  Document b = parse(R"([{"y":"p","x":"q"}])");
  Document c = parse(R"([{"x":"r","y":"s"}])");
  // b, then c, then b again: each switch of document must find the key again, not reuse the last
  // position.
  EXPECT_EQ(b[0].Get(x).AsString(), "q");
  EXPECT_EQ(c[0].Get(x).AsString(), "r");
  EXPECT_EQ(b[0].Get(x).AsString(), "q");
  // Many members: the same answers as the search by name.
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i * 3);
  wide += "}";
  Document w = parse(wide);
  // Going from the last key down to the first, each Key is new. The first Get searches by name and
  // the second reuses the remembered position, and both must give i times 3.
  for (int i = 39; i >= 0; --i) {
    Key k(w.Keys()[i]);
    EXPECT_EQ(w.Get(k).NumberTextOf(), std::to_string(i * 3));
    EXPECT_EQ(w.Get(k).NumberTextOf(), std::to_string(i * 3));  // from the remembered position
  }
}

}  // namespace
}  // namespace ombrix::json
