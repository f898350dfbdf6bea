// The REST client against the fake controller.
#include <gtest/gtest.h>

#include <chrono>

#include "base/command/command.h"
#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/multipart.h"
#include "tests/fixtures/controller/fake_controller.h"

namespace ombrix::common {
namespace {

using fixture::FakeController;
using fixture::Reply;
using namespace std::chrono_literals;

// Starts one fake controller per test. SetUp stops the test if it could not listen, and url joins
// its base URL with a path.
class REST : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fc.ok()) << fc.Error(); }
  std::string url(std::string_view path) { return fc.URL() + std::string(path); }
  FakeController fc;
};

// A 200 reply is an error only when OPT_STATUS is the string FAIL; the message then carries
// DESCRIPTION if it is a string, and is empty otherwise. A non-200 status puts the raw body into
// the message and leaves the reply an empty object. JSON after the first value is ignored, and the
// kept reply writes with sorted keys and its number text preserved.
TEST_F(REST, EnvelopeRules) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;  // "%s" stands for the URL
    std::string reply;                 // the reply written back as JSON
  };
  std::vector<Case> cases = {
      {200, R"({"DATA":[1]})", std::nullopt, R"({"DATA":[1]})"},
      {200, R"({"OPT_STATUS":"SUCCESS","DATA":1.50})", std::nullopt,
       R"({"DATA":1.50,"OPT_STATUS":"SUCCESS"})"},
      {200, R"({"OPT_STATUS":""})", std::nullopt, R"({"OPT_STATUS":""})"},
      {200, R"({"OPT_STATUS":5})", std::nullopt, R"({"OPT_STATUS":5})"},
      {200, "[1,2]", std::nullopt, "[1,2]"},
      {200, "{\"a\":1}\"x", std::nullopt, R"({"a":1})"},
      {200, R"({"OPT_STATUS":"FAIL","DESCRIPTION":"no such group"})",
       "curl (%s) failed, (no such group)", R"({"DESCRIPTION":"no such group","OPT_STATUS":"FAIL"})"},
      {200, R"({"OPT_STATUS":"FAIL","DESCRIPTION":7})", "curl (%s) failed, ()",
       R"({"DESCRIPTION":7,"OPT_STATUS":"FAIL"})"},
      {404, "not found", "curl (%s) failed, (not found)", "{}"},
      {500, R"({"OPT_STATUS":"FAIL","DESCRIPTION":"x"})",
       R"(curl (%s) failed, ({"OPT_STATUS":"FAIL","DESCRIPTION":"x"}))", "{}"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string path = "/v1/case" + std::to_string(i) + "/";
    fc.Route("GET", path, Reply::JSON(c.body, c.status));
    // A null map and empty text make a plain request. hasReply must hold in every case, including
    // the errors, because a response did arrive.
    RESTResult r = CURLPerform("GET", url(path), nullptr, "");
    SCOPED_TRACE(c.body);
    EXPECT_TRUE(r.hasReply);
    EXPECT_EQ(json::Write(r.reply), c.reply);
    if (c.error) {
      std::string want = *c.error;
      // The expected message becomes, for example, curl (<url>) failed, (no such group), with the
      // request's own URL in place of %s.
      want.replace(want.find("%s"), 2, url(path));
      EXPECT_EQ(r.error.value_or("<none>"), want);
    } else {
      EXPECT_TRUE(r.ok()) << *r.error;
    }
  }
}

// A 200 reply that is not JSON fails with a parse error naming the URL, and the reply stays an
// empty object.
TEST_F(REST, NonJSONReplyIsAParseError) {
  fc.Route("GET", "/v1/x/", Reply::Text("<html>", 200));
  RESTResult r = CURLPerform("GET", url("/v1/x/"), nullptr, "");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error->starts_with("parse (" + url("/v1/x/") + ") body failed, (")) << *r.error;
  EXPECT_EQ(json::Write(r.reply), "{}");
}

TEST_F(REST, HeadersAndBodies) {
  fc.Route("GET", "/v1/a/", Reply::JSON("{}"));
  fc.Route("DELETE", "/v1/a/", Reply::JSON("{}"));
  fc.Route("PATCH", "/v1/a/", Reply::JSON("{}"));

  // No map: the body is null, as JSON, on GET too; no organisation header.
  CURLPerform("GET", url("/v1/a/"), nullptr, "", {WithORGID(0), WithTimeout(5s)});
  auto get = fc.Last("GET", "/v1/a/");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "null");
  EXPECT_EQ(get->Header("Content-Type").value_or(""), "application/json");
  EXPECT_FALSE(get->HasHeader("X-Org-Id"));
  EXPECT_FALSE(get->HasHeader("Expect"));
  EXPECT_EQ(get->Header("Accept").value_or(""), "application/json, text/plain");
  EXPECT_EQ(get->Header("X-User-Id").value_or(""), "1");
  EXPECT_EQ(get->Header("X-User-Type").value_or(""), "1");

  // A map is sorted-key JSON; the later option wins.
  Value body = Value::Object();
  body.Set("b", "<x>");
  body.Set("a", 1);
  CURLPerform("DELETE", url("/v1/a/"), &body, "", {WithORGID(7), WithORGID(1)});
  auto del = fc.Last("DELETE", "/v1/a/");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->body, R"({"a":1,"b":"\u003cx\u003e"})");
  EXPECT_EQ(del->Header("X-Org-Id").value_or(""), "1");

  // A text body wins over the map and goes out as a form.
  CURLPerform("GET", url("/v1/a/"), nullptr, "", {WithORGID(static_cast<int>(4294967295u))});
  EXPECT_EQ(fc.Last("GET", "/v1/a/")->Header("X-Org-Id").value_or(""), "4294967295");
  // The text is sent byte for byte, trailing newline included.
  CURLPerform("PATCH", url("/v1/a/"), &body, "raw: text\n", {WithORGID(3)});
  auto patch = fc.Last("PATCH", "/v1/a/");
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->body, "raw: text\n");
  EXPECT_EQ(patch->Header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
  EXPECT_EQ(patch->Header("X-Org-Id").value_or(""), "3");

  // A large body is sent at once, without waiting for "100 Continue" (no
  // "Expect" header; a bound on the time would only measure the machine).
  std::string big(3 << 20, 'x');
  // 3 << 20 bytes is 3 MiB, and the controller must receive every byte.
  CURLPerform("PATCH", url("/v1/a/"), nullptr, big);
  EXPECT_EQ(fc.Last("PATCH", "/v1/a/")->body.size(), big.size());
  EXPECT_FALSE(fc.Last("PATCH", "/v1/a/")->HasHeader("Expect"));
}

// A body built with a fixed boundary is posted exactly as given, with the builder's content type
// and Connection: close. The fake controller splits it back into two parts: a field whose value
// holds quotes, and file bytes that include a zero byte.
TEST_F(REST, PostFormData) {
  fc.Route("POST", "/v1/vtap-repo/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS"})"));
  MultipartBody mp("BOUNDARY123");
  mp.AddField("NAME", "pkg \"1\"");
  ASSERT_TRUE(mp.AddFileBytes("IMAGE", "agent.bin", std::string("\0\x01\xFF", 3)));
  std::string bytes = mp.Finish();
  RESTResult r = CURLPostFormData(url("/v1/vtap-repo/"), mp.ContentType(), bytes, {WithORGID(2)});
  EXPECT_TRUE(r.ok());
  auto req = fc.Last("POST", "/v1/vtap-repo/");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Header("Content-Type").value_or(""), "multipart/form-data; boundary=BOUNDARY123");
  EXPECT_EQ(req->Header("Connection").value_or(""), "close");
  EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "2");
  EXPECT_EQ(req->Header("Accept").value_or(""), "application/json, text/plain");
  EXPECT_EQ(req->body, bytes);
  ASSERT_EQ(req->parts.size(), 2u);
  EXPECT_EQ(req->parts[0].name, "NAME");
  EXPECT_EQ(req->parts[0].body, "pkg \"1\"");
  EXPECT_EQ(req->parts[1].fileName, "agent.bin");
  EXPECT_EQ(req->parts[1].body, std::string("\0\x01\xFF", 3));

  // A form post that gets status 413 reports the raw reply text in its error.
  fc.Route("POST", "/v1/fail/", Reply::Text("too big", 413));
  RESTResult bad = CURLPostFormData(url("/v1/fail/"), mp.ContentType(), bytes);
  EXPECT_EQ(bad.error.value_or(""), "curl (" + url("/v1/fail/") + ") failed, (too big)");
}

// CURLResponseRawJson ignores OPT_STATUS, so a FAIL envelope with status 200 is a success. For any
// other status the error is the code, a space and DESCRIPTION when it is a string. hasReply tells
// whether the body parsed as JSON.
TEST_F(REST, RawJSON) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;
    bool hasReply;
  };
  std::vector<Case> cases = {
      {200, R"({"OPT_STATUS":"FAIL","DATA":[]})", std::nullopt, true},
      {500, "oops", "curl (%s) failed, (500 )", false},
      {500, R"({"DESCRIPTION":"broken"})", "curl (%s) failed, (500 broken)", true},
      {404, R"({"DESCRIPTION":3})", "curl (%s) failed, (404 )", true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string path = "/v1/raw" + std::to_string(i) + "/";
    fc.Route("GET", path, Reply::JSON(c.body, c.status));
    RESTResult r = CURLResponseRawJson("GET", url(path), {WithORGID(1)});
    SCOPED_TRACE(c.body);
    EXPECT_EQ(r.hasReply, c.hasReply);
    if (c.error) {
      std::string want = *c.error;
      want.replace(want.find("%s"), 2, url(path));
      EXPECT_EQ(r.error.value_or("<none>"), want);
    } else {
      EXPECT_TRUE(r.ok());
      EXPECT_EQ(r.reply["OPT_STATUS"].AsString(), "FAIL");
    }
    auto req = fc.Last("GET", path);
    ASSERT_TRUE(req);
    // This call sends no Content-Type and an empty body, while CURLPerform sends null as JSON.
    EXPECT_FALSE(req->HasHeader("Content-Type"));
    EXPECT_EQ(req->body, "");
    EXPECT_EQ(req->Header("X-Org-Id").value_or(""), "1");
  }
  fc.Route("GET", "/v1/html/", Reply::Text("<html>", 200));
  RESTResult html = CURLResponseRawJson("GET", url("/v1/html/"));
  ASSERT_FALSE(html.ok());
  EXPECT_TRUE(html.error->starts_with("parse (" + url("/v1/html/") + ") body failed, ("));
  EXPECT_EQ(json::Write(html.reply), "{}");
}

TEST_F(REST, TransportFailures) {
  // Nothing listens on a port just freed.
  std::string deadURL;
  {
    // The URL is kept after gone's scope ends, so the request goes to a port that is no longer
    // open.
    FakeController gone;
    deadURL = gone.URL() + "/v1/x/";
  }
  RESTResult refused = CURLPerform("GET", deadURL, nullptr, "");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error->starts_with("curl (" + deadURL + ") failed, (")) << *refused.error;
  EXPECT_EQ(json::Write(refused.reply), "{}");
  RESTResult refusedRaw = CURLResponseRawJson("GET", deadURL);
  EXPECT_TRUE(refusedRaw.error->starts_with("curl (" + deadURL + ") failed, ("));

  // The time limit covers a reply that never comes and a body that stalls.
  fc.Route("GET", "/v1/never/", Reply{.never = true});
  fc.Route("GET", "/v1/stall/", Reply{.body = "{}", .delay = 3s, .delayBody = true});
  // The stalled body alone is delayed 3 s, so finishing both 200 ms calls in under 2 s shows the
  // limit covers the whole transfer, not just the wait for headers.
  auto start = std::chrono::steady_clock::now();
  RESTResult never = CURLPerform("GET", url("/v1/never/"), nullptr, "", {WithTimeout(200ms)});
  RESTResult stall = CURLPerform("GET", url("/v1/stall/"), nullptr, "", {WithTimeout(200ms)});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(never.ok());
  EXPECT_TRUE(never.error->starts_with("curl (" + url("/v1/never/") + ") failed, (")) << *never.error;
  ASSERT_FALSE(stall.ok());
  // A reply that never comes is reported as a curl failure. A body that stalls after the headers
  // is reported as a body read failure.
  EXPECT_TRUE(stall.error->starts_with("read (" + url("/v1/stall/") + ") body failed, ("))
      << *stall.error;

  // A request that cannot be built returns no reply.
  RESTResult badURL = CURLPerform("GET", "http://[::1/v1/", nullptr, "");
  EXPECT_FALSE(badURL.ok());
  EXPECT_FALSE(badURL.hasReply);
  RESTResult badMethod = CURLPerform("GE T", url("/v1/x/"), nullptr, "");
  EXPECT_FALSE(badMethod.ok());
  EXPECT_FALSE(badMethod.hasReply);
  EXPECT_EQ(fc.Count(), 2u);  // only never and stall reached the server
}

// A redirect would carry the organisation and user headers to whatever host
// it names: every call stops at it, and the other host hears nothing.
TEST_F(REST, RedirectsAreNotFollowed) {
  FakeController other("127.0.0.2");
  ASSERT_TRUE(other.ok()) << other.Error();
  other.Route("GET", "/v1/x/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS","DATA":[]})"));
  other.Route("POST", "/v1/x/", Reply::JSON(R"({"OPT_STATUS":"SUCCESS"})"));
  const std::string away = other.URL() + "/v1/x/";
  // All five redirect codes are tried for GET, form POST and raw JSON calls. Each error must name
  // the target and say it was not followed.
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    fc.Route("GET", "/v1/r/", Reply{.status = status, .headers = {{"Location", away}}});
    fc.Route("POST", "/v1/r/", Reply{.status = status, .headers = {{"Location", away}}});
    const std::string want = "curl (" + url("/v1/r/") + ") failed, (redirect to " + away + " not followed)";
    RESTResult get = CURLPerform("GET", url("/v1/r/"), nullptr, "", {WithORGID(7)});
    EXPECT_EQ(get.error.value_or("none"), want);
    RESTResult form = CURLPostFormData(url("/v1/r/"), "multipart/form-data; boundary=b", "--b--\r\n");
    EXPECT_EQ(form.error.value_or("none"), want);
    RESTResult raw = CURLResponseRawJson("GET", url("/v1/r/"));
    EXPECT_EQ(raw.error.value_or("none"), want);
  }
  EXPECT_EQ(other.Count(), 0u);
}

// A body of 200000 objects must parse completely: the last element must be reachable, and a number
// must keep its text 1.0.
TEST_F(REST, LargeReply) {
  std::string big = "{\"DATA\":[";
  for (int i = 0; i < 200000; ++i) {
    if (i) big += ',';
    big += R"({"NAME":"agent-)" + std::to_string(i) + R"(","STATE":1.0})";
  }
  big += "]}";
  fc.Route("GET", "/v1/vtaps/", Reply::JSON(big));
  RESTResult r = CURLPerform("GET", url("/v1/vtaps/"), nullptr, "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.reply["DATA"].Size(), 200000u);
  EXPECT_EQ(r.reply["DATA"][199999]["NAME"].AsString(), "agent-199999");
  EXPECT_EQ(r.reply["DATA"][0]["STATE"].NumberTextOf(), "1.0");
}

// Filter entries are sorted by key and query-escaped, with spaces as +. The path always gets a
// trailing slash and ?, even with no entries. The body is null, as for CURLPerform with no map.
TEST_F(REST, GetByFilterEscapesTheQuery) {
  fc.Route("GET", "/v2/sub-domains/", Reply::JSON("{}"));
  struct Case {
    Filter filter;
    std::string target;
  };
  std::vector<Case> cases = {
      {{{"cluster_id", "a b"}}, "/v2/sub-domains/?cluster_id=a+b"},
      {{{"name", "x&y=z#w/v"}}, "/v2/sub-domains/?name=x%26y%3Dz%23w%2Fv"},
      {{{"k y", "1"}, {"a", "中"}}, "/v2/sub-domains/?a=%E4%B8%AD&k+y=1"},
      {{}, "/v2/sub-domains/?"},
  };
  for (const auto& c : cases) {
    GetByFilter(url("/v2/sub-domains"), nullptr, c.filter);
    auto req = fc.Last("GET", "/v2/sub-domains/");
    ASSERT_TRUE(req);
    EXPECT_EQ(req->target, c.target);
    EXPECT_EQ(req->body, "null");
  }
}

// QueryEscape escapes everything shown here except letters, digits and -_.~, and writes a space as
// +. PathEscape leaves &, = and + alone, writes a space as %20, and still escapes /, #, ? and %.
TEST(URL, EscapingAndHosts) {
  struct Case {
    std::string in, query, path;
  };
  for (const auto& c : std::vector<Case>{
           {"lcuuid-01_a.b~", "lcuuid-01_a.b~", "lcuuid-01_a.b~"},
           {"a b", "a+b", "a%20b"},
           {"a&b", "a%26b", "a&b"},
           {"a#b", "a%23b", "a%23b"},
           {"a/b", "a%2Fb", "a%2Fb"},
           {"a?b=c+d%", "a%3Fb%3Dc%2Bd%25", "a%3Fb=c+d%25"},
           {"é", "%C3%A9", "%C3%A9"},
       }) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
  }
  // ServerURL puts brackets around a bare IPv6 address, leaves an already bracketed one alone, and
  // keeps a host name as given.
  EXPECT_EQ(ServerURL("10.1.1.1", 30417), "http://10.1.1.1:30417");
  EXPECT_EQ(ServerURL("fd00::1", 30417), "http://[fd00::1]:30417");
  EXPECT_EQ(ServerURL("[fd00::1]", 1), "http://[fd00::1]:1");
  EXPECT_EQ(ServerURL("ctrl.local", 80), "http://ctrl.local:80");
  // IsIPLiteral accepts only a whole IPv4 or IPv6 address. A port, brackets, a prefix, a trailing
  // space, a name, a short dotted form or an embedded NUL all fail.
  for (std::string_view ok : {"10.0.0.1", "::1", "fd00::a:1", "::ffff:1.2.3.4"}) {
    EXPECT_TRUE(IsIPLiteral(ok)) << ok;
  }
  for (std::string_view bad : std::vector<std::string_view>{
           "", "10.0.0", "10.0.0.1:80", "[::1]", "host", "1.2.3.4/8", "1.2.3.4 ", "evil.com/#",
           std::string_view("1.2.3.4\0x", 9)}) {
    EXPECT_FALSE(IsIPLiteral(bad)) << bad;
  }
}

// The lookup asks the controller at addr for its list. It takes POD_IP from the first entry whose
// IP matches addr, or it returns addr when an entry's POD_IP already equals it. An empty POD_IP in
// the matching entry fails even if a later entry has one. An empty list or a DATA that is not a
// list also fails, and a POD_IP that is not an address fails with that value quoted.
TEST(PodIP, Lookup) {
  FakeController fc("127.0.0.2");
  ASSERT_TRUE(fc.ok()) << fc.Error();
  std::string addr = fc.IP();
  struct Case {
    std::string data;
    std::optional<std::string> pod;
    std::string error;  // suffix after the URL part when failing
  };
  std::vector<Case> cases = {
      {R"([{"IP":"9.9.9.9","POD_IP":"10.0.0.1"},{"IP":"127.0.0.2","POD_IP":"10.0.0.2"}])", "10.0.0.2", ""},
      {R"([{"IP":"x","POD_IP":"127.0.0.2"}])", "127.0.0.2", ""},
      {R"([{"IP":"127.0.0.2","POD_IP":""},{"IP":"127.0.0.2","POD_IP":"10.0.0.3"}])", std::nullopt,
       ") get pod ip failed"},
      {R"([{"IP":"127.0.0.2","POD_IP":"evil.com/#"}])", std::nullopt,
       ") get pod ip failed, pod ip (evil.com/#) is not an ip address"},
      {R"([])", std::nullopt, ") get pod ip failed"},
      {R"("no list")", std::nullopt, ") get pod ip failed"},
  };
  std::string url = fc.URL() + "/v1/controllers/";
  for (const auto& c : cases) {
    fc.Route("GET", "/v1/controllers/", Reply::JSON(R"({"DATA":)" + c.data + "}"));
    auto pod = ConvertControllerAddrToPodIP(addr, fc.Port(), 5s);
    SCOPED_TRACE(c.data);
    if (c.pod) {
      EXPECT_EQ(pod.value_or("<error>"), *c.pod);
    } else {
      ASSERT_FALSE(pod.has_value());
      EXPECT_EQ(pod.error(), "request (" + url + c.error);
    }
  }
  // The controller lookup sends no organisation header.
  auto req = fc.Last("GET", "/v1/controllers/");
  EXPECT_FALSE(req->HasHeader("X-Org-Id"));

  // When the controller never answers, the given 200 ms limit ends the call in under 2 s.
  fc.Route("GET", "/v1/controllers/", Reply{.never = true});
  auto start = std::chrono::steady_clock::now();
  auto silent = ConvertControllerAddrToPodIP(addr, fc.Port(), 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(silent.has_value());
  EXPECT_TRUE(silent.error().starts_with("curl (" + url + ") failed, ("));
}

// A root with the persistent flags as the frame defines them, and a leaf.
struct Tree {
  // AddCommand leaves the leaf owned by root, so the raw pointer stays valid for as long as the
  // Tree exists.
  Tree() : root("ombrix-ctl", "") {
    auto& f = root.PersistentFlags();
    f.String("ip", 'i', "127.0.0.1", "");
    f.Uint32("api-port", 0, 30417, "");
    f.Uint32("rpc-port", 0, 30035, "");
    f.Uint32("svc-port", 0, 20417, "");
    f.Uint32("org-id", 0, 1, "");
    f.Duration("timeout", 0, 30s, "");
    leaf = &root.AddCommand(std::make_unique<command::Command>("leaf", ""));
  }
  command::Command root;
  command::Command* leaf;
};

// The getters read, from the leaf, flags that were set on the root. An org-id of 0 reads as 0, and
// the uint32 maximum gives a nonzero id. A timeout flag defined on the leaf itself takes
// precedence over the root's.
TEST(Flags, ReadTheRootFlagsAsTheLeafSeesThem) {
  Tree t;
  t.root.PersistentFlags().Find("ip")->Set("fd00::5");
  t.root.PersistentFlags().Find("org-id")->Set("0");
  Server s = GetServerInfo(*t.leaf);
  EXPECT_EQ(s.IP, "fd00::5");
  EXPECT_EQ(s.Port, 30417u);
  EXPECT_EQ(s.RpcPort, 30035u);
  EXPECT_EQ(s.SvcPort, 20417u);
  EXPECT_EQ(GetORGID(*t.leaf), 0);
  EXPECT_EQ(GetTimeout(*t.leaf), 30s);
  t.root.PersistentFlags().Find("org-id")->Set("4294967295");
  HTTPConf conf;
  WithORGID(GetORGID(*t.leaf))(conf);
  EXPECT_NE(conf.ORGID, 0);
  t.leaf->Flags().Duration("timeout", 0, 5min, "");
  EXPECT_EQ(GetTimeout(*t.leaf), 5min);
}

// Once api-port is set to the fake's port, GetURLInfo prints the reply reindented by four, with
// sorted keys and unchanged number text, and returns ok. For a failed request it writes the error
// to standard error and returns failed. PrettyPrint writes a scalar with its & escaped.
TEST_F(REST, GetURLInfoAndPrettyPrint) {
  Tree t;
  t.root.PersistentFlags().Find("api-port")->Set(std::to_string(fc.Port()));
  fc.Route("GET", "/v1/genesis/", Reply::JSON(R"({"b":1.50,"a":[],"c":"<"})"));
  fc.Route("GET", "/v1/bad/", Reply::Text("nope", 500));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetURLInfo(*t.leaf, "/v1/genesis/"), command::Status::ok);
  EXPECT_EQ(GetURLInfo(*t.leaf, "/v1/bad/"), command::Status::failed);
  PrettyPrint(Value(std::string_view("x&y")));
  command::FlushOut();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "{\n    \"a\": [],\n    \"b\": 1.50,\n    \"c\": \"\\u003c\"\n}\n\"x\\u0026y\"\n");
  EXPECT_EQ(err, "curl (" + fc.URL() + "/v1/bad/) failed, (nope)\n");
}

// JsonFormat reindents by four spaces and keeps number text such as 2.0. For incomplete input it
// yields no value.
TEST(JsonFormat, ReindentsByFour) {
  EXPECT_EQ(JsonFormat(R"({"a":[1,2.0]})").value_or(""), "{\n    \"a\": [\n        1,\n        2.0\n    ]\n}");
  EXPECT_FALSE(JsonFormat("{").has_value());
  EXPECT_EQ(JsonFormat("{").value_or("x").size(), 1u);
}

}  // namespace
}  // namespace ombrix::common
