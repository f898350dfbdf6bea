/*
 * Tests the YAML helpers from both directions: reading YAML into JSON values, writing JSON values
 * as YAML, and round trips through both. Most cases compare text, using the JSON writer in member
 * order so that key order is checked as well as values. Two tests run /usr/bin/python3 with its
 * yaml module and pass only when that reader gets back the same values. The file tests also cover
 * MultipartBody, which reads the same long file that ReadFile reads.
 */
#include "cli/ctl/common/yaml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "base/json/document.h"
#include "cli/ctl/common/multipart.h"
#include "tests/fixtures/controller/run_binary.h"

#include <random>

namespace ombrix::common {
namespace {

using json::KeyOrder;
using json::Write;

// A failed read becomes "ERROR: " plus the reader's text, so error cases compare as plain strings.
// Member order keeps keys as the document gave them, so "z, a, m" stays in that order.
std::string toJSON(std::string_view yaml) {
  auto v = YAMLToJSON(yaml);
  if (!v) return "ERROR: " + v.error();
  return Write(*v, {.order = KeyOrder::member});
}

TEST(YAMLToJSON, ScalarsResolve) {
  struct Case {
    std::string yaml, json;
  };
  std::vector<Case> cases = {
      {"", "null"},
      {"a:", R"({"a":null})"},
      {"a: ~\nb: null\nc: Null", R"({"a":null,"b":null,"c":null})"},
      {"a: true\nb: False\nc: yes\nd: off", R"({"a":true,"b":false,"c":true,"d":false})"},
      {"a: 12\nb: -7\nc: 0x1F\nd: 0o17\ne: 1_000\nf: +3", R"({"a":12,"b":-7,"c":31,"d":15,"e":1000,"f":3})"},
      {"a: 1.5\nb: 1.0\nc: 1e3\nd: -.5\ne: 6.02e+23", R"({"a":1.5,"b":1,"c":1000,"d":-0.5,"e":6.02e+23})"},
      {"a: 18446744073709551615\nb: 12345678901234567890123",
       R"({"a":18446744073709551615,"b":1.2345678901234568e+22})"},
      {"a: \"12\"\nb: '1.5'\nc: \"true\"\nd: 'null'\ne: !!str 7", R"({"a":"12","b":"1.5","c":"true","d":"null","e":"7"})"},
      {"a: 10.1.1.1\nb: v6.5\nc: 1.2.3\nd: y\ne: 0123", R"({"a":"10.1.1.1","b":"v6.5","c":"1.2.3","d":"y","e":123})"},
      {"list: [1, two, \"3\"]\nempty: []\nobj: {}", R"({"list":[1,"two","3"],"empty":[],"obj":{}})"},
      {"z: 1\na: 2\nm: 3", R"({"z":1,"a":2,"m":3})"},
      {"1: a\ntrue: b\n~: c", R"({"1":"a","true":"b","null":"c"})"},
      {"base: &b {x: 1}\nuse: *b", R"({"base":{"x":1},"use":{"x":1}})"},
      {"text: |\n  line one\n  line two\n", R"({"text":"line one\nline two\n"})"},
      {"name: 中文 <&>", R"({"name":"中文 \u003c\u0026\u003e"})"},
      {"{\"json\": [1, 2.50]}", R"({"json":[1,2.5]})"},
      {"- a\n---\n- b", R"(["a"])"},
  };
  // Printing the YAML input with each failure names the case that broke.
  for (const auto& c : cases) EXPECT_EQ(toJSON(c.yaml), c.json) << c.yaml;
}

// Rejected inputs: unterminated flow lists and quotes, a nested plain mapping on one line, ".inf",
// a "!!int" tag on text, and a complex key, which has no text form.
TEST(YAMLToJSON, Errors) {
  for (std::string_view bad : {"a: [1, 2", "a: b: c", "\"open", "a: .inf", "a: !!int x",
                               "? [1, 2]\n: x"}) {
    auto v = YAMLToJSON(bad);
    EXPECT_FALSE(v.has_value()) << bad;
    if (!v) {
      EXPECT_FALSE(v.error().empty());
    }
  }
  EXPECT_TRUE(YAMLToJSON("a: [1, 2").error().starts_with("yaml-cpp: error at line"));
  // Anchors that double at every level must not exhaust memory.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level lists ten aliases of the level below, so a11 would expand to 10^12 scalars. The
  // read has to fail instead of building that.
  for (int i = 1; i < 12; ++i) {
    bomb += fmt::format("a{0}: &a{0} [*a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}]\n", i, i - 1);
  }
  EXPECT_FALSE(YAMLToJSON(bomb).has_value());
}

TEST(JSONToYAML, Forms) {
  struct Case {
    std::string json, yaml;
  };
  std::vector<Case> cases = {
      {"null", "null\n"},
      {"[]", "[]\n"},
      {"{}", "{}\n"},
      {"12.50", "12.50\n"},
      {R"({"b":1,"a":[true,null,"x"]})", "b: 1\na:\n  - true\n  - null\n  - x\n"},
      {R"({"s":["12","true","null","","1.5","~"," pad"]})",
       "s:\n  - \"12\"\n  - \"true\"\n  - \"null\"\n  - \"\"\n  - \"1.5\"\n  - \"~\"\n  - \" pad\"\n"},
      {R"({"ip":"10.1.1.1","e":{},"l":[]})", "ip: 10.1.1.1\ne: {}\nl: []\n"},
      // Exponent forms get a point and a sign; others stay as received.
      {"[1e2,1E400,-2.5e-3,6.02e+23,7E-1,7,-0.5,1.50]",
       "- 1.0e+2\n- 1.0E+400\n- -2.5e-3\n- 6.02e+23\n- 7.0E-1\n- 7\n- -0.5\n- 1.50\n"},
  };
  for (const auto& c : cases) {
    auto v = json::ParseValue(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(JSONToYAML(*v), c.yaml) << c.json;
  }
  // DataToYAML sorts keys at every depth: {"b":1,"a":{"d":1,"c":2}} comes out as a (c, d) and then
  // b.
  EXPECT_EQ(DataToYAML(*json::Parse(R"({"b":1,"a":{"d":1,"c":2}})")), "a:\n  c: 2\n  d: 1\nb: 1\n");
  // A YAML 1.1 reader takes every exponent form for a number.
  auto r = fixture::RunBinary(
      "/usr/bin/python3",
      {"-c", "import sys, yaml\nprint(all(isinstance(x, float) for x in yaml.safe_load(sys.argv[1])))",
       JSONToYAML(*json::ParseValue("[1e2,1E400,-2.5e-3,6.02e+23,7E-1]"))});
  EXPECT_EQ(r.out, "True\n") << r.err;
  // JSONTextToYAML reads one JSON value. A truncated value gives the parser's error instead of
  // YAML.
  EXPECT_EQ(JSONTextToYAML("[1]").value_or(""), "- 1\n");
  EXPECT_FALSE(JSONTextToYAML("[1").has_value());
}

// JSON to YAML and back must give the same JSON text. The "quoted" list holds strings that start
// with YAML indicator characters or look like other kinds of values.
TEST(YAML, RoundTripsKeepValues) {
  for (std::string_view json :
       {R"({"NAME":"agent-1","ID":12,"RATE":1.5,"ON":false,"NONE":null,"TAGS":["a","b"]})",
        R"({"quoted":["123","yes","No","0x10","1e3","-","- x","a: b","#c","[x]","{y}","&a","*b","!t","%p","@q","`r"]})",
        R"({"multi":"one\ntwo\n","tabs":"a\tb","ctrl":"bell\u0007","cr":"x\r\ny","lead":"  two\nlines","uni":"中文"})",
        R"({"deep":{"a":{"b":[{"c":[]},{}]}}})"}) {
    auto v = json::ParseValue(json);
    ASSERT_TRUE(v) << json;
    std::string yaml = JSONToYAML(*v);
    auto back = YAMLToJSON(yaml);
    ASSERT_TRUE(back) << yaml << back.error();
    EXPECT_EQ(Write(*back, {.order = KeyOrder::member}), Write(*v, {.order = KeyOrder::member})) << yaml;
  }
}

TEST(Files, ReadWholeFilesWithLongLines) {
  // The process id in the name keeps parallel runs from sharing one temp file.
  std::string path = ::testing::TempDir() + "/long_" + std::to_string(getpid()) + ".yaml";
  // The 200000-character line checks that neither ReadFile nor the YAML reader has a line-length
  // limit.
  std::string longLine = "key: " + std::string(200000, 'x') + "\nnext: 1\n";
  {
    std::ofstream f(path, std::ios::binary);
    f << longLine;
  }
  auto text = ReadFile(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, longLine);
  auto v = YAMLToJSON(*text);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["key"].AsString().size(), 200000u);
  EXPECT_EQ((*v)["next"].AsInt(), 1);
  EXPECT_EQ(ReadFile("/nonexistent/a.yaml").error(), "open /nonexistent/a.yaml: no such file or directory");
  // Reading a directory path fails.
  EXPECT_FALSE(ReadFile("/").has_value());

  // A fixed boundary "B" makes the body comparable byte for byte. The failed AddFile adds no part,
  // since the expected body holds only IMAGE and NAME.
  MultipartBody mp("B");
  ASSERT_TRUE(mp.AddFile("IMAGE", "long.yaml", path));
  mp.AddField("NAME", "n");
  EXPECT_FALSE(mp.AddFile("IMAGE", "x", "/nonexistent/x").has_value());
  std::string body = mp.Finish();
  EXPECT_EQ(body, "--B\r\nContent-Disposition: form-data; name=\"IMAGE\"; filename=\"long.yaml\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n" + longLine +
                  "\r\n--B\r\nContent-Disposition: form-data; name=\"NAME\"\r\n\r\nn\r\n--B--\r\n");
  std::remove(path.c_str());
  // The default constructor picks a random 60-character boundary, so two bodies get different
  // ones.
  MultipartBody random1, random2;
  EXPECT_EQ(random1.Boundary().size(), 60u);
  EXPECT_NE(random1.Boundary(), random2.Boundary());
  EXPECT_EQ(random1.ContentType(), "multipart/form-data; boundary=" + random1.Boundary());
}

// Block scalars pick their chomping indicator from the trailing line feeds: "a\nb" uses "|-"
// (none), "a\nb\n" uses "|" (one) and "a\n\n" uses "|+" (more). A lone line feed or a leading
// space forces double quotes instead. Times, dates, 0b numbers, yes/Off, 1_000 and "<<" are quoted
// because a YAML 1.1 reader would turn them into other values. Control characters, line and
// paragraph separators and the byte order mark are written as escapes. An invalid byte is
// replaced, not copied.
TEST(JSONToYAML, TextsThatOtherReadersWouldChange) {
  struct Case {
    std::string text, yaml;
  };
  for (const auto& c : std::vector<Case>{
           {"a\nb", "|-\n  a\n  b\n"},
           {"a\nb\n", "|\n  a\n  b\n"},
           {"a\n\n", "|+\n  a\n\n"},
           {"\n", "\"\\n\"\n"},
           {"\nx", "|-\n\n  x\n"},
           {" a\nb", "\" a\\nb\"\n"},
           {"del\x7f", "\"del\\x7F\"\n"},
           {"nel\xc2\x85", "\"nel\\x85\"\n"},
           {"ls\xe2\x80\xa8", "\"ls\\L\"\n"},
           {"a\xe2\x80\xa8" "b\nc", "\"a\\Lb\\nc\"\n"},
           {"bom\xef\xbb\xbf", "\"bom\\uFEFF\"\n"},
           {"0b101", "\"0b101\"\n"},
           {"12:30", "\"12:30\"\n"},
           {"1:20", "\"1:20\"\n"},
           {"2024-01-01", "\"2024-01-01\"\n"},
           {"yes", "\"yes\"\n"},
           {"Off", "\"Off\"\n"},
           {"1_000", "\"1_000\"\n"},
           {"<<", "\"<<\"\n"},
           {"---", "\"---\"\n"},
           {"a: b", "\"a: b\"\n"},
           {"10.1.1.1", "10.1.1.1\n"},
           {"::1", "::1\n"},
           {"-x", "-x\n"},
           {"中文", "中文\n"},
           {"bad\xff", "\"bad\xef\xbf\xbd\"\n"},
       }) {
    EXPECT_EQ(JSONToYAML(json::Value(c.text)), c.yaml) << c.text;
  }
  // Nested block scalars are indented one level under their key or list item. The keys "y" and "n"
  // are quoted because YAML 1.1 reads them as booleans.
  auto doc = json::Parse(R"({"k":["a\nb",{"x":"1\n2\n","y":[]}],"m":{"n":"a\n"}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(DataToYAML(*doc), "k:\n  - |-\n    a\n    b\n  - x: |\n      1\n      2\n    \"y\": []\nm:\n  \"n\": |\n    a\n");
}

// Random documents of nasty texts, as values and as keys, printed and read
// back by python3-yaml (Debian's, a YAML 1.1 reader) and by our own reader.
// Keys past the 1024 characters of an implicit key, as a mapping's first
// member after "- " too, with nested and scalar values.
TEST(YAML, LongKeysRoundTrip) {
  // A 1500-character key is longer than an implicit key may be, so the writer must use the
  // explicit "? key" then ": value" form. The 1020-character key with two trailing line feeds
  // needs quoting instead.
  const std::string plain(1500, 'k'), quoted = std::string(1020, 'q') + "\n\n";
  json::Value inner = json::Value::Object();
  inner.Set(plain, json::Value(1));
  json::Value doc = json::Value::Object();
  doc.Set(plain, inner);
  doc.Set(quoted, json::Value("v"));
  json::Value list = json::Value::Array();
  list.Push(inner);
  doc.Set("list", list);
  std::string yaml = JSONToYAML(doc);
  // The explicit form must appear both at the top level and in the nested mapping under it.
  EXPECT_NE(yaml.find("? " + plain + "\n:\n  ? " + plain + "\n  : 1\n"), std::string::npos) << yaml.substr(0, 80);
  auto back = YAMLToJSON(yaml);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == doc);
}

TEST(YAML, PrintedTextsReadBackUnchangedByOtherReaders) {
  // Pieces chosen because each one means something to some YAML reader: indicators, quotes,
  // comment marks, separators, control and non-ASCII characters, boolean words, times, dates and
  // number forms.
  const std::vector<std::string> alphabet = {
      "\n", "\n", "\r", "\t", " ", " ", ": ", "#", " #", "'", "\"", "-", "- ", "?", "|", ">", "&",
      "*", "!", "%", "@", "`", ",", "[", "]", "{", "}", "~", "\x7f", "\x01", "\x1b", "\xc2\x85",
      "\xe2\x80\xa8", "\xe2\x80\xa9", "\xef\xbb\xbf", "\xc2\xa0", "é", "中", "0", "1", "7", ".",
      "e", "x", "b", "o", "y", "n", "yes", "No", "on", "OFF", "true", "null", "12:30", "2024-01-01",
      "0b101", "0x1F", "1:20", "<<", "=", "---", "...", "a", "\\", ":", ".inf", "1e3", "_"};
  // A fixed seed keeps the generated texts the same on every run, so a failure can be reproduced.
  std::mt19937 rng(20261215);
  // Hand-picked texts come first. The 3000 random ones below each join 0 to 7 pieces, so the empty
  // text also appears at random.
  std::vector<std::string> texts = {"", "a\nb", "a\nb\n", "a\n\n", "\n", "\n\n", " \n", "a \n",
                                    "\ta", "a\t", "0b101", "12:30", "1:20", "2024-01-01", "yes"};
  texts.push_back(std::string(1500, 'k'));
  texts.push_back(std::string(1020, 'q') + "\n\n");
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    int n = std::uniform_int_distribution<int>(0, 7)(rng);
    for (int k = 0; k < n; ++k) t += alphabet[rng() % alphabet.size()];
    texts.push_back(t);
  }
  json::Value list = json::Value::Array();
  json::Value keys = json::Value::Object();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    list.Push(json::Value(texts[i]));
    // A text seen again keeps the index from its first appearance. Set would otherwise overwrite
    // it, and the expected keys object would depend on order.
    if (!keys.Has(texts[i])) keys.Set(texts[i], json::Value(static_cast<int>(i)));
  }
  json::Value doc = json::Value::Object();
  doc.Set("list", list);
  doc.Set("keys", keys);
  std::string yaml = JSONToYAML(doc);

  auto ours = YAMLToJSON(yaml);
  ASSERT_TRUE(ours) << ours.error();
  ASSERT_EQ((*ours)["list"].Size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ((*ours)["list"][i].AsString(), texts[i]) << json::Write(json::Value(texts[i]));
  }
  EXPECT_TRUE((*ours)["keys"] == keys) << "our reader reads other keys";

  // The same YAML goes through python3 from a file, read as UTF-8. The JSON it prints must parse
  // and match both the list and the keys.
  std::string path = ::testing::TempDir() + "/nasty_" + std::to_string(getpid()) + ".yaml";
  std::ofstream(path, std::ios::binary) << yaml;
  auto r = fixture::RunBinary(
      "/usr/bin/python3",
      {"-c", "import json, sys, yaml\n"
             "with open(sys.argv[1], encoding='utf-8') as f: d = yaml.safe_load(f)\n"
             "sys.stdout.write(json.dumps(d))\n",
       path});
  std::remove(path.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  auto theirs = json::ParseValue(r.out);
  ASSERT_TRUE(theirs) << r.out.substr(0, 200);
  const json::Value& got = *theirs;
  ASSERT_EQ(got["list"].Size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(got["list"][i].AsString(), texts[i]) << json::Write(json::Value(texts[i]));
  }
  EXPECT_TRUE(got["keys"] == keys) << "python3-yaml reads other keys";
}

// An explicit key beats a merged one wherever it appears, so y is 3. In a list of merges the
// earlier mapping wins, so x comes from *a. A repeated key keeps its first position but takes the
// last value: {"a":3,"b":2}.
TEST(YAMLToJSON, MergeKeysAndRepeatedKeys) {
  EXPECT_EQ(toJSON("base: &b {x: 1, y: 2}\nitem:\n  <<: *b\n  y: 3\n  z: 4\n"),
            R"({"base":{"x":1,"y":2},"item":{"x":1,"y":3,"z":4}})");
  EXPECT_EQ(toJSON("a: &a {x: 1}\nb: &b {x: 2, w: 0}\nc:\n  k: 0\n  <<: [*a, *b]\n"),
            R"({"a":{"x":1},"b":{"x":2,"w":0},"c":{"k":0,"x":1,"w":0}})");
  EXPECT_EQ(toJSON("'<<': 1\n"), R"({"\u003c\u003c":1})");  // quoted: an ordinary key
  EXPECT_EQ(toJSON("a: 1\nb: 2\na: 3\n"), R"({"a":3,"b":2})");
  EXPECT_EQ(toJSON("<<: 1\n"), "ERROR: yaml: a merge key needs a mapping or a list of mappings");
  // Many keys read in linear time (each new key is not compared with all).
  std::string big;
  // 200000 distinct keys would take quadratic time if each new key were checked against all
  // earlier ones.
  for (int i = 0; i < 200000; ++i) big += fmt::format("k{}: {}\n", i, i);
  auto v = YAMLToJSON(big);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Size(), 200000u);
}

}  // namespace
}  // namespace ombrix::common

namespace ombrix::common {
namespace {

// A listing written in pieces reads as the whole text.
TEST(DataToYAML, PiecesMakeTheWholeText) {
  // 5000 entries make a listing bigger than one piece, so the sink has to be called more than
  // once. Joining the pieces must give exactly DataToYAML's text.
  std::string doc = "[";
  for (int i = 0; i < 5000; ++i) {
    if (i) doc += ',';
    doc += fmt::format(R"({{"NAME":"agent-{}","TAGS":["a","b\n"],"CONFIG":{{"K":{},"L":[]}}}})", i, i);
  }
  doc += "]";
  auto d = json::Parse(doc);
  ASSERT_TRUE(d);
  std::string joined;
  std::size_t pieces = 0;
  WriteDataYAML(*d, [&](std::string_view piece) {
    joined += piece;
    ++pieces;
  });
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(joined, DataToYAML(*d));
}

}  // namespace
}  // namespace ombrix::common
