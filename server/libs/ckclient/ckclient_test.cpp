// The client against a fake server that answers with canned bytes: replies
// that lie, stop or stay silent.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/libs/ckclient/client.h"
#include "server/libs/ckclient/timezone.h"
#include "tests/fixtures/clickhouse/native_peer.h"

namespace ombrix::ckclient {
namespace {

using Bytes = fixture::NativeBytes;

std::string hello() { return fixture::NativeHello(); }

// The scripted peer, as the client's options see it.
class FakeServer : public fixture::ScriptedPeer {
 public:
  using ScriptedPeer::ScriptedPeer;
  Options options() const {
    Options o;
    o.host = "127.0.0.1";
    o.port = port();
    o.password = "pw";
    o.readTimeout = std::chrono::milliseconds(300);
    return o;
  }
  std::string peer() const { return "127.0.0.1:" + std::to_string(port()); }
};

TEST(HostileServer, SilenceAndHangUps) {
  {
    FakeServer s({}, true);  // accepts, says nothing
    auto r = Connection::Open(s.options())->Ping();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "read from " + s.peer() + ": no answer within 300ms");
  }
  {
    FakeServer s({}, false);  // hangs up at once
    auto r = Connection::Open(s.options())->Ping();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text == "read from " + s.peer() + ": connection closed by the server" ||
                r.error().text == "read from " + s.peer() + ": Connection reset by peer")
        << r.error().text;
  }
  {
    FakeServer s({hello()}, true);  // greets, then never answers the ping
    auto r = Connection::Open(s.options())->Ping();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "read from " + s.peer() + ": no answer within 300ms");
  }
}

TEST(HostileServer, RepliesThatLie) {
  struct Case {
    std::string reply;  // the answer to the query
    std::string error;
  };
  const std::string data = Bytes().uv(1).str("").done();
  const std::vector<Case> cases = {
      {Bytes().raw(data).blockHead(1, 1ull << 40).done(), "a block of 1099511627776 rows, more than 4294967296"},
      {Bytes().raw(data).blockHead(1, 1ull << 31).str("n").str("UInt64").done(),
       "a block of more than 4294967296 bytes"},
      {Bytes().raw(data).blockHead(1, 1).str("s").str("String").uv(1ull << 40).done(),
       "the reply declares 1099511627776 bytes, more than 1073741824"},
      {Bytes().raw(data).blockHead(1 << 20, 1).done(), "a block of 1048576 columns"},
      {Bytes().raw(data).blockHead(1, 1).str("n").str("UInt64").raw("abc").done(), "connection closed by the server"},
      {Bytes().uv(99).done(), "unexpected packet 99"},
      {Bytes().uv(3).raw(std::string(10, '\xff')).done(), "malformed number in the reply"},
      {Bytes().uv(2).raw(std::string("\x3c\0\0\0", 4)).str("DB::Exception").uv(1ull << 31).done(),
       "the reply declares 2147483648 bytes, more than 1073741824"},
  };
  for (const Case& c : cases) {
    FakeServer s({hello(), c.reply}, false);
    auto conn = Connection::Open(s.options());
    auto r = conn->Query("SELECT 1", [](const Block&) -> Result<void> { return {}; });
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text, "read from " + s.peer() + ": " + c.error);
  }
  // Faults of the content, not of the stream.
  for (auto [reply, error] : std::vector<std::pair<std::string, std::string>>{
           {Bytes().raw(data).blockHead(1, 1).str("t").str("Tuple(UInt8)").u8(1).done(),
            "column t: unsupported column type Tuple(UInt8)"},
           {Bytes().raw(data).blockHead(1, 2).str("a").str("Array(UInt8)")
                .raw(std::string("\x05\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0", 16)).done(),
            "column a: array offsets out of order"},
       }) {
    FakeServer s({hello(), reply}, false);
    auto r = Connection::Open(s.options())->Query("SELECT 1", [](const Block&) -> Result<void> { return {}; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, error);
  }
}

TEST(HostileServer, HelloFieldsByRevisionAndProgressSkipped) {
  // A server of revision 54412 sends its zone, display name and patch
  // number; its progress packets carry three numbers (five from 54420);
  // profile info is passed over.
  const std::string reply = Bytes()
                                .uv(3).uv(1).uv(2).uv(3)
                                .uv(6).uv(1).uv(1).uv(8).u8(0).uv(0).u8(0)
                                .uv(1).str("").blockHead(1, 2).str("n").str("UInt32").raw(std::string("\x01\0\0\0\x02\0\0\0", 8))
                                .uv(5)
                                .done();
  FakeServer s({hello(), reply}, false);
  auto conn = Connection::Open(s.options());
  uint64_t sum = 0;
  auto r = conn->Query("SELECT n", [&](const Block& b) -> Result<void> {
    for (size_t i = 0; i < b.rows; ++i) sum += b.columns[0].UInt(i);
    return {};
  });
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(sum, 3u);
  EXPECT_EQ(conn->Server().displayName, "fake");
  EXPECT_EQ(conn->Server().patch, 1u);
  EXPECT_EQ(conn->ServerZone().Name(), "Europe/Berlin");
}

TEST(ParseType, TextsAndRefusals) {
  for (std::string_view ok : {"UInt8", "Nullable(Int64)", "Array(Array(String))", "FixedString(16)", "DateTime",
                              "DateTime('Asia/Shanghai')", "DateTime64(3, 'UTC')", "Enum8('a' = 1, 'b,c' = -2)",
                              "LowCardinality(Nullable(String))", "IPv6"}) {
    auto t = ParseType(ok);
    ASSERT_TRUE(t) << ok;
    EXPECT_EQ((*t)->text, ok);
  }
  auto e = ParseType("Enum8('a' = 1, 'b,c' = -2)");
  ASSERT_EQ((*e)->enumValues.size(), 2u);
  EXPECT_EQ((*e)->enumValues[1].first, "b,c");
  for (std::string_view bad : {"Tuple(UInt8, String)", "Decimal(9, 2)", "UInt8(1)", "FixedString(0)", "Nullable",
                               "DateTime64(10)", "Array(Foo)"}) {
    EXPECT_FALSE(ParseType(bad)) << bad;
  }
  auto z = ParseType("DateTime('No/Such_Zone')");
  ASSERT_FALSE(z);
  EXPECT_EQ(z.error(), "column type DateTime('No/Such_Zone'): unknown time zone No/Such_Zone");
  EXPECT_FALSE(ParseType("DateTime('../../etc/passwd')"));
}

TEST(TimeZone, TextForms) {
  auto sh = TimeZone::Load("Asia/Shanghai");
  auto be = TimeZone::Load("Europe/Berlin");
  ASSERT_TRUE(sh && be);
  EXPECT_EQ(TimeText(1585292760, 0, **sh), "2020-03-27 15:06:00 +0800 CST");
  EXPECT_EQ(TimeText(1585292760, 500000000, **be), "2020-03-27 08:06:00.5 +0100 CET");
  EXPECT_EQ(TimeText(1593215160, 123, **be), "2020-06-27 01:46:00.000000123 +0200 CEST");
  EXPECT_EQ(TimeText(-1, 0, TimeZone::UTC()), "1969-12-31 23:59:59 +0000 UTC");
  std::string out;
  AppendDateTime(out, 951782400, TimeZone::UTC());  // a leap day
  EXPECT_EQ(out, "2000-02-29 00:00:00");
}

// Past a file's last transition (2037 in these files) the footer's rule
// holds, for any year.
TEST(TimeZone, FooterRuleAfterTheLastTransition) {
  struct Case {
    const char* zone;
    int64_t unix;
    const char* text;
  } cases[] = {
      {"Europe/Berlin", 2224756800, "2040-07-01 14:00:00 +0200 CEST"},
      {"Europe/Berlin", 2209032000, "2040-01-01 13:00:00 +0100 CET"},
      {"Australia/Sydney", 2525860800, "2050-01-15 23:00:00 +1100 AEDT"},  // summer across new year
      {"Australia/Sydney", 2541499200, "2050-07-15 22:00:00 +1000 AEST"},
      {"America/New_York", 4108690799, "2100-03-14 01:59:59 -0500 EST"},
      {"America/New_York", 4108690800, "2100-03-14 03:00:00 -0400 EDT"},
      {"America/New_York", 4108687200, "2100-03-14 01:00:00 -0500 EST"},
      {"Asia/Shanghai", 100000000000000000, "3168875820-09-06 17:46:40 +0800 CST"},
      {"Europe/Berlin", 100000000000000000, "3168875820-09-06 11:46:40 +0200 CEST"},
  };
  for (const Case& c : cases) {
    auto z = TimeZone::Load(c.zone);
    ASSERT_TRUE(z) << c.zone;
    EXPECT_EQ(TimeText(c.unix, 0, **z), c.text) << c.zone << " " << c.unix;
  }
  // The ends of the range do not overflow.
  auto ny = TimeZone::Load("America/New_York");
  EXPECT_EQ((*ny)->At(INT64_MAX).offset % 3600, 0);
  EXPECT_EQ((*ny)->At(INT64_MIN).offset, (*ny)->At(INT64_MIN + 1).offset);
}

TEST(TimeZone, PosixRules) {
  using Form = TimeZone::Rule::Date::Form;
  auto r = TimeZone::ParseRule("<-03>3<-02>,M3.5.0/-2,M10.5.0/-1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdName, "-03");
  EXPECT_EQ(r->stdOffset, -3 * 3600);
  EXPECT_EQ(r->dstName, "-02");
  EXPECT_EQ(r->dstOffset, -2 * 3600);
  EXPECT_EQ(r->start.time, -7200);
  EXPECT_EQ(r->end.month, 10);
  r = TimeZone::ParseRule("IST-2IDT,M3.4.4/26,M10.5.0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start.time, 26 * 3600);
  EXPECT_EQ(r->end.time, 7200);
  r = TimeZone::ParseRule("XXX3:30YYY2:15:10,J60/0,300");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdOffset, -(3 * 3600 + 30 * 60));
  EXPECT_EQ(r->dstOffset, -(2 * 3600 + 15 * 60 + 10));
  EXPECT_EQ(r->start.form, Form::julian1);
  EXPECT_EQ(r->end.form, Form::julian0);
  EXPECT_EQ(r->end.day, 300);
  for (const char* bad : {"", "UT", "CST", "CST-8x", "<+8>-8", "EST5EDT,M3.2.0", "EST5EDT,M13.2.0,M11.1.0",
                          "EST5EDT,M3.6.0,M11.1.0", "EST5EDT,M3.2.7,M11.1.0", "EST5EDT,J0,J365", "EST25"}) {
    EXPECT_FALSE(TimeZone::ParseRule(bad)) << bad;
  }
}

// The local zone follows TZ in each of its forms.
TEST(TimeZone, LocalZoneFromTZ) {
  const int64_t summer = 2224756800;  // 2040-07-01, past the files' transitions
  struct Case {
    const char* tz;  // nullptr: unset
    int32_t offset;
    const char* abbreviation;
  } cases[] = {
      {"Europe/Berlin", 7200, "CEST"},
      {":Europe/Berlin", 7200, "CEST"},
      {"/usr/share/zoneinfo/Europe/Berlin", 7200, "CEST"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 7200, "CEST"},
      {"<+0330>-3:30", 12600, "+0330"},
      {"EST5EDT", -4 * 3600, "EDT"},  // no dates: March to November
      {"", 0, "UTC"},
      {"No/Such_Zone", 0, "UTC"},
  };
  const char* saved = std::getenv("TZ");
  std::string keep = saved ? saved : "";
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    TimeZone::Local l = TimeZone::LocalZone().At(summer);
    EXPECT_EQ(l.offset, c.offset) << c.tz;
    EXPECT_EQ(l.abbreviation, c.abbreviation) << c.tz;
  }
  unsetenv("TZ");
  const TimeZone& system = TimeZone::LocalZone();
  setenv("TZ", "/etc/localtime", 1);
  EXPECT_EQ(system.At(summer).offset, TimeZone::LocalZone().At(summer).offset);
  EXPECT_EQ(system.At(summer).abbreviation, TimeZone::LocalZone().At(summer).abbreviation);
  if (saved) setenv("TZ", keep.c_str(), 1);
  else unsetenv("TZ");
}

}  // namespace
}  // namespace ombrix::ckclient
