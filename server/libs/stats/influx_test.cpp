// Line-protocol points: refusals, escaping, datagram packing, and an
// InfluxDB 1.6 server reading the lines our writer sends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "server/libs/stats/influx.h"
#include "server/libs/stats/line_escape_test.h"
#include "server/libs/stats/udp_receiver_test.h"
#include "tests/fixtures/influxdb/influxdb_server.h"

namespace ombrix::stats {
namespace {

std::string line(const Point& p) {
  std::string s;
  AppendLine(s, p);
  return s;
}

TEST(LinePoint, RefusedPoints) {
  struct Case {
    std::string name;
    std::map<std::string, FieldValue> fields;
    const char* error;
  } cases[] = {
      {"m", {}, "point without fields is unsupported"},
      {"m", {{"", int64_t{1}}}, "all fields must have non-empty names"},
      {"m", {{"x", std::nan("")}}, "NaN is an unsupported value for field x"},
      {"m", {{"x", std::numeric_limits<double>::infinity()}}, "+/-Inf is an unsupported value for field x"},
      {"", {{"x", 1.0}}, "missing measurement"},
  };
  for (const Case& c : cases) {
    auto p = NewPoint(c.name, {}, c.fields, 1);
    ASSERT_FALSE(p) << c.error;
    EXPECT_EQ(p.error(), c.error);
  }
}

TEST(LinePoint, LinesAndEscaping) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> tags;
    std::map<std::string, FieldValue> fields;
    const char* want;
  } cases[] = {
      {"data_node_flow-cache", {{"host", "h1"}, {"b", "2"}},
       {{"hit", int64_t{5}}, {"ratio", 0.25}, {"up", true}, {"s", std::string("x")}},
       "data_node_flow-cache,b=2,host=h1 hit=5i,ratio=0.25,s=\"x\",up=true 7000000000\n"},
      {"a b,c=d", {{"k,=\n", "v =,\r"}, {"empty", ""}}, {{"f i=", std::string("q\"\\\nz")}},
       "a\\ b\\,c=d,k\\,\\=\\ =v\\ \\=\\,\r f\\ i\\==\"q\\\"\\\\ z\" 7000000000\n"},
      // A text ending in a backslash: it turns into the escape of a blank.
      {"m", {{"t", "ends\\"}}, {{"x", -1.5e300}}, "m,t=ends\\  x=-1.5e+300 7000000000\n"},
      // A tag key "time" has the server refuse the point: that pair is left
      // out (a field "time" the server drops by itself, keeping the point).
      {"m", {{"time", "1"}, {"Time", "2"}, {"timed", "3"}}, {{"time", int64_t{4}}},
       "m,Time=2,timed=3 time=4i 7000000000\n"},
  };
  for (const Case& c : cases) {
    auto p = NewPoint(c.name, c.tags, c.fields, 7400000000);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(line(*p), c.want);
  }
  // Times are rounded to the second, half away from zero.
  for (auto [nanos, want] : {std::pair<int64_t, const char*>{7499999999, " 7000000000\n"}, {7500000000, " 8000000000\n"},
                             {-1500000000, " -2000000000\n"}}) {
    EXPECT_TRUE(line(*NewPoint("m", {}, {{"x", int64_t{1}}}, nanos)).ends_with(want)) << nanos;
  }
}

TEST(LineWriter, DatagramsOfAtMostThePayload) {
  testing::UDPReceiver rx;
  auto w = NewLineWriter(rx.Addr(), 100);
  ASSERT_TRUE(w) << w.error();
  std::vector<Point> points;
  for (int i = 0; i < 5; ++i) points.push_back(*NewPoint("m" + std::to_string(i), {}, {{"v", int64_t{i}}}, 1000000000));
  // A point of 12 fields is longer than 100 bytes: it leaves as several lines.
  std::map<std::string, FieldValue> many;
  for (int i = 0; i < 12; ++i) many["field" + std::to_string(i)] = int64_t{i};
  points.push_back(*NewPoint("wide", {}, many, 1000000000));
  ASSERT_TRUE((*w)->Write(points));
  std::string all;
  int datagrams = 0;
  while (auto d = rx.Next(std::chrono::milliseconds(200))) {
    EXPECT_LE(d->size(), 100u);
    EXPECT_TRUE(d->ends_with('\n'));
    all += *d;
    ++datagrams;
  }
  EXPECT_GE(datagrams, 3);
  for (int i = 0; i < 5; ++i) EXPECT_NE(all.find("m" + std::to_string(i) + " v=" + std::to_string(i) + "i 1000000000\n"), std::string::npos);
  for (int i = 0; i < 12; ++i) EXPECT_NE(all.find("field" + std::to_string(i) + "=" + std::to_string(i) + "i"), std::string::npos);
}

// A point whose line (without its line feed) is `bytes` long, by the length
// of its one tag's value.
Point pointOfLine(std::string name, size_t bytes) {
  Point p = *NewPoint(name, {{"k", "x"}}, {{"v", int64_t{1}}}, 1000000000);
  const size_t base = line(p).size() - 1;
  p.Tags[0].second.resize(1 + bytes - base, 'x');
  return p;
}

// Every datagram that arrives until none comes for a while.
std::vector<std::string> datagrams(testing::UDPReceiver& rx) {
  std::vector<std::string> out;
  while (auto d = rx.Next(std::chrono::milliseconds(200))) out.push_back(std::move(*d));
  return out;
}

TEST(LineWriter, LinesNoDatagramHoldsAreLeftOut) {
  // A datagram holds 65,507 bytes: a line of that length goes without the
  // line feed that would end the datagram.
  for (size_t n : {size_t{65506}, kMaxLine, kMaxLine + 1, size_t{70000}}) {
    testing::UDPReceiver rx;
    auto w = NewLineWriter(rx.Addr(), 1400);
    ASSERT_TRUE(w) << w.error();
    const Point b = pointOfLine("b", n);
    ASSERT_EQ(line(b).size(), n + 1);
    auto r = (*w)->Write({*NewPoint("a", {}, {{"v", int64_t{1}}}, 1000000000), b,
                          *NewPoint("c", {}, {{"v", int64_t{3}}}, 1000000000)});
    ASSERT_TRUE(r) << n << ": " << r.error();
    const std::string bLine = line(b).substr(0, n);
    if (n <= kMaxLine) {
      EXPECT_TRUE(r->empty()) << n;
      EXPECT_EQ(datagrams(rx), (std::vector<std::string>{"a v=1i 1000000000\n",
                                                          n < kMaxLine ? bLine + "\n" : bLine,
                                                          "c v=3i 1000000000\n"}))
          << n;
    } else {
      EXPECT_EQ(*r, (std::vector<LeftOut>{{"b", n}}));
      EXPECT_EQ(datagrams(rx), (std::vector<std::string>{"a v=1i 1000000000\nc v=3i 1000000000\n"})) << n;
    }
  }
  // A point too long for a datagram sends the fields that fit, each line
  // within the payload.
  testing::UDPReceiver rx;
  auto w = NewLineWriter(rx.Addr(), 1400);
  ASSERT_TRUE(w) << w.error();
  auto r = (*w)->Write({*NewPoint(
      "wide", {}, {{"a", int64_t{1}}, {"big", std::string(70000, 'y')}, {"c", int64_t{3}}}, 1000000000)});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (std::vector<LeftOut>{{"wide", 70022}}));
  EXPECT_EQ(datagrams(rx), (std::vector<std::string>{"wide a=1i 1000000000\nwide c=3i 1000000000\n"}));
}

// What the writer sends, written into a real server, comes back unchanged.
TEST(LineWriter, InfluxDBReadsOurLines) {
  auto server = fixture::InfluxDBServer::Start();
  if (!server) GTEST_SKIP() << server.error();
  ASSERT_TRUE((*server)->CreateDatabase("telegraf"));
  testing::UDPReceiver rx;
  auto w = NewLineWriter(rx.Addr(), 1400);
  ASSERT_TRUE(w);
  std::vector<Point> points = {
      *NewPoint("app_cache", {{"host", "web 7"}, {"module", "a,b=c"}}, {{"hit", int64_t{5}}, {"ratio", 0.5}},
                1734220800000000000),
      *NewPoint("odd name,x", {{"line", "one\ntwo"}}, {{"text", std::string("say \"hi\"\\")}, {"ok", true}},
                1734220800499999999),
  };
  ASSERT_TRUE((*w)->Write(points));
  auto d = rx.Next();
  ASSERT_TRUE(d);
  ASSERT_TRUE((*server)->Write("telegraf", *d, "n")) << *d;

  auto cache = (*server)->Select("telegraf", "SELECT * FROM app_cache GROUP BY *");
  ASSERT_TRUE(cache) << cache.error();
  ASSERT_EQ(cache->size(), 1u);
  EXPECT_EQ((*cache)[0].tags, (std::map<std::string, std::string>{{"host", "web 7"}, {"module", "a,b=c"}}));
  EXPECT_EQ((*cache)[0].values, (std::vector<std::vector<std::string>>{{"1734220800000000000", "5", "0.5"}}));

  auto odd = (*server)->Select("telegraf", "SELECT * FROM \"odd name,x\" GROUP BY *");
  ASSERT_TRUE(odd) << odd.error();
  ASSERT_EQ(odd->size(), 1u);
  EXPECT_EQ((*odd)[0].tags, (std::map<std::string, std::string>{{"line", "one two"}}));
  EXPECT_EQ((*odd)[0].values, (std::vector<std::vector<std::string>>{{"1734220800000000000", "true", "say \"hi\"\\"}}));
}

// Every hostile tag value (and key) is stored as one point with all its tags.
TEST(LineWriter, InfluxDBStoresHostileTagsAsOnePoint) {
  auto server = fixture::InfluxDBServer::Start();
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE((*server)->CreateDatabase("hostile"));
  std::string lines;
  for (size_t i = 0; i < std::size(testing::kHostileValues); ++i) {
    const std::string v(testing::kHostileValues[i].sent);
    // The value stands before a comma and, as the last tag, before a blank;
    // the same text as a key stands before an equals sign.
    auto p = NewPoint("m", {{"a", std::to_string(i)}, {"b", v}, {"c", "after"}, {"d", v}, {v, "k"}},
                      {{"v", int64_t{1}}}, 1000000000);
    ASSERT_TRUE(p) << p.error();
    AppendLine(lines, *p);
  }
  auto w = (*server)->Write("hostile", lines);
  ASSERT_TRUE(w) << w.error() << "\n" << lines;
  auto names = (*server)->Select("hostile", "SHOW MEASUREMENTS");
  ASSERT_TRUE(names) << names.error();
  ASSERT_EQ(names->size(), 1u);
  EXPECT_EQ((*names)[0].values, (std::vector<std::vector<std::string>>{{"m"}}));
  auto series = (*server)->Select("hostile", "SELECT v FROM m GROUP BY *");
  ASSERT_TRUE(series) << series.error();
  ASSERT_EQ(series->size(), std::size(testing::kHostileValues));
  for (const auto& s : *series) {
    const size_t i = std::stoul(s.tags.at("a"));
    ASSERT_LT(i, std::size(testing::kHostileValues));
    const std::string want(testing::kHostileValues[i].readBack);
    std::map<std::string, std::string> got;
    for (const auto& [k, v] : s.tags) {
      if (!v.empty()) got[k] = v;  // keys of the other points come back empty
    }
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"a", std::to_string(i)}, {"b", want}, {"c", "after"},
                                                       {"d", want}, {want, "k"}}))
        << i;
    EXPECT_EQ(s.values.size(), 1u) << i;
  }
}

}  // namespace
}  // namespace ombrix::stats
