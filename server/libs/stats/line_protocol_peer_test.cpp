// The three writers of line protocol (flow-metrics tags, custom tags, the
// statistics reporter's points) sending hostile texts the way they do in
// service: thousands of lines in one HTTP body, several in one UDP
// datagram, into a real InfluxDB 1.6. Every line must be one stored point
// with every tag as predicted: by the table of line_escape_test.h for the
// fixed texts, by its ReadBack rule for the random ones, and, for tag sets
// cut at 2,048 bytes, by the reading of the longest prefix that is whole.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "server/libs/flow-metrics/custom_tag.h"
#include "server/libs/flow-metrics/tag.h"
#include "server/libs/flow-metrics/test_util_test.h"
#include "server/libs/stats/influx.h"
#include "server/libs/stats/line_escape_test.h"
#include "tests/fixtures/influxdb/influxdb_server.h"

namespace ombrix::stats {
namespace {

using flow_metrics::CustomTag;
using flow_metrics::CustomTagMeta;
using flow_metrics::MAX_STRING_LENGTH;
using flow_metrics::Tag;
using testing::AsJsonText;
using testing::ReadBack;
using testing::ReadTagSet;
using Tags = testing::Tags;

// The longest prefix of at most MAX_STRING_LENGTH bytes that ends in a value
// after a byte that is not a backslash (or is empty).
std::string_view wholePrefix(std::string_view full) {
  if (full.size() <= MAX_STRING_LENGTH) return full;
  std::vector<bool> inValue;
  ReadTagSet(full, &inValue);
  size_t p = MAX_STRING_LENGTH;
  while (p > 0 && !(inValue[p - 1] && full[p - 1] != '\\')) --p;
  return full.substr(0, p);
}

// The tagger's text, checked against its uncut text: the longest whole
// prefix of it; and whether it is all of it.
template <class Tagger>
std::pair<std::string, bool> checkedText(const Tagger& t) {
  const std::string text = t.ToKVString();
  std::vector<char> big(1 << 20);
  const std::string full(big.data(), t.MarshalTo(big));
  EXPECT_EQ(text, wholePrefix(full)) << "cut of " << full.size() << " bytes";
  return {text, text.size() == full.size()};
}

struct PointSeen {
  std::string name;
  Tags tags;
  Tags fields;
  bool operator==(const PointSeen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const PointSeen& p) {
  o << "name=" << ::testing::PrintToString(p.name) << " tags={";
  for (const auto& [k, v] : p.tags) o << ::testing::PrintToString(k) << ":" << ::testing::PrintToString(v) << " ";
  o << "} fields={";
  for (const auto& [k, v] : p.fields) o << ::testing::PrintToString(k) << ":" << ::testing::PrintToString(v) << " ";
  return o << "}";
}

// Lines of the three writers, each with its own time (i + 1 seconds) and
// the point the server should store for it.
struct Batch {
  std::string body;
  std::vector<std::string> lines;
  std::vector<PointSeen> want;

  int64_t nextTime() const { return int64_t(lines.size() + 1) * 1000000000; }
  void add(std::string line, PointSeen p) {
    body += line;
    lines.push_back(std::move(line));
    want.push_back(std::move(p));
  }

  // A flow-metrics tag with these texts; `v` is its one field.
  void flow(std::string_view service, std::string_view instance, std::string_view endpoint) {
    Tag t = flow_metrics::testing::FilledTag(flow_metrics::APPLICATION);
    t.AppService = service;
    t.AppInstance = instance;
    t.Endpoint = endpoint;
    const auto [text, whole] = checkedText(t);
    Tags tags = ReadTagSet(text);
    if (whole) {
      // The reading is the rule's, for each text.
      const std::pair<const char*, std::string_view> texts[] = {
          {"app_service", service}, {"app_instance", instance}, {"endpoint", endpoint}};
      for (auto [key, sent] : texts) {
        if (sent.empty()) {
          EXPECT_FALSE(tags.contains(key)) << text;
        } else {
          EXPECT_EQ(tags[key], ReadBack(sent, LineName::tag)) << ::testing::PrintToString(std::string(sent));
        }
      }
    }
    add("fixed" + text + " v=1i " + std::to_string(nextTime()) + "\n", {"fixed", tags, {{"v", "1"}}});
  }

  // A custom tag of these names and values, all selected.
  void custom(CustomTagMeta& meta, std::vector<std::string> values) {
    CustomTag c;
    c.Meta = &meta;
    c.Values = std::move(values);
    c.Code = (uint64_t{1} << c.Values.size()) - 1;
    const auto [text, whole] = checkedText(c);
    Tags tags = ReadTagSet(text);
    if (whole) {
      // Names in byte order, each with the value of its last index; of
      // names that read alike the first stays.
      std::vector<std::string> names = meta.Names;
      std::sort(names.begin(), names.end());
      Tags rule;
      for (const std::string& name : names) {
        const std::string& v = c.Values[size_t(meta.IndexOf(name))];
        if (!name.empty() && !v.empty() && name != "time") {
          rule.emplace(ReadBack(name, LineName::tag), ReadBack(v, LineName::tag));
        }
      }
      EXPECT_EQ(tags, rule) << text;
    }
    add("custom" + (text.empty() ? "" : "," + text) + " v=2i " + std::to_string(nextTime()) + "\n",
        {"custom", tags, {{"v", "2"}}});
  }

  // A point of the statistics reporter: its measurement, tags, one integer
  // field per key and one text field.
  void statsPoint(std::string_view name, const std::map<std::string, std::string>& tags,
                  const std::vector<std::string>& fieldKeys, std::string_view text) {
    std::map<std::string, FieldValue> fields;
    PointSeen p{ReadBack(name, LineName::measurement), {}, {}};
    for (size_t i = 0; i < fieldKeys.size(); ++i) {
      fields[fieldKeys[i]] = int64_t(i + 1);
      p.fields[ReadBack(fieldKeys[i], LineName::field_key)] = std::to_string(i + 1);
    }
    fields["text"] = std::string(text);
    std::string stored(text);
    std::replace(stored.begin(), stored.end(), '\n', ' ');
    p.fields["text"] = AsJsonText(stored);
    for (const auto& [k, v] : tags) {
      if (!k.empty() && !v.empty() && k != "time") {
        p.tags.emplace(ReadBack(k, LineName::tag), ReadBack(v, LineName::tag));
      }
    }
    auto point = NewPoint(std::string(name), tags, fields, nextTime());
    ASSERT_TRUE(point) << point.error();
    std::string line;
    AppendLine(line, *point);
    add(std::move(line), std::move(p));
  }
};

// Every point of the database, by time.
std::map<int64_t, PointSeen> storedPoints(const fixture::InfluxDBServer& server, std::string_view db) {
  std::map<int64_t, PointSeen> out;
  auto series = server.Select(db, "SELECT * FROM /.*/ GROUP BY *");
  EXPECT_TRUE(series) << series.error();
  if (!series) return out;
  for (const auto& s : *series) {
    if (s.name == "probe") continue;  // the UDP listener's probe
    Tags tags;
    for (const auto& [k, v] : s.tags) {
      if (!v.empty()) tags[k] = v;  // keys of other points come back empty
    }
    for (const auto& row : s.values) {
      PointSeen p{s.name, tags, {}};
      for (size_t c = 1; c < row.size() && c < s.columns.size(); ++c) {
        if (row[c] != "null") p.fields[s.columns[c]] = row[c];
      }
      out[std::stoll(row[0])] = std::move(p);
    }
  }
  return out;
}

void expectStored(const std::map<int64_t, PointSeen>& got, const Batch& b) {
  EXPECT_EQ(got.size(), b.lines.size()) << "points stored, lines written";
  int shown = 0;
  for (size_t i = 0; i < b.lines.size() && shown < 10; ++i) {
    auto it = got.find(int64_t(i + 1) * 1000000000);
    if (it == got.end()) {
      ADD_FAILURE() << "line " << i << " not stored: " << ::testing::PrintToString(b.lines[i]);
      ++shown;
    } else if (!(it->second == b.want[i])) {
      ADD_FAILURE() << "line " << i << ": " << ::testing::PrintToString(b.lines[i]) << "\n  stored " << it->second
                    << "\n  wanted " << b.want[i];
      ++shown;
    }
  }
}

// A text of up to `maxPieces` pieces, most of them hostile.
std::string randomText(std::mt19937& rng, size_t maxPieces) {
  static constexpr std::string_view kPieces[] = {
      "a", "Z", "0", "\xc3\xa9", "\\", "\\\\", "\\\\\\", "\\\\\\\\", " ", ",", "=", "\"", "'", "\n", "\r", "\t",
      "\xff", "\xc3", "\xe2\x82", "#", "\\ ", "\\\\,", "\\\\\\=", "\\\\\\\\\"", "\\\n", "x=y,z w",
  };
  std::string s;
  const size_t n = rng() % (maxPieces + 1);
  for (size_t i = 0; i < n; ++i) s += kPieces[rng() % std::size(kPieces)];
  return s;
}

// `count` texts whose readings differ from each other and from `taken`, so
// that no two tags of a point share a key.
std::vector<std::string> distinctKeys(std::mt19937& rng, std::string_view prefix, size_t count, LineName where,
                                      std::set<std::string> taken = {}) {
  std::vector<std::string> keys;
  while (keys.size() < count) {
    std::string k = std::string(prefix) + randomText(rng, 6);
    if (taken.insert(ReadBack(k, where)).second) keys.push_back(std::move(k));
  }
  return keys;
}

// Fixed hostile texts, in every place, and tag sets cut at 2,048 bytes at
// every offset of an escape.
void addFixedCases(Batch& b, std::vector<std::unique_ptr<CustomTagMeta>>& metas) {
  for (const auto& h : testing::kHostileValues) {
    b.flow(h.sent, "after", h.sent);
    metas.push_back(std::make_unique<CustomTagMeta>(
        std::vector<std::string>{"a_first", std::string(h.sent) + "_k", std::string(h.sent), "z_last"}));
    b.custom(*metas.back(), {"1", std::string(h.sent), std::string(h.sent), std::string(h.sent)});
    b.statsPoint("s_fixed", {{"a", std::string(h.sent)}, {std::string(h.sent), "k"}}, {"f"}, h.sent);
  }
  for (const auto& p : testing::kPlacedValues) {
    if (p.where == LineName::measurement) {
      b.statsPoint(p.sent, {{"t", "1"}}, {"f"}, "x");
    } else {
      b.statsPoint("s_keys", {{"t", "2"}}, {std::string(p.sent)}, "x");
    }
  }
  // A tag key "time" makes the server refuse the point: the pair is left
  // out. Keys that only look like it stay.
  metas.push_back(std::make_unique<CustomTagMeta>(std::vector<std::string>{"time", "Time", "time\\", "a"}));
  b.custom(*metas.back(), {"1", "2", "3", "4"});
  b.statsPoint("s_time", {{"time", "1"}, {"time ", "2"}, {"a", "3"}}, {"f"}, "x");
  // Keys that read alike: the first stays, not a point with two of one key.
  metas.push_back(std::make_unique<CustomTagMeta>(std::vector<std::string>{"x", "y", "x", "a,b", "a\\,b"}));
  b.custom(*metas.back(), {"1", "2", "3", "4", "5"});
  b.statsPoint("s_keys", {{"a,b", "1"}, {"a\\,b", "2"}, {"t", "3"}}, {"f"}, "x");
  for (std::string_view run : {",", "\\,", " ", "=", "\\\\ ", "\\\\\\=", "\\", "\"", "\n"}) {
    for (size_t shift = 0; shift < 8; ++shift) {
      std::string s(shift, 'a');
      while (s.size() < 3000) s += run;
      b.flow(s, "", "");
      b.flow("x", s, "y");
      metas.push_back(std::make_unique<CustomTagMeta>(std::vector<std::string>{"k", "l" + s}));
      b.custom(*metas.back(), {s, "v"});
    }
  }
  // 1,500 commas with L7Protocol 1, the cut falling in the middle of them.
  Tag t = flow_metrics::testing::FilledTag(flow_metrics::APPLICATION);
  t.L7Protocol = 1;
  t.AppService = std::string(1500, ',');
  const std::string text = t.ToKVString();
  EXPECT_LE(text.size(), MAX_STRING_LENGTH);
  EXPECT_FALSE(text.ends_with('\\')) << text.size();
  b.flow(t.AppService, "", "");
}

// Seeded random texts through the three writers. Keys come from small
// pools (the reporter's points share a few measurements, each with a few
// tag and field keys; custom tags a few sets of names), since the server
// answers every series with every key of its measurement.
void addRandomCases(Batch& b, std::vector<std::unique_ptr<CustomTagMeta>>& metas, size_t n) {
  std::mt19937 rng(20261215);
  struct Measurement {
    std::string name;
    std::vector<std::string> fieldKeys, tagKeys;
  };
  std::vector<Measurement> measurements;
  std::set<std::string> names;
  while (measurements.size() < 12) {
    std::string name = "s" + randomText(rng, 4);
    if (!names.insert(ReadBack(name, LineName::measurement)).second) continue;
    measurements.push_back(
        {name, distinctKeys(rng, "f", 4, LineName::field_key, {"text"}), distinctKeys(rng, "t", 5, LineName::tag)});
  }
  const size_t firstMeta = metas.size();
  for (int i = 0; i < 12; ++i) {
    std::vector<std::string> names = distinctKeys(rng, "k", 3, LineName::tag);
    if (i % 4 == 0) names.push_back("");  // an empty name, left out
    metas.push_back(std::make_unique<CustomTagMeta>(names));
  }
  for (size_t i = 0; i < n; ++i) {
    const size_t pieces = rng() % 10 == 0 ? 1200 : 12;  // some texts past the cut
    b.flow(randomText(rng, pieces), randomText(rng, pieces), randomText(rng, 12));
    CustomTagMeta& meta = *metas[firstMeta + rng() % 12];
    std::vector<std::string> values;
    for (size_t j = 0; j < meta.Names.size(); ++j) values.push_back(randomText(rng, pieces));
    b.custom(meta, std::move(values));
    const Measurement& m = measurements[rng() % measurements.size()];
    std::map<std::string, std::string> tags;
    for (size_t j = rng() % 3, end = j + 3; j < end; ++j) tags[m.tagKeys[j]] = randomText(rng, 12);
    const size_t first = rng() % 3;
    b.statsPoint(m.name, tags, {m.fieldKeys[first], m.fieldKeys[first + 1]}, randomText(rng, 12));
  }
}

TEST(LineProtocolPeer, OneHttpBodyOfHostileAndPlainLinesIsStoredWhole) {
  auto server = fixture::InfluxDBServer::Start();
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE((*server)->CreateDatabase("lines"));
  std::vector<std::unique_ptr<CustomTagMeta>> metas;
  Batch b;
  addFixedCases(b, metas);
  addRandomCases(b, metas, 1500);
  ASSERT_GT(b.lines.size(), 4500u);
  auto w = (*server)->Write("lines", b.body);
  EXPECT_TRUE(w) << w.error().substr(0, 2000);
  expectStored(storedPoints(**server, "lines"), b);
}

TEST(LineProtocolPeer, OneUdpDatagramOfHostileLinesIsStoredWhole) {
  auto server = fixture::InfluxDBServer::Start();
  ASSERT_TRUE(server) << server.error();
  std::vector<std::unique_ptr<CustomTagMeta>> metas;
  Batch b;
  b.flow("a\\ b\\=c\"d", "i", "e");
  b.flow("plain", "i", "e");
  metas.push_back(std::make_unique<CustomTagMeta>(std::vector<std::string>{"a", "b"}));
  b.custom(*metas.back(), {"x\\", "y\\=z\""});
  b.custom(*metas.back(), {"plain", "p"});
  b.statsPoint("statsm", {{"a", "x\\"}, {"b", "y\\=z\""}}, {"v"}, "t\"\\");
  b.statsPoint("statsm", {{"a", "plain"}}, {"v"}, "plain");
  b.custom(*metas.emplace_back(std::make_unique<CustomTagMeta>(std::vector<std::string>{"time", "b"})), {"1", "2"});
  b.statsPoint("statsm", {{"time", "1"}, {"a", "t"}}, {"v"}, "t");
  ASSERT_LT(b.body.size(), 1400u);

  auto open = (*server)->WaitForUdp();
  ASSERT_TRUE(open) << open.error();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((*server)->UdpPort());
  ASSERT_EQ(::sendto(fd, b.body.data(), b.body.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
            ssize_t(b.body.size()));
  ::close(fd);
  const std::string_view db = fixture::InfluxDBServer::kUdpDatabase;

  std::map<int64_t, PointSeen> got;
  for (int i = 0; i < 100 && got.size() < b.lines.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = storedPoints(**server, db);
  }
  expectStored(got, b);
}

}  // namespace
}  // namespace ombrix::stats
