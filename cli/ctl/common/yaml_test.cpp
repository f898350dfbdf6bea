#include "cli/ctl/common/yaml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "cli/ctl/common/multipart.h"

namespace ombrix::common {
namespace {

using json::KeyOrder;
using json::Write;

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
  for (const auto& c : cases) EXPECT_EQ(toJSON(c.yaml), c.json) << c.yaml;
}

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
  };
  for (const auto& c : cases) {
    auto v = json::ParseValue(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(JSONToYAML(*v), c.yaml) << c.json;
  }
  EXPECT_EQ(DataToYAML(*json::Parse(R"({"b":1,"a":{"d":1,"c":2}})")), "a:\n  c: 2\n  d: 1\nb: 1\n");
  EXPECT_EQ(JSONTextToYAML("[1]").value_or(""), "- 1\n");
  EXPECT_FALSE(JSONTextToYAML("[1").has_value());
}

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
  std::string path = ::testing::TempDir() + "/long.yaml";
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
  EXPECT_FALSE(ReadFile("/").has_value());

  MultipartBody mp("B");
  ASSERT_TRUE(mp.AddFile("IMAGE", "long.yaml", path));
  mp.AddField("NAME", "n");
  EXPECT_FALSE(mp.AddFile("IMAGE", "x", "/nonexistent/x").has_value());
  std::string body = mp.Finish();
  EXPECT_EQ(body, "--B\r\nContent-Disposition: form-data; name=\"IMAGE\"; filename=\"long.yaml\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n" + longLine +
                  "\r\n--B\r\nContent-Disposition: form-data; name=\"NAME\"\r\n\r\nn\r\n--B--\r\n");
  std::remove(path.c_str());
  MultipartBody random1, random2;
  EXPECT_EQ(random1.Boundary().size(), 60u);
  EXPECT_NE(random1.Boundary(), random2.Boundary());
  EXPECT_EQ(random1.ContentType(), "multipart/form-data; boundary=" + random1.Boundary());
}

}  // namespace
}  // namespace ombrix::common
