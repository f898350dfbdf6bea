// server, vpc, recorder and promql against the fake controller.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"

namespace {

using ombrix::fixture::FakeController;
using ombrix::fixture::Reply;
using ombrix::fixture::RunCtl;
using ombrix::fixture::RunResult;

// No --org-id is passed, so requests carry the default org header, which is "1".
class PlatformLists : public testing::Test {
 protected:
  FakeController ctl;
  RunResult run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--ip", ctl.IP(), "--api-port", std::to_string(ctl.Port())};
    all.insert(all.end(), args.begin(), args.end());
    return RunCtl(all);
  }
  void SetUp() override { ASSERT_TRUE(ctl.ok()) << ctl.Error(); }
};

// A group or subgroup named without a leaf prints a hint on standard output and exits 0; the hints
// differ in their final period.
TEST_F(PlatformLists, GroupHints) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"server"}, "please run with 'controller | ingester'.\n"},
      {{"server", "controller"}, "please run with 'list'\n"},
      {{"server", "ingester"}, "please run with 'list'\n"},
      {{"vpc"}, "please run with 'list'.\n"},
      {{"recorder"}, "please run with 'cache'.\n"},
      {{"promql"}, "please run with 'stats'.\n"},
  };
  for (auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(PlatformLists, ControllerAndIngesterTables) {
  // The second record has a fractional VTAP_MAX and a string VTAP_COUNT, and the third element of
  // DATA is a bare number instead of an object.
  ctl.Route("GET", "/v1/controllers/", Reply::JSON(R"J({"OPT_STATUS":"SUCCESS","DATA":[
    {"NAME":"c1","IP":"10.0.0.1","REGION_NAME":"r1","NODE_TYPE":1,"VTAP_MAX":2000,"VTAP_COUNT":3,"CUR_VTAP_COUNT":2},
    {"NAME":"c2","IP":"10.0.0.2","REGION_NAME":"r1","NODE_TYPE":2,"VTAP_MAX":1.5,"VTAP_COUNT":"7"},
    5]})J"));
  // The stray "extra" argument does not stop the listing.
  auto r = run({"server", "controller", "list", "extra"});
  EXPECT_EQ(r.status, 0);
  // The heading goes to standard error and the rows to standard output.
  EXPECT_EQ(r.err.substr(0, r.err.find(' ')), "NAME");
  EXPECT_NE(r.err.find("IS_MASTER_REGION"), std::string::npos);
  std::vector<std::string> lines;
  // Splits stdout at each newline; any text after the last newline is not collected.
  for (size_t p = 0, q; (q = r.out.find('\n', p)) != std::string::npos; p = q + 1) {
    lines.push_back(r.out.substr(p, q - p));
  }
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // Splits on spaces and drops empty runs, so column padding does not affect the comparison.
  auto words = [](const std::string& s) {
    std::vector<std::string> w;
    std::string cur;
    for (char c : s + " ") {
      if (c == ' ') {
        if (!cur.empty()) w.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    return w;
  };
  // NODE_TYPE 1 prints true in the master-region column, and NODE_TYPE 2 prints false.
  EXPECT_EQ(words(lines[0]), (std::vector<std::string>{"c1", "10.0.0.1", "r1", "true", "2000", "3", "2"}));
  // A fractional VTAP_MAX, a string VTAP_COUNT and a missing CUR_VTAP_COUNT each print as 0.
  EXPECT_EQ(words(lines[1]), (std::vector<std::string>{"c2", "10.0.0.2", "r1", "false", "0", "0", "0"}));
  // The bare number yields a row whose name, IP and region cells are empty, so only four words
  // remain.
  EXPECT_EQ(words(lines[2]), (std::vector<std::string>{"false", "0", "0", "0"}));
  auto req = ctl.Last("GET", "/v1/controllers/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "1");

  ctl.Route("GET", "/v1/analyzers/", Reply::JSON(R"J({"OPT_STATUS":"SUCCESS","DATA":[]})J"));
  r = run({"server", "ingester", "list"});
  // An empty ingester list prints nothing at all, not even a heading.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// On an OPT_STATUS of FAIL, the DESCRIPTION goes to standard output, standard error stays empty,
// and the exit status is 1.
TEST_F(PlatformLists, FailedListPrintsOnStdoutAndExitsOne) {
  ctl.Route("GET", "/v1/analyzers/", Reply::JSON(R"J({"OPT_STATUS":"FAIL","DESCRIPTION":"boom"})J"));
  auto r = run({"server", "ingester", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("boom"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(PlatformLists, VpcTableYamlAndQuery) {
  ctl.Route("GET", "/v2/epcs/", Reply::JSON(R"J({"OPT_STATUS":"SUCCESS","DATA":[{"NAME":"v%d","LCUUID":"u1"}]})J"));
  auto r = run({"vpc", "list", "vpc a&b"});
  EXPECT_EQ(r.status, 0);
  // A name holding "%d" must come out unchanged.
  EXPECT_NE(r.out.find("v%d"), std::string::npos);
  EXPECT_EQ(ctl.Last("GET", "/v2/epcs/")->query, "name=vpc+a%26b");
  // An empty name argument sends no query string at all.
  r = run({"vpc", "list", "", "-o", "yaml"});
  // VPC YAML keeps the reply's upper-case keys.
  EXPECT_EQ(r.out, "- LCUUID: u1\n  NAME: v%d\n");
  EXPECT_EQ(ctl.Last("GET", "/v2/epcs/")->query, "");
  // "-o json" falls back to the table, whose heading is on standard error.
  r = run({"vpc", "list", "-o", "json"});
  EXPECT_NE(r.err.find("NAME"), std::string::npos);

  ctl.Route("GET", "/v2/epcs/", Reply::JSON(R"J({"OPT_STATUS":"SUCCESS"})J"));
  r = run({"vpc", "list", "-o", "yaml"});
  // Unlike pcap-policy, a missing DATA prints as null here, while an empty DATA prints as [].
  EXPECT_EQ(r.out, "null\n");
  ctl.Route("GET", "/v2/epcs/", Reply::JSON(R"J({"OPT_STATUS":"SUCCESS","DATA":[]})J"));
  r = run({"vpc", "list", "-o", "yaml"});
  EXPECT_EQ(r.out, "[]\n");
  r = run({"vpc", "list"});
  // An empty table still prints its heading on standard error, which the ingester list above does
  // not do.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("NAME"), std::string::npos);
}

TEST_F(PlatformLists, RecorderCachePathsAndKeys) {
  // The cache commands print DATA even though OPT_STATUS is FAIL; the first run below exits 0.
  const char* body = R"({"DATA":{"vm":{"a":1},"host":[2]},"OPT_STATUS":"FAIL"})";
  // Without -s, the path keeps an empty segment between d1 and cache; the first run's flags lead
  // to the diff-bases suffix.
  ctl.Route("GET", "/v1/recorders/d1//cache/diff-bases/", Reply::JSON(body));
  // The -s value "s 1" enters the path with its space encoded as %20.
  ctl.Route("GET", "/v1/recorders/d1/s%201/cache/", Reply::JSON(body));
  auto r = run({"recorder", "cache", "d1", "-b", "-t", "-r", "vm,,host"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each -r key prints on its own line, followed by its value indented four spaces; the empty key
  // between the commas prints an empty line and null.
  EXPECT_EQ(r.out, "vm\n{\n    \"a\": 1\n}\n\nnull\nhost\n[\n    2\n]\n");
  auto req = ctl.Last("GET", "/v1/recorders/d1//cache/diff-bases/");
  ASSERT_TRUE(req);
  // Recorder requests carry no X-Org-Id header at all.
  EXPECT_FALSE(req->HasHeader("X-Org-Id"));
  r = run({"recorder", "cache", "d1", "-s", "s 1", "-f", "vm, host"});
  // Keys are not trimmed, so " host" matches nothing and prints null.
  EXPECT_EQ(r.out, "vm\n{\n    \"a\": 1\n}\n host\nnull\n");
  r = run({"recorder", "cache"});
  EXPECT_EQ(r.err,
            "must specify domain lcuuid.\nExample: ombrix-ctl recorder cache "
            "7c3e9d12-4a5b-5f60-8e71-92a0b1c2d3e4\n");
  EXPECT_EQ(r.status, 1);
  // Only the two cache runs reached the controller; the missing-lcuuid refusal sent nothing.
  EXPECT_EQ(ctl.Count(), 2u);
}

// Finds the first "key=" anywhere in the query and returns -1 when it is absent; std::stoll stops
// at the next '&', so only the digits are read.
int64_t queryInt(const std::string& query, const std::string& key) {
  auto p = query.find(key + "=");
  if (p == std::string::npos) return -1;
  return std::stoll(query.substr(p + key.size() + 1));
}

TEST_F(PlatformLists, PromqlWindowAndLabels) {
  ctl.Route("GET", "/prom/api/v1/analysis", Reply::JSON(R"J({"OPT_STATUS":"SUCCESS",
    "Columns":["name","query_count","avg_duration(ms)"],"Values":[["up",12,3.5],["x"]]})J"));
  // Now is taken just before the run, so the default "to" has to land within 5 seconds of it.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count();
  auto r = run({"promql", "stats"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto q = ctl.Last("GET", "/prom/api/v1/analysis")->query;
  // The default window is one hour, or 3600 seconds.
  EXPECT_EQ(queryInt(q, "to") - queryInt(q, "from"), 3600);
  EXPECT_LE(std::abs(queryInt(q, "to") - now), 5);
  EXPECT_EQ(q.find("target"), std::string::npos);
  EXPECT_EQ(r.out.substr(0, 2), "up");
  // Averages print with six decimals; the short row ["x"] shows 0.000000 for its missing values.
  EXPECT_NE(r.out.find("3.500000"), std::string::npos);
  EXPECT_NE(r.out.find("0.000000"), std::string::npos);

  run({"promql", "stats", "--since", "5m", "-A", "-m", "a{b}&c"});
  q = ctl.Last("GET", "/prom/api/v1/analysis")->query;
  EXPECT_EQ(queryInt(q, "to") - queryInt(q, "from"), 300);
  // -A adds both target and app as an encoded "*", and the metric's braces and & are
  // percent-encoded.
  EXPECT_NE(q.find("&metric=a%7Bb%7D%26c&target=%2A&app=%2A"), std::string::npos) << q;

  run({"promql", "stats", "target", "-l", "job", "-l", "instance", "--to", "2024-01-01T01:00:00Z"});
  q = ctl.Last("GET", "/prom/api/v1/analysis")->query;
  // With only --to given, from is to minus 3600: 1704070800 - 3600 = 1704067200; the two -l labels
  // are joined by an encoded comma.
  EXPECT_EQ(q, "from=1704067200&to=1704070800&target=job%2Cinstance");
  run({"promql", "stats", "app", "--from", "2024-01-01T08:00:00.5+08:00", "--to", "2024-01-01T01:00:00Z"});
  q = ctl.Last("GET", "/prom/api/v1/analysis")->query;
  // 08:00:00.5+08:00 is 00:00:00.5 UTC, and its half second is dropped, so from is still
  // 1704067200.
  EXPECT_EQ(q, "from=1704067200&to=1704070800&app=%2A");

  size_t sent = ctl.Count();
  // The refusals: a --from without an offset, negative and huge --since values, a --since with no
  // unit, and an offset of +24:00.
  for (auto args : {std::vector<std::string>{"promql", "stats", "--from", "2000-01-01T00:00:00"},
                    {"promql", "stats", "--since=-5m"},
                    {"promql", "stats", "--since=-2000000h"},
                    {"promql", "stats", "--since=-2100000h"},  // past the nanosecond range of now - since
                    {"promql", "stats", "--since", "5"},
                    {"promql", "stats", "--from", "2024-01-01T00:00:00+24:00"}}) {
    r = run(args);
    EXPECT_EQ(r.err.rfind("parse time error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.status, 1);
  }
  // r holds the last case, the +24:00 offset.
  EXPECT_NE(r.err.find("time zone offset out of range"), std::string::npos) << r.err;
  // These two negative --since values also report that from would come after to.
  for (const char* since : {"--since=-5m", "--since=-2100000h"}) {
    EXPECT_NE(run({"promql", "stats", since}).err.find("should not greater than to"),
              std::string::npos) << since;
  }
  // No refused time argument sent a request.
  EXPECT_EQ(ctl.Count(), sent);

  ctl.Route("GET", "/prom/api/v1/analysis", Reply::JSON(R"J({"OPT_STATUS":"FAIL","DESCRIPTION":"bad"})J"));
  r = run({"promql", "stats"});
  EXPECT_NE(r.out.find("bad"), std::string::npos);
  // A failed stats query prints the DESCRIPTION on standard output and an error prefix on standard
  // error.
  EXPECT_NE(r.err.find("promql stats query error: "), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

}  // namespace
