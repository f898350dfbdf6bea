/*
 * Tests the tag header through what it produces: observation-point names, code bits, the tag pool,
 * the line-protocol text from ToKVString and MarshalTo (including cut buffers), and the ClickHouse
 * rows from WriteBlock checked against GenTagColumns, TableID and DatabaseSuffix. FilledTag gives
 * a tag whose fields are all set for a code, and RecordingBatch keeps the rows a Block writes. The
 * last two tests start an InfluxDB fixture, write tag text as points and compare the series read
 * back with the tag sets parsed from that text.
 */
#include "server/libs/flow-metrics/tag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "server/libs/flow-metrics/custom_tag.h"
#include "server/libs/flow-metrics/package.h"
#include "server/libs/flow-metrics/test_util_test.h"
#include "tests/fixtures/clickhouse/clickhouse_server.h"
#include "server/libs/stats/line_escape_test.h"
#include "tests/fixtures/influxdb/influxdb_server.h"

namespace ombrix::flow_metrics {
namespace {

// Unnamed values inside the table (3, 47) and values from 51 up (51, 255) all give an empty name;
// 17 non-empty names match the 17 TAPSideEnum values.
TEST(TAPSide, Names) {
  struct Case {
    int value;
    std::string_view name;
  };
  const Case cases[] = {
      {0, "rest"}, {1, "c"},      {2, "s"},     {3, ""},      {4, "local"},   {9, "c-nd"},
      {26, "s-gw-hv"}, {42, "s-p"}, {47, ""}, {48, "app"}, {50, "s-app"}, {51, ""}, {255, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(String(static_cast<TAPSideEnum>(c.value)), c.name) << c.value;
  int named = 0;
  for (auto n : TAPSideEnumsString) named += !n.empty();
  EXPECT_EQ(named, 17);
}

// For example, ClientGatewayHypervisor is 25 = 24 | 1: the GatewayHypervisorSide bits plus client
// 1; ServerProcess is 42 = 40 | 2.
TEST(TAPSide, ValuesSplitIntoSideAndSideType) {
  const TAPSideEnum sides[] = {TAPSideEnum::ClientGatewayHypervisor, TAPSideEnum::ServerProcess,
                               TAPSideEnum::ClientApp};
  const SideType types[] = {SideType::GatewayHypervisorSide, SideType::ProcessSide, SideType::AppSide};
  const uint8_t which[] = {1, 2, 1};
  for (int i = 0; i < 3; i++) {
    auto v = static_cast<uint8_t>(sides[i]);
    EXPECT_EQ(v & SIDE_TYPE_MASK, static_cast<uint8_t>(types[i]));
    EXPECT_EQ(v & CLIENT_SERVER_MASK, which[i]);
  }
}


using testing::FilledTag;
using testing::RecordingBatch;

// Bit 37 lies inside EDGE_CODE_MASK and bit 40 (Direction) lies just past it; NETWORK_MAP has edge
// bits through BasePathCode. None of the named codes select MAC (bit 11) or MACPath (bit 31).
// IsGateway tests 0x38: ClientNodeToServer 9 has bit 3, but 1, 2 and 4 have none of those bits.
TEST(TagCode, NamedCodesEdgesAndDirections) {
  EXPECT_TRUE(HasEdgeTagField(1ull << 37));
  EXPECT_TRUE(HasEdgeTagField(NETWORK_MAP));
  EXPECT_FALSE(HasEdgeTagField(NETWORK));
  EXPECT_FALSE(HasEdgeTagField(TRAFFIC_POLICY));
  EXPECT_FALSE(HasEdgeTagField(1ull << 40));
  for (Code c : {NETWORK, NETWORK_MAP, APPLICATION, APPLICATION_MAP, TRAFFIC_POLICY}) {
    EXPECT_EQ(c & (code::MAC | code::MACPath), 0u) << std::hex << c;
  }
  EXPECT_TRUE(IsGateway(ClientNodeToServer));
  EXPECT_TRUE(IsGateway(ServerAppToClient));
  for (DirectionEnum d : {ClientToServer, ServerToClient, LocalToLocal}) EXPECT_FALSE(IsGateway(d)) << int(d);
  EXPECT_EQ(ToTAPSide(ClientGatewayToServer), TAPSideEnum::ClientGateway);
  EXPECT_TRUE(IsClientToServer(ClientHypervisorToServer));
  EXPECT_TRUE(IsServerToClient(ServerGatewayToClient));
}

// A null tag is ignored. Clone through the Tagger interface must give a Tag equal to the original.
// Once all three copies are released, each Get returns an all-zero Tag with an empty id, and
// NewTag does not carry over the id "old id" a recycled tag once had.
TEST(TagPool, NewCloneRelease) {
  ReleaseTag(nullptr);
  Tag* a = NewTag(FilledTag(NETWORK), NETWORK);
  a->SetID("old id");
  Tag* clone = CloneTag(*a);
  EXPECT_EQ(*clone, *a);
  Tagger* asTagger = a->Clone();
  EXPECT_EQ(*static_cast<Tag*>(asTagger), *a);
  asTagger->Release();
  clone->Release();
  a->Release();
  // Whatever comes back from the pool is zero, and NewTag never keeps an id.
  for (int i = 0; i < 3; ++i) {
    Tag* t = TagPool().Get();
    EXPECT_EQ(*t, Tag());
    TagPool().Put(t);
  }
  Tag* b = NewTag(FilledTag(APPLICATION), APPLICATION);
  EXPECT_EQ(b->id, "");
  EXPECT_EQ(b->Code, APPLICATION);
  EXPECT_EQ(b->AppService, "svc-a");
  b->Release();
}

// Each case checks ToKVString, and checks that MarshalTo into a buffer large enough to cut nothing
// writes the same number of bytes. The thread id shows whenever it is nonzero, even with code 0.
// TeamID shows with no code bit of its own.
TEST(TagText, WorkedExamples) {
  struct Case {
    const char* what;
    Tag tag;
    std::string text;
  };
  Tag oneSided;
  oneSided.Code = code::IP | code::Direction | code::Protocol | code::ServerPort | code::VTAPID;
  oneSided.IsIPv4 = 1;
  oneSided.IP = 0x0a000001;
  // Role 1 (ROLE_SERVER) prints as "role=s2c"; Role 2 in noRole matches neither role, so the key
  // is left out.
  oneSided.Role = 1;
  oneSided.Protocol = 6;
  oneSided.ServerPort = 80;
  oneSided.VTAPID = 5;
  oneSided.TeamID = 2;
  Tag noRole = oneSided;
  noRole.Role = 2;
  Tag tid;
  tid.GlobalThreadID = 3;
  Tag edge6;
  edge6.Code = code::IPPath;
  // IsIPv4 stays 0, so the tag prints IP6 and "ip_version=6"; IP61 is still empty and prints as
  // "<nil>".
  const uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  edge6.IP6.Assign(a);
  Tag epc;
  epc.Code = code::L3EpcID | code::L3EpcIDPath;
  // The path bit prints side 0 from L3EpcID, so -2 (ID_INTERNET) appears twice, signed.
  epc.L3EpcID = -2;
  epc.L3EpcID1 = 7;
  Tag order;
  // The text order is signal_source, server_port, service_id, whatever order the bits have; rows
  // put service_id before server_port (see EveryTableMatchesItsColumns).
  order.Code = code::SignalSource | code::ServerPort | code::ServiceID;
  order.SignalSource = 1;
  order.ServerPort = 2;
  order.ServiceID = 3;
  Tag port;
  port.Code = code::TAPPort | code::TAPSide;
  // This packs port type 3 (bits 60-63), tunnel type 0xa (bits 32-35) and value 0x1f; only the low
  // 32 bits reach the text, as "0000001f".
  port.TAPPort = 0x3000000a0000001f;
  port.TAPSide = TAPSideEnum::ClientProcess;
  Tag unnamedSide = port;
  // Side values 3 (unnamed) and 200 (past the table) have no name, so observation_point is left
  // out instead of written empty.
  unnamedSide.TAPSide = static_cast<TAPSideEnum>(3);
  Tag farSide = port;
  farSide.TAPSide = static_cast<TAPSideEnum>(200);
  Tag keySvc;
  keySvc.Code = code::IsKeyService;
  keySvc.IsKeyService = 7;
  const Case cases[] = {
      {"nothing", Tag(), ""},
      {"thread id", tid, ",_tid=3"},
      {"one-sided", oneSided, ",role=s2c,ip=10.0.0.1,ip_version=4,protocol=6,server_port=80,agent_id=5,team_id=2"},
      {"role 2", noRole, ",ip=10.0.0.1,ip_version=4,protocol=6,server_port=80,agent_id=5,team_id=2"},
      {"edge ipv6", edge6, ",ip_0=2001:db8::1,ip_1=<nil>,ip_version=6"},
      {"epc", epc, ",l3_epc_id=-2,l3_epc_id_0=-2,l3_epc_id_1=7"},
      {"order", order, ",signal_source=1,server_port=2,service_id=3"},
      {"capture port", port, ",capture_nic=0000001f,observation_point=c-p"},
      {"unnamed side", unnamedSide, ",capture_nic=0000001f"},
      {"side past the table", farSide, ",capture_nic=0000001f"},
      {"key service", keySvc, ",is_key_service=0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tag.ToKVString(), c.text) << c.what;
    char buf[MAX_STRING_LENGTH];
    EXPECT_EQ(c.tag.MarshalTo(buf), c.text.size()) << c.what;
  }
}

TEST(TagText, StringShowsMacsAndCode) {
  Tag t;
  // 0x80000800 sets bits 11 and 31. MAC gives both mac and mac_0 as colon pairs of its low 48
  // bits, and MAC1 0xf gives mac_1 as 00:00:00:00:00:0f.
  t.Code = 0x0000000080000800;
  t.MAC = 0x0000aabbccddeeff;
  t.MAC1 = 0xf;
  EXPECT_EQ(t.String(), "fields:,mac=aa:bb:cc:dd:ee:ff,mac_0=aa:bb:cc:dd:ee:ff,mac_1=00:00:00:00:00:0f code:x0000000080000800");
}

TEST(TagText, TextValuesAreEscapedAndEmptyOnesLeftOut) {
  Tag t;
  t.Code = code::L7Protocol;
  t.L7Protocol = 20;
  // Space, comma and '=' each get a backslash; "/x" needs none. The L7Protocol bit brings in the
  // app texts and biz_type, and the empty AppInstance is left out.
  t.AppService = "a b,c=d";
  t.Endpoint = "/x";
  EXPECT_EQ(t.ToKVString(), ",l7_protocol=20,app_service=a\\ b\\,c\\=d,endpoint=/x,biz_type=0");
}

// A short buffer gets the longest text that still reads as tags: it ends
// inside a value or at the end of one, never inside a key or after its '='.
TEST(TagText, ShortBufferIsCutInAValue) {
  // The text begins ",_tid=3,az_id_0=30,", so the fixed cut points below can be worked by hand.
  const Tag t = FilledTag(APPLICATION_MAP);
  const std::string full = t.ToKVString();
  ASSERT_GT(full.size(), 600u);
  ASSERT_TRUE(full.starts_with(",_tid=3,az_id_0=30,"));
  // Where a plain tag set may end: after a byte of a value.
  auto inValue = [&](size_t p) {
    // True when the last '=' before p comes after the last ',' and is not at p-1, so at least one
    // value byte ends the prefix. With p=17 the '=' is at 15 and p-1 is 16, so ",_tid=3,az_id_0=3"
    // is allowed; with p=16 the prefix ends on '=' and is not.
    const size_t eq = full.rfind('=', p - 1), comma = full.rfind(',', p - 1);
    return eq != std::string::npos && (comma == std::string::npos || eq > comma) && eq < p - 1;
  };
  // n=6 ends right after "_tid=" and gives nothing; n=16 and n=12 fall back to ",_tid=3"; n=19
  // would end on the comma, so it gives the 18 bytes up to "30".
  const std::pair<size_t, std::string_view> fixed[] = {
      {0, ""}, {1, ""}, {6, ""}, {7, ",_tid=3"}, {12, ",_tid=3"}, {16, ",_tid=3"}, {17, ",_tid=3,az_id_0=3"},
      {18, ",_tid=3,az_id_0=30"}, {19, ",_tid=3,az_id_0=30"}};
  for (auto [n, want] : fixed) {
    char buf[32];
    EXPECT_EQ(std::string(buf, t.MarshalTo(std::span<char>(buf, n))), want) << n;
  }
  // The expected prefix comes from stepping back from n to the nearest inValue position. The 16
  // '#' bytes past n must stay untouched, which shows MarshalTo keeps within the span.
  for (size_t n : {100, 377, 500}) {
    std::vector<char> buf(n + 16, '#');
    size_t got = t.MarshalTo(std::span<char>(buf.data(), n));
    size_t want = n;
    while (want > 0 && !inValue(want)) --want;
    EXPECT_EQ(std::string(buf.data(), got), full.substr(0, want)) << n;
    EXPECT_EQ(std::string(buf.data() + n, 16), std::string(16, '#')) << "wrote past " << n;
  }
  // The capture-port text cut inside its eight digits.
  Tag p;
  p.Code = code::TAPPort;
  p.TAPPort = 0xabcdef12;
  char buf[20] = {};
  // ",capture_nic=" takes 13 bytes, so a 16-byte buffer holds 3 of the 8 digits of "abcdef12". The
  // cut lands inside the value and all 16 bytes count.
  EXPECT_EQ(p.MarshalTo(std::span<char>(buf, 16)), 16u);
  EXPECT_EQ(std::string(buf, 16), ",capture_nic=abc");
}

TEST(TagText, Helpers) {
  char scratch[8];
  // -3 has no special text, so it reads as unsigned 16 bits: 65536 - 3 = 65533.
  const std::pair<int16_t, std::string_view> ids[] = {{-1, "-1"}, {-2, "-2"}, {0, "0"}, {-3, "65533"}, {32767, "32767"}};
  for (auto [v, text] : ids) EXPECT_EQ(marshalUint16WithSpecialID(v, scratch), text) << v;
  // The high bits of 0x3000000a0000001f are dropped, so both ports print the same eight digits.
  for (uint64_t p : {0x1full, 0x3000000a0000001full}) {
    char buf[8];
    ASSERT_EQ(putTAPPort(buf, p), 8u);
    EXPECT_EQ(std::string(buf, 8), "0000001f");
  }
  char small[3];
  // The 3-byte buffer holds the first three digits of "12345678".
  EXPECT_EQ(putTAPPort(small, 0x12345678), 3u);
  EXPECT_EQ(std::string(small, 3), "123");
}

// Forms the cases pin down: IPv4-mapped addresses (::ffff:a.b.c.d) print as dotted IPv4, but
// without ffff the address prints as hex groups ("::102:304"). The longest zero run becomes "::",
// the first run wins a tie ("1::2:0:0:3:4", "fe80::abcd:0:0:0"), and a single zero group stays
// "0".
TEST(TagText, IPv6Forms) {
  struct Case {
    std::array<uint8_t, 16> b;
    const char* text;
  };
  const Case cases[] = {
      {{}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}, "1.2.3.4"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, "::102:304"},
      {{0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3}, "1:0:0:2::3"},
      {{0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 4}, "1::2:0:0:3:4"},
      {{0, 1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}, "1:0:2:3:4:5:6:7"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0xab, 0xcd, 0, 0, 0, 0, 0, 0}, "fe80::abcd:0:0:0"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "2001:db8::"},
  };
  for (const Case& c : cases) {
    Tag t;
    t.Code = code::IP;
    t.IP6.Assign(c.b);
    EXPECT_EQ(t.ToKVString(), std::string(",ip=") + c.text + ",ip_version=6");
  }
}

// Second tables are the minute id plus 5, e.g. APPLICATION 2 becomes 7. The suffix index adds 1
// for ACL, 2 for an edge bit and 4 for port, so NETWORK gives "_port" and TRAFFIC_POLICY gives
// "_acl". Adding MAC and MACPath to NETWORK still finds table 0, but bit 31 adds "_edge".
TEST(TagRow, TableIDAndSuffix) {
  struct Case {
    uint64_t code;
    bool second;
    int id;
    std::string_view suffix;
  };
  const Case cases[] = {
      {NETWORK | code::MAC | code::MACPath, false, 0, "_edge_port"},  // bit 31 is an edge bit
      {NETWORK, true, 5, "_port"},
      {NETWORK_MAP, false, 1, "_edge_port"},
      {APPLICATION, true, 7, "_port"},
      {APPLICATION_MAP, true, 8, "_edge_port"},
      {TRAFFIC_POLICY, false, 4, "_acl"},
      {TRAFFIC_POLICY, true, 9, "_acl"},
  };
  for (const Case& c : cases) {
    Tag t;
    t.Code = c.code;
    auto id = t.TableID(c.second);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, c.id) << std::hex << c.code;
    EXPECT_EQ(t.DatabaseSuffix(), c.suffix) << std::hex << c.code;
  }
  Tag one;
  one.Code = 1;
  // A code that matches no table comes back as an error text holding the code in hex and the
  // second flag.
  EXPECT_EQ(one.TableID(false).error(), "not match table, tag code is 0x1 is second false");
  one.Code = NETWORK | 1ull << 63;
  EXPECT_EQ(one.TableID(true).error(), "not match table, tag code is 0x8014ad000000f7ff is second true");
  Tag none;
  EXPECT_EQ(none.DatabaseSuffix(), "");
  // Bit 39 is the top edge bit, so with ACLGID and ServerPort the index is 1 + 2 + 4 = 7.
  none.Code = code::ACLGID | code::ServerPort | 1ull << 39;
  EXPECT_EQ(none.DatabaseSuffix(), "_acl_edge_port");
}

TEST(TagRow, ValuesFollowTheCode) {
  RecordingBatch batch;
  ckdb::Block block(batch);
  // Writes one row, copies the items the block holds, then flushes so the next call starts from an
  // empty block.
  auto row = [&](const Tag& t) {
    t.WriteBlock(block, 1700000000);
    std::vector<ckdb::Value> r(block.Items().begin(), block.Items().end());
    EXPECT_TRUE(block.WriteAll());
    return r;
  };
  Tag zero;
  zero.GlobalThreadID = 9;
  // With code 0, only time and thread id are written.
  EXPECT_EQ(row(zero), (std::vector<ckdb::Value>{uint32_t(1700000000), uint8_t(9)}));

  Tag v4;
  v4.Code = code::IP;
  v4.IsIPv4 = 1;
  v4.IP = 0x0a000001;
  auto r = row(v4);
  // The IP bit adds four columns. Only the column of the tag's address family gets the address,
  // and the other stays zero.
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(std::get<ckdb::IPv4Addr>(r[2]).bytes, (std::array<uint8_t, 4>{10, 0, 0, 1}));
  EXPECT_EQ(std::get<ckdb::IPv6Addr>(r[3]), ckdb::IPv6Addr());
  Tag v6;
  v6.Code = code::IP;
  v6.IP6.Assign(std::array<uint8_t, 16>{0xfe, 0x80, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 1});
  r = row(v6);
  EXPECT_EQ(std::get<ckdb::IPv4Addr>(r[2]), ckdb::IPv4Addr());
  EXPECT_EQ(std::get<ckdb::IPv6Addr>(r[3]).bytes[15], 1);
  // This third IP column is 0 for the IPv6 tag.
  EXPECT_EQ(std::get<uint8_t>(r[4]), 0);

  Tag res = FilledTag(code::Resource | code::ResourcePath);
  r = row(res);
  // Resource on both sides gives four columns a side: side 0 starts at index 2 and side 1 at index
  // 6.
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(std::get<uint32_t>(r[2]), res.AutoInstanceID);
  EXPECT_EQ(std::get<uint32_t>(r[6]), res.AutoInstanceID1);

  Tag side;
  side.Code = code::TAPSide;
  side.TAPSide = TAPSideEnum::ClientProcess;
  // The column takes the name of TAPSide, not TAPSideStr; unnamed values and values past the table
  // give an empty string.
  side.TAPSideStr = "ignored";
  EXPECT_EQ(std::get<std::string>(row(side)[2]), "c-p");
  side.TAPSide = static_cast<TAPSideEnum>(3);
  EXPECT_EQ(std::get<std::string>(row(side)[2]), "");
  side.TAPSide = static_cast<TAPSideEnum>(99);
  EXPECT_EQ(std::get<std::string>(row(side)[2]), "");
}

TEST(TagRow, EveryTableMatchesItsColumns) {
  RecordingBatch batch;
  ckdb::Block block(batch);
  // For every table code, the row of a filled tag must match the names and types that
  // GenTagColumns gives.
  for (Code c : metricsTableCodes) {
    FilledTag(c).WriteBlock(block, 5);
    ASSERT_TRUE(block.WriteAll());
    testing::ExpectRowMatches(batch.rows.back(), GenTagColumns(c));
  }
  // Service before server port in rows (after it in the text).
  auto cols = GenTagColumns(code::ServiceID | code::ServerPort | code::SignalSource);
  std::vector<std::string> names;
  for (auto& col : cols) names.push_back(col->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"time", "_tid", "signal_source", "service_id", "server_port"}));
  auto edge = GenTagColumns(code::ResourcePath);
  EXPECT_EQ(edge[2]->Name, "auto_instance_id_0");
  EXPECT_EQ(edge[6]->Name, "auto_instance_id_1");
}

// One line per named code; a distinct VTAPID makes each line its own series, and timestamps 1 to 5
// keep the points apart. The expected tags are parsed from the same text, so the test checks that
// the escaped text stores the values it was built from.
TEST(TagPeer, InfluxDBStoresTheTagSetsOfEveryNamedCode) {
  auto server = fixture::InfluxDBServer::Start();
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE((*server)->CreateDatabase("tags"));
  const Code codes[] = {NETWORK, NETWORK_MAP, APPLICATION, APPLICATION_MAP, TRAFFIC_POLICY};
  std::vector<std::map<std::string, std::string>> want;
  std::string lines;
  for (size_t i = 0; i < std::size(codes); ++i) {
    Tag t = FilledTag(codes[i]);
    t.AppService = "svc a,b=c";  // escaped on the way, stored as it is
    t.AppInstance.clear();       // left out, not "app_instance="
    t.VTAPID = static_cast<uint16_t>(i);  // one series per code
    if (codes[i] == NETWORK) {
      // The NETWORK tag is switched to IPv6 so that an address form goes through the server too;
      // it reads back as "2001:db8::9".
      t.IsIPv4 = 0;
      t.IP6.Assign(std::array<uint8_t, 16>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
    }
    const std::string text = t.ToKVString();
    lines += "m" + text + " v=1i " + std::to_string(i + 1) + "\n";
    want.push_back(stats::testing::ReadTagSet(text));
    if (codes[i] & code::L7Protocol) {
      EXPECT_EQ(want.back().at("app_service"), "svc a,b=c");
      EXPECT_FALSE(want.back().contains("app_instance"));
    }
  }
  auto w = (*server)->Write("tags", lines);
  ASSERT_TRUE(w) << w.error();
  auto series = (*server)->Select("tags", "SELECT v FROM m GROUP BY *");
  ASSERT_TRUE(series) << series.error();
  ASSERT_EQ(series->size(), std::size(codes));
  // Series come back sorted by their tags; match them by agent id.
  for (const auto& s : *series) {
    size_t i = std::stoul(s.tags.at("agent_id"));
    ASSERT_LT(i, want.size());
    // Keys a code does not select come back as empty tags of the others.
    std::map<std::string, std::string> got;
    for (const auto& [k, v] : s.tags) {
      if (!v.empty()) got[k] = v;
    }
    EXPECT_EQ(got, want[i]) << std::hex << codes[i];
  }
  EXPECT_EQ(want[0].at("ip"), "2001:db8::9");
}

// Hostile texts in the tag and in custom tags: every one is stored as one
// point with all its tags, and reads back as the table says.
TEST(TagPeer, InfluxDBStoresHostileTextsAsOnePoint) {
  // Each hostile value is sent in both the fixed and the custom text, with "after" placed behind
  // it. A value that broke out of its tag would then change a later tag, make a new measurement or
  // add a point; the checks below look for each of these.
  auto server = fixture::InfluxDBServer::Start();
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE((*server)->CreateDatabase("hostile"));
  const auto& hostile = stats::testing::kHostileValues;
  // Custom tags in name order: the id, a hostile value, one after it, and a
  // hostile value last, before the fields.
  CustomTagMeta meta{{"a_id", "b_value", "c_after", "d_value"}};
  std::string lines;
  for (size_t i = 0; i < std::size(hostile); ++i) {
    Tag t = testing::FilledTag(APPLICATION);
    t.AppService = std::string(hostile[i].sent);
    t.AppInstance = "after";
    t.Endpoint = std::string(hostile[i].sent);
    t.VTAPID = static_cast<uint16_t>(i);
    lines += "fixed" + t.ToKVString() + " v=1i 1\n";
    CustomTag c;
    c.Meta = &meta;
    c.Values = {std::to_string(i), std::string(hostile[i].sent), "after", std::string(hostile[i].sent)};
    c.Code = 0xf;
    lines += "custom," + c.ToKVString() + " v=1i 1\n";
  }
  auto w = (*server)->Write("hostile", lines);
  ASSERT_TRUE(w) << w.error() << "\n" << lines;
  auto names = (*server)->Select("hostile", "SHOW MEASUREMENTS");
  ASSERT_TRUE(names) << names.error();
  ASSERT_EQ(names->size(), 1u);
  // SHOW MEASUREMENTS returns one series, and its values must be only the two names used, so no
  // text split off a measurement.
  EXPECT_EQ((*names)[0].values, (std::vector<std::vector<std::string>>{{"custom"}, {"fixed"}}));

  auto tags = (*server)->Select("hostile", "SELECT v FROM fixed GROUP BY *");
  ASSERT_TRUE(tags) << tags.error();
  ASSERT_EQ(tags->size(), std::size(hostile));
  for (const auto& s : *tags) {
    const size_t i = std::stoul(s.tags.at("agent_id"));
    ASSERT_LT(i, std::size(hostile));
    EXPECT_EQ(s.tags.at("app_service"), hostile[i].readBack) << i;
    EXPECT_EQ(s.tags.at("app_instance"), "after") << i;
    EXPECT_EQ(s.tags.at("endpoint"), hostile[i].readBack) << i;
    EXPECT_EQ(s.tags.at("biz_type"), std::to_string(testing::FilledTag(APPLICATION).BizType)) << i;
    // Exactly one value per series shows each line stayed a single point.
    EXPECT_EQ(s.values.size(), 1u) << i;
  }
  auto custom = (*server)->Select("hostile", "SELECT v FROM custom GROUP BY *");
  ASSERT_TRUE(custom) << custom.error();
  ASSERT_EQ(custom->size(), std::size(hostile));
  for (const auto& s : *custom) {
    const size_t i = std::stoul(s.tags.at("a_id"));
    ASSERT_LT(i, std::size(hostile));
    // All four custom tags must come back, with the hostile ones as readBack and "after"
    // unchanged.
    EXPECT_EQ(s.tags, (std::map<std::string, std::string>{{"a_id", std::to_string(i)},
                                                           {"b_value", std::string(hostile[i].readBack)},
                                                           {"c_after", "after"},
                                                           {"d_value", std::string(hostile[i].readBack)}}))
        << i;
  }
}

}  // namespace
}  // namespace ombrix::flow_metrics
