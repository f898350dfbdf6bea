// The client against a fake server that answers with canned bytes: replies
// that lie, stop or stay silent.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/common/timezone.h"
#include "server/libs/ckclient/client.h"
#include "tests/fixtures/clickhouse/native_peer.h"

namespace ombrix::ckclient {
namespace {

using Bytes = fixture::NativeBytes;

// The greeting the fake server sends first. It comes from the fixture, and the revision test below
// checks the display name, patch and zone that it carries.
std::string hello() { return fixture::NativeHello(); }

// The scripted peer, as the client's options see it.
class FakeServer : public fixture::ScriptedPeer {
 public:
  using ScriptedPeer::ScriptedPeer;
  // A read timeout of 300ms keeps the silent cases short, and it is the value the expected texts
  // name: 300 is not a whole number of seconds, so durationText prints "300ms".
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

// Each scope builds its own server, so each case dials a fresh connection.
TEST(HostileServer, SilenceAndHangUps) {
  {
    FakeServer s({}, true);  // accepts, says nothing
    // Open only builds the object. Ping dials, sends the hello, and fails while waiting for the
    // server's hello.
    auto r = Connection::Open(s.options())->Ping();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "read from " + s.peer() + ": no answer within 300ms");
  }
  {
    FakeServer s({}, false);  // hangs up at once
    auto r = Connection::Open(s.options())->Ping();
    ASSERT_FALSE(r);
    // A hang-up can show as an orderly close, which recv reports as 0 bytes, or as a reset, which
    // is reported through strerror. Either text passes.
    EXPECT_TRUE(r.error().text == "read from " + s.peer() + ": connection closed by the server" ||
                r.error().text == "read from " + s.peer() + ": Connection reset by peer")
        << r.error().text;
  }
  {
    FakeServer s({hello()}, true);  // greets, then never answers the ping
    auto r = Connection::Open(s.options())->Ping();
    ASSERT_FALSE(r);
    // The poll wait is the read timeout unless the dial deadline has less time left, so this
    // message names 300ms.
    EXPECT_EQ(r.error().text, "read from " + s.peer() + ": no answer within 300ms");
  }
}

// Every reply follows a valid hello and must fail with the peer prefix and the exact limit that it
// breaks.
TEST(HostileServer, RepliesThatLie) {
  struct Case {
    std::string reply;  // the answer to the query
    std::string error;
  };
  // The start of a data packet: the packet code followed by an empty table name. blockHead then
  // adds the block header, with columns first and rows second, as the first case's message shows.
  const std::string data = Bytes().uv(1).str("").done();
  // Traces: 2^40 rows exceeds kMaxRows, which is 2^32. 2^31 UInt64 rows need 2^34 bytes, beyond
  // the 4 GiB block budget. A string length of 2^40 exceeds kMaxString. 2^20 columns exceeds
  // kMaxColumns. Three bytes cannot fill an 8-byte value before the close. Ten 0xff bytes overrun
  // the varint. An exception message length of 2^31 exceeds kMaxString.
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
    // The server hangs up after its script, so a reply that runs short ends as a closed
    // connection.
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
    // These messages carry the column name but no "read from" prefix, because the stream itself
    // was read correctly.
    FakeServer s({hello(), reply}, false);
    auto r = Connection::Open(s.options())->Query("SELECT 1", [](const Block&) -> Result<void> { return {}; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, error);
  }
}

// The expected values come from the fixture's hello and from the data block. Progress and
// profile-info packets come before the block and must be skipped exactly, or the block would be
// read from the wrong offset.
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
  // The callback sees only data blocks that have rows. Block and column storage is reused, so the
  // values must be used inside the callback.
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

// Accepted type texts must come back unchanged in text, including quoted enum names that contain
// commas and zones given as arguments.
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
  // These must be refused: types outside the reader's set, wrong argument counts, a zero width, a
  // bare wrapper, an out-of-range precision, and an unknown nested type.
  for (std::string_view bad : {"Tuple(UInt8, String)", "Decimal(9, 2)", "UInt8(1)", "FixedString(0)", "Nullable",
                               "DateTime64(10)", "Array(Foo)"}) {
    EXPECT_FALSE(ParseType(bad)) << bad;
  }
  // An unknown zone is an error with this exact text, not a silent fall back to UTC.
  auto z = ParseType("DateTime('No/Such_Zone')");
  ASSERT_FALSE(z);
  EXPECT_EQ(z.error(), "column type DateTime('No/Such_Zone'): unknown time zone No/Such_Zone");
  // A zone name shaped like a file path must be refused as well.
  EXPECT_FALSE(ParseType("DateTime('../../etc/passwd')"));
}

}  // namespace
}  // namespace ombrix::ckclient
