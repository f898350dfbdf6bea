/*
 * Tests the decode-trace command of the ingester control tool against a ClickHouse server started
 * once for the suite, and NewCKConnection against hand-made listeners that never answer. The suite
 * setup creates trace_tree and span_with_trace_id tables in two organisation databases and fills
 * them through the encoder's insert path and with raw hex blobs; each test then runs decodeTrace
 * and compares what it printed. The expected texts cover the column's own zone against the
 * server's, quoting of the trace id, addresses printed per row, large trees delivered in pieces,
 * decode errors that stop after the earlier rows, connection failures and the command's argument
 * handling.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "base/command/command.h"
#include "base/command/output.h"
#include "server/ingester/common/ck_connection.h"
#include "server/ingester/ingesterctl/cmd/decode_trace.h"
#include "server/libs/ckdb/block.h"
#include "server/libs/tracetree/span_encoder_test.h"
#include "server/libs/tracetree/tracetree.h"
#include "server/libs/utils/logger.h"
#include "tests/fixtures/clickhouse/clickhouse_server.h"

namespace ombrix::ingesterctl {
namespace {

using tracetree::TraceTree;
using tracetree::TreeNode;

// 2020-03-27 07:06:00 UTC.
constexpr uint32_t kT0 = 1585292760;

// Builds a node whose fixed fields match nodeText; parent -1 marks a root, and IP4 0x0A000001
// prints as the decimal 167772161.
TreeNode node(int32_t parent, uint32_t id, std::string service) {
  TreeNode n;
  n.ParentNodeIndex = parent;
  n.NodeInfo.AutoServiceType = 1;
  n.NodeInfo.AutoServiceID = id;
  n.NodeInfo.AppService = std::move(service);
  n.NodeInfo.IsIPv4 = true;
  n.NodeInfo.IP4 = 0x0A000001;
  n.ResponseDurationSum = 5;
  n.ResponseTotal = 1;
  return n;
}

class DecodeTraceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server's own zone shows in the times of columns that name none.
    auto s = fixture::ClickHouseServer::Start(std::chrono::seconds(30), "Europe/Berlin");
    ASSERT_TRUE(s) << s.error();
    // The server is taken out of its owning pointer so it outlives this function and is shared by
    // every test; TearDownTestSuite deletes it.
    server_ = s->release();
    auto c = ingester::common::NewCKConnection("127.0.0.1:" + std::to_string(server_->TcpPort()), "default",
                                               server_->Password());
    ASSERT_TRUE(c) << c.error();
    // The second database name is kept in its backquoted form so it can be placed directly into
    // each statement.
    for (std::string db : {"flow_log", "`0002_flow_log`"}) {
      // trace_tree's time column names Asia/Shanghai while span_with_trace_id's names no zone, so
      // the tests can tell a column's zone from the server's.
      for (auto sql : {"CREATE DATABASE {}",
                       "CREATE TABLE {}.trace_tree (time DateTime('Asia/Shanghai'), search_index UInt64, "
                       "trace_id String, encoded_span_list String) ENGINE = Memory",
                       "CREATE TABLE {}.span_with_trace_id (time DateTime, search_index UInt64, trace_id String, "
                       "encoded_span String) ENGINE = Memory"}) {
        auto r = (*c)->Query(fmt::format(fmt::runtime(sql), db));
        ASSERT_TRUE(r) << r.error().text;
      }
    }
    // Trees, written by the encoder through the insert path.
    auto batch = (*c)->PrepareBatch("INSERT INTO flow_log.trace_tree (time, search_index, trace_id, encoded_span_list)");
    ASSERT_TRUE(batch) << batch.error().text;
    ckdb::Block block(**batch);
    // Each call adds one row to the shared block; nothing is sent until the single Send after the
    // last tree.
    const auto tree = [&](uint32_t time, uint64_t index, std::string id, std::vector<TreeNode> nodes) {
      TraceTree t;
      t.Time = time;
      t.SearchIndex = index;
      t.TraceId = std::move(id);
      t.TreeNodes = std::move(nodes);
      t.WriteBlock(block);
      ASSERT_TRUE(block.WriteAll());
    };
    // Rows 7 and 9 belong to trace "t1", two seconds apart, and row 8 to another trace that the
    // "t1" query must skip.
    tree(kT0, 7, "t1", {node(-1, 300, "a"), node(0, 301, "b")});
    tree(kT0 + 1, 8, "other", {node(-1, 1, "x")});
    tree(kT0 + 2, 9, "t1", {node(-1, 302, "c")});
    // Written at the current time with an empty id, so the empty-id query, which filters on
    // time>now()-1000, finds it.
    tree(uint32_t(::time(nullptr)), 11, "", {node(-1, 5, "now")});
    std::vector<TreeNode> big;
    // Each node's parent is the one before it, the first gets -1, and the services cycle through
    // s0 to s9, giving a tree large enough to need several output pieces.
    for (int i = 0; i < 3000; ++i) big.push_back(node(i - 1, uint32_t(i), "s" + std::to_string(i % 10)));
    tree(kT0 + 5, 13, "big", big);
    // One trace whose first row holds IPv6 addresses where the second holds
    // IPv4 ones: each row prints only its own addresses.
    TreeNode n6 = node(-1, 40, "six");
    n6.NodeInfo.IsIPv4 = false;
    n6.NodeInfo.IP6 = std::array<uint8_t, 16>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    // Entry 0 is left at its defaults and entry 1 gets the node's address and a service, so the
    // printout shows both a default and a filled parent info.
    n6.UniqParentSpanInfos.resize(2);
    n6.UniqParentSpanInfos[1].IP60 = n6.NodeInfo.IP6;
    n6.UniqParentSpanInfos[1].AppService1 = "peer";
    TreeNode n4 = node(-1, 41, "four");
    n4.UniqParentSpanInfos.resize(1);
    n4.UniqParentSpanInfos[0].IsIPv4 = true;
    n4.UniqParentSpanInfos[0].IP40 = 7;
    // Two rows under "mixed", the IPv6 one first, so any address carried over from one row to the
    // next would show in the second row's text.
    tree(kT0 + 6, 20, "mixed", {n6, node(0, 42, "tail")});
    tree(kT0 + 7, 21, "mixed", {n4});
    ASSERT_TRUE(block.Send());
    // A blob of the wrong version after a good row, in one insert: the
    // table keeps the order within a block, not between blocks.
    TraceTree empty;
    // An empty tree encodes with the current version, so row 10 decodes to an empty span list and
    // prints only its headers and dashes; row 12's short raw blob fails the decoder's version
    // check.
    empty.Encode();
    std::string hex;
    for (unsigned char ch : empty.Encoded()) hex += fmt::format("{:02x}", ch);
    auto r = server_->Query(fmt::format(
        "INSERT INTO flow_log.trace_tree VALUES ({}, 10, 'bad', unhex('{}')), ({}, 12, 'bad', unhex('110000'))",
        kT0 + 3, hex, kT0 + 4));
    ASSERT_TRUE(r) << r.error();
    // A good tree, then the same tree cut inside its second node.
    TraceTree two;
    two.TreeNodes = {node(-1, 50, "whole"), node(0, 51, "cut")};
    two.Encode();
    hex.clear();
    for (unsigned char ch : two.Encoded()) hex += fmt::format("{:02x}", ch);
    r = server_->Query(fmt::format(
        "INSERT INTO flow_log.trace_tree VALUES ({0}, 30, 'short', unhex('{1}')), ({0}, 31, 'short', unhex('{2}'))",
        kT0 + 8, hex, hex.substr(0, hex.size() - 20)));
    ASSERT_TRUE(r) << r.error();

    // Spans, one under a trace id holding quotes and backslashes.
    tracetree::SpanTrace v4;
    v4.IsIPv4 = true;
    v4.IP40 = 0x0A000001;
    v4.IP41 = 0xC0A80102;
    v4.SpanId = "span-1";
    v4.AppService = "svc";
    tracetree::SpanTrace v6;
    v6.IP60 = std::array<uint8_t, 16>{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The same two spans go to both databases, with db.size() as search_index: 8 for "flow_log"
    // and 15 for the backquoted name, which is how the tests tell the databases apart.
    for (std::string db : {"flow_log", "`0002_flow_log`"}) {
      auto spans = (*c)->PrepareBatch("INSERT INTO " + db + ".span_with_trace_id (time, search_index, trace_id, encoded_span)");
      ASSERT_TRUE(spans) << spans.error().text;
      ckdb::Block sb(**spans);
      // The id holds a quote and a backslash so the tests can check how the query escapes them:
      // q'uo\te becomes 'q\'uo\\te'.
      for (const auto& [id, span] : {std::pair{std::string("q'uo\\te"), v4}, std::pair{std::string("q"), v6}}) {
        const auto bytes = tracetree::testing::EncodeSpan(span, 2);
        // This column names no zone, so its times print in the server's Europe/Berlin zone, shown
        // as +0100 CET in the expected text.
        sb.WriteDateTime(kT0);
        sb.Write(uint64_t(db.size()), id, std::string(bytes.begin(), bytes.end()));
        ASSERT_TRUE(sb.WriteAll());
      }
      ASSERT_TRUE(sb.Send());
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Runs the command body against the fixture; stdout and the result.
  static std::pair<std::string, std::string> run(const std::string& table, const std::string& id, uint16_t org = 1,
                                                 std::string password = "<fixture>", uint16_t port = 0) {
    std::string out;
    // The password "<fixture>" stands for the server's real password and port 0 for the server's
    // port, so most tests pass only a table and an id.
    auto r = decodeTrace("127.0.0.1", "default", password == "<fixture>" ? server_->Password() : password, table,
                         port ? port : server_->TcpPort(), id, org, [&](std::string_view t) { out += t; },
                         std::chrono::seconds(20));
    return {out, r ? std::string("ok") : r.error()};
  }
  // Set once in SetUpTestSuite and read by every test of the suite.
  static fixture::ClickHouseServer* server_;
};
fixture::ClickHouseServer* DecodeTraceTest::server_ = nullptr;

constexpr const char* kDashes = "------------------------------------------------\n";

// The text decodeTrace prints for a node made by node(); the doubled braces are literal braces in
// fmt, and each node ends with an indented "-----" line.
std::string nodeText(int parent, int id, const char* service) {
  return fmt::format(
      "  span: {{UniqParentSpanInfos:[] ParentNodeIndex:{} NodeInfo:{{AutoServiceType:1 AutoServiceID:{} "
      "AppService:{} IsIPv4:true IP4:167772161 IP6:<nil>}} ChildIndices:[] Level:0 UID: Topic: "
      "ResponseDurationSum:5 ResponseTotal:1 ResponseStatusServerErrorCount:0}}\n  -----\n",
      parent, id, service);
}

// kT0 is 07:06 UTC, shown as 15:06 because trace_tree's column names the +0800 zone; rows print in
// insert order and row 8 of the other trace is skipped.
TEST_F(DecodeTraceTest, TraceTreesOfOneTraceInTheColumnsZone) {
  auto [out, result] = run("trace_tree", "t1");
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(out, std::string("query SQL: SELECT time,search_index,encoded_span_list FROM flow_log.trace_tree "
                             "WHERE trace_id='t1' limit 10\n") +
                     "time: 2020-03-27 15:06:00 +0800 CST\nsearch_index: 7\ntrace_id: t1\nspan_list:\n" +
                     nodeText(-1, 300, "a") + nodeText(0, 301, "b") + kDashes +
                     "time: 2020-03-27 15:06:02 +0800 CST\nsearch_index: 9\ntrace_id: t1\nspan_list:\n" +
                     nodeText(-1, 302, "c") + kDashes);
}

// A large tree prints the same bytes, handed on in bounded pieces rather
// than as one text per row.
TEST_F(DecodeTraceTest, ALargeTreePrintsInPieces) {
  std::string out;
  size_t pieces = 0, largest = 0;
  // The callback counts the pieces and the largest one, so the test can require more than five
  // pieces, each under 128 KiB.
  auto r = decodeTrace("127.0.0.1", "default", server_->Password(), "trace_tree", server_->TcpPort(), "big", 1,
                       [&](std::string_view t) {
                         out += t;
                         ++pieces;
                         largest = std::max(largest, t.size());
                       },
                       std::chrono::seconds(20));
  ASSERT_TRUE(r) << r.error();
  std::string want = "query SQL: SELECT time,search_index,encoded_span_list FROM flow_log.trace_tree "
                     "WHERE trace_id='big' limit 10\ntime: 2020-03-27 15:06:05 +0800 CST\nsearch_index: 13\n"
                     "trace_id: big\nspan_list:\n";
  for (int i = 0; i < 3000; ++i) want += nodeText(i - 1, i, ("s" + std::to_string(i % 10)).c_str());
  want += kDashes;
  EXPECT_EQ(out, want);
  EXPECT_GT(pieces, 5u);
  EXPECT_LT(largest, size_t(128) << 10);
}

TEST_F(DecodeTraceTest, SpansUnderAQuotedIdInTheServersZone) {
  const std::string span =
      "{Time:0 EndTimeUsPart:0 AutoServiceType0:0 AutoServiceType1:0 AutoServiceID0:0 AutoServiceID1:0 "
      "IsIPv4:true IP40:167772161 IP60:<nil> IP41:3232235778 IP61:<nil> ProcessId0:0 ProcessId1:0 AgentId:0 "
      "ObservationPoint:s ReqTcpSeq:0 RespTcpSeq:0 XRequestId0: XRequestId1: SpanId:span-1 ParentSpanId: "
      "AppService:svc Topic: RequestType: SyscallTraceIDRequest:0 SyscallTraceIDResponse:0 ResponseDuration:0 "
      "ResponseStatus:0}";
  // Organisation 2 reads its own database, in backquotes.
  for (auto [org, db, index] : {std::tuple{1, "flow_log", 8}, {2, "`0002_flow_log`", 15}}) {
    auto [out, result] = run("span_with_trace_id", "q'uo\\te", uint16_t(org));
    EXPECT_EQ(result, "ok");
    EXPECT_EQ(out, fmt::format("query SQL: SELECT time,search_index,encoded_span FROM {}.span_with_trace_id "
                               "WHERE trace_id='q\\'uo\\\\te' limit 10\n"
                               "time: 2020-03-27 08:06:00 +0100 CET\nsearch_index: {}\n"
                               "ip4_0: 10.0.0.1, ip4_1: 192.168.1.2\nencoded_span: &{}\n{}",
                               db, index, span, kDashes));
  }
  // An IPv6 span shows 0.0.0.0 for both IPv4 ends.
  auto [out, result] = run("span_with_trace_id", "q");
  // A span without IPv4 addresses prints both ends as 0.0.0.0.
  EXPECT_NE(out.find("ip4_0: 0.0.0.0, ip4_1: 0.0.0.0\nencoded_span: &{Time:0"), std::string::npos) << out;
  // The unset IP61 prints as "::" while the IPv4 fields print as 0.
  EXPECT_NE(out.find(" IsIPv4:false IP40:0 IP60:fe80::1 IP41:0 IP61::: "), std::string::npos) << out;
}

TEST_F(DecodeTraceTest, UnknownIdAndRecentRows) {
  // An unknown id still succeeds and prints only the query line.
  auto [out, result] = run("trace_tree", "nobody");
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(out, "query SQL: SELECT time,search_index,encoded_span_list FROM flow_log.trace_tree WHERE "
                 "trace_id='nobody' limit 10\n");
  // An empty id changes the filter to recent rows, so only the row written at setup time with the
  // current clock is certain to match.
  std::tie(out, result) = run("trace_tree", "");
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(out.rfind("query SQL: SELECT time,search_index,encoded_span_list FROM flow_log.trace_tree WHERE "
                      "time>now()-1000 limit 10\ntime: ", 0), 0u) << out;
  EXPECT_NE(out.find("search_index: 11\ntrace_id: \nspan_list:\n" + nodeText(-1, 5, "now") + kDashes), std::string::npos)
      << out;
}

TEST_F(DecodeTraceTest, ABlobThatDoesNotDecodeEndsAfterTheRowsBeforeIt) {
  // Decoding stops at the first bad blob: row 10 prints in full, row 12 prints up to its
  // search_index, and the decoder's error becomes the result.
  auto [out, result] = run("trace_tree", "bad");
  EXPECT_EQ(result, "decode TraceTree failed. trace tree data version is 17 expect version is 18");
  EXPECT_NE(out.find("search_index: 10\ntrace_id: bad\nspan_list:\n" + std::string(kDashes)), std::string::npos) << out;
  EXPECT_NE(out.find("search_index: 12\n"), std::string::npos) << out;
}

TEST_F(DecodeTraceTest, EachRowPrintsOnlyItsOwnAddresses) {
  auto [out, result] = run("trace_tree", "mixed");
  EXPECT_EQ(result, "ok");
  const std::string info0 =
      "{AutoServiceType0:0 AutoServiceType1:0 AutoServiceID0:0 AutoServiceID1:0 AppService0: AppService1: "
      "IsIPv4:false IP40:0 IP60::: IP41:0 IP61:::}";
  const std::string info1 =
      "{AutoServiceType0:0 AutoServiceType1:0 AutoServiceID0:0 AutoServiceID1:0 AppService0: AppService1:peer "
      "IsIPv4:false IP40:0 IP60:2001:db8::9 IP41:0 IP61:::}";
  EXPECT_EQ(out,
            std::string("query SQL: SELECT time,search_index,encoded_span_list FROM flow_log.trace_tree "
                        "WHERE trace_id='mixed' limit 10\n") +
                "time: 2020-03-27 15:06:06 +0800 CST\nsearch_index: 20\ntrace_id: mixed\nspan_list:\n"
                "  span: {UniqParentSpanInfos:[" + info0 + " " + info1 + "] ParentNodeIndex:-1 "
                "NodeInfo:{AutoServiceType:1 AutoServiceID:40 AppService:six IsIPv4:false IP4:0 IP6:2001:db8::9} "
                "ChildIndices:[] Level:0 UID: Topic: ResponseDurationSum:5 ResponseTotal:1 "
                "ResponseStatusServerErrorCount:0}\n  -----\n" +
                nodeText(0, 42, "tail") + kDashes +
                "time: 2020-03-27 15:06:07 +0800 CST\nsearch_index: 21\ntrace_id: mixed\nspan_list:\n"
                "  span: {UniqParentSpanInfos:[{AutoServiceType0:0 AutoServiceType1:0 AutoServiceID0:0 "
                "AutoServiceID1:0 AppService0: AppService1: IsIPv4:true IP40:7 IP60:<nil> IP41:0 IP61:<nil>}] "
                "ParentNodeIndex:-1 NodeInfo:{AutoServiceType:1 AutoServiceID:41 AppService:four IsIPv4:true "
                "IP4:167772161 IP6:<nil>} ChildIndices:[] Level:0 UID: Topic: ResponseDurationSum:5 "
                "ResponseTotal:1 ResponseStatusServerErrorCount:0}\n  -----\n" +
                kDashes);
}

// A tree cut short prints none of its nodes, only its row's first lines,
// and ends with the decoder's account of where the bytes ran out.
TEST_F(DecodeTraceTest, ATreeCutShortPrintsNoneOfItsNodes) {
  auto [out, result] = run("trace_tree", "short");
  // The first row prints in full; the cut row stops after its time and search_index lines, before
  // any of its nodes.
  EXPECT_EQ(result, "decode TraceTree failed. trace tree decode failed, offset is 50, buf length is 31 ");
  EXPECT_EQ(out, std::string("query SQL: SELECT time,search_index,encoded_span_list FROM flow_log.trace_tree "
                             "WHERE trace_id='short' limit 10\n") +
                     "time: 2020-03-27 15:06:08 +0800 CST\nsearch_index: 30\ntrace_id: short\nspan_list:\n" +
                     nodeText(-1, 50, "whole") + nodeText(0, 51, "cut") + kDashes +
                     "time: 2020-03-27 15:06:08 +0800 CST\nsearch_index: 31\n");
}

TEST_F(DecodeTraceTest, ConnectionFailures) {
  // A sink on the "common" logger captures the warning NewCKConnection logs for a server
  // exception; it is removed again before the stream goes out of scope, so later logging does not
  // write into a destroyed stream.
  std::ostringstream logged;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
  auto logger = utils::NamedLogger("common");
  logger->sinks().push_back(sink);

  const std::string port = std::to_string(server_->TcpPort());
  // A wrong password gives server exception code 193 in both the result and the log, and the
  // password appears in neither.
  auto [out, result] = run("trace_tree", "t1", 1, "not-the-secret");
  EXPECT_EQ(out, "");
  EXPECT_EQ(result.rfind("connect to ck(127.0.0.1:" + port + ") failed. ck connection ping (127.0.0.1:" + port +
                             ") failed: code: 193, message: ",
                         0),
            0u)
      << result;
  EXPECT_EQ(result.find("not-the-secret"), std::string::npos);
  EXPECT_NE(logged.str().find("[193] "), std::string::npos) << logged.str();
  EXPECT_EQ(logged.str().find("not-the-secret"), std::string::npos);
  logger->sinks().pop_back();

  // Nothing listens on a port that was just closed.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  const uint16_t down = ntohs(a.sin_port);
  // Connecting to the closed port fails at the dial, and the error names the address without any
  // password.
  std::tie(out, result) = run("trace_tree", "t1", 1, "<fixture>", down);
  EXPECT_EQ(result, fmt::format("connect to ck(127.0.0.1:{0}) failed. ck connection ping (127.0.0.1:{0}) failed: "
                                "dial tcp 127.0.0.1:{0}: Connection refused",
                                down));
}

// A loopback listener that completes connections and then, per `greet`,
// says nothing or sends a server hello and nothing more.
class MuteServer {
 public:
  // Without greet the socket only listens and nobody accepts, so the client connects and then
  // waits; with greet a thread accepts one client, reads its hello, answers with a server hello
  // and then stays silent.
  explicit MuteServer(bool greet) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (!greet) return;  // the kernel completes the handshake; nobody reads
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[512];
      (void)::recv(c, buf, sizeof buf, 0);  // the client's hello
      // Hello: name, 18.16, revision 54412, zone, display name, patch.
      const unsigned char hello[] = {0, 10, 'C', 'l', 'i', 'c', 'k', 'H', 'o', 'u', 's', 'e', 18, 16,
                                     0x8c, 0xa9, 0x03, 3, 'U', 'T', 'C', 1, 'x', 1};
      (void)::send(c, hello, sizeof hello, MSG_NOSIGNAL);
      client_ = c;  // kept open and silent until the end
    });
  }
  // Shutting down the listening socket lets a thread still waiting in accept return, so the join
  // cannot hang.
  ~MuteServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (client_ >= 0) ::close(client_);
    ::close(fd_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1, client_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// The dial, the hello and the ping's reply share the connection's budget;
// the long read limit is for statements.
TEST(CKConnection, HelloAndPingShareTheDialBudget) {
  using namespace std::chrono_literals;
  for (bool greet : {false, true}) {
    MuteServer server(greet);
    const auto start = std::chrono::steady_clock::now();
    // Dial is 300 ms and read 130 s: in both cases the failure must name 300ms and come in well
    // under 20 s, showing the hello and ping waits are bounded by the dial budget, not the read
    // limit.
    auto conn = ingester::common::NewCKConnection(server.Address(), "default", "", {.dial = 300ms, .read = 130000ms});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(conn) << greet;
    EXPECT_EQ(conn.error(), "ck connection ping (" + server.Address() + ") failed: read from " + server.Address() +
                                ": no answer within 300ms")
        << greet;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 20s) << greet;  // far below the read limit
  }
}

// Checks the command tree and that a wrong argument count prints the leaf's short text and returns
// a failure without contacting a server.
TEST(DecodeTraceCommand, ArgumentCountsAndTree) {
  command::Command root("ombrix-ctl", "");
  root.AddCommand(RegisterDecodeTraceCommand("127.0.0.1", 1));
  command::Command* group = root.FindChild("decode-trace");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->shortText, "decode-trace <trace_tree|span_with_trace_id> <trace_id> [ck-password]");
  ASSERT_EQ(group->Commands().size(), 2u);
  EXPECT_EQ(group->Commands()[0]->Name(), "trace_tree");
  EXPECT_EQ(group->Commands()[1]->Name(), "span_with_trace_id");
  for (const auto& leaf : group->Commands()) EXPECT_EQ(leaf->shortText, "<trace-id> [ck-passwork]");

  // Three arguments (or none) print the short text and contact nothing.
  for (std::vector<std::string> args : {std::vector<std::string>{"decode-trace", "trace_tree", "a", "b", "c"},
                                        std::vector<std::string>{"decode-trace", "span_with_trace_id"}}) {
    testing::internal::CaptureStdout();
    const int status = root.Run(args);
    // Flushed before the captured text is read, so buffered output reaches stdout in time.
    command::FlushOut();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "<trace-id> [ck-passwork]\n");
    EXPECT_EQ(status, command::kExitFailed);
  }
}

}  // namespace
}  // namespace ombrix::ingesterctl
