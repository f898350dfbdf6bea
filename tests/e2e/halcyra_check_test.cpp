// halcyra.check against the gRPC fixture: the requests as the server
// receives them, every printer's output, the call errors and deadlines, and
// the plugin file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "message/pelorin/pelorin.pb.h"
#include "tests/fixtures/controller/run_binary.h"
#include "tests/fixtures/grpc/grpc_fixture.h"
#include "tests/fixtures/grpc/raw_peer.h"

namespace ombrix::fixture {
namespace {

namespace fs = std::filesystem;
using fixtures::GrpcFixture;
namespace pb = pelorin;

// Gives the wire bytes a message marshals to, which is what the fixture records for each request;
// tests compare the two byte for byte.
template <class M>
std::string encode(const M& m) {
  return *m.Marshal();
}

// A parse failure is recorded without stopping the test, and the default message is then returned,
// so later checks fail visibly rather than crash.
template <class M>
M decode(const std::string& bytes) {
  M m;
  EXPECT_TRUE(m.Unmarshal(bytes).has_value());
  return m;
}

// Read in binary mode, so NUL bytes and newlines come back exactly; a file that cannot be opened
// reads as empty.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds the first line every halcyra.check run prints. `params` holds the five controller fields
// in their printed order and `tail` the type, plugin and org fields; the port appears twice, once
// as the target and once as RpcPort.
std::string requestLine(int port, std::string_view params = "CtrlIP: CtrlMac: GroupID: ClusterID: TeamID:",
                        std::string_view tail = "Type:pelorin PluginType:wasm PluginName: OrgID:1") {
  return "request halcyra(127.0.0.1:" + std::to_string(port) + "), params({" + std::string(params) +
         " RpcIP:127.0.0.1 RpcPort:" + std::to_string(port) + " " + std::string(tail) + "})\n";
}

// A fresh gRPC fixture per test. Replies are set on `f.sync()` or `f.debug()` before a run, and
// `f.received()` lists the requests in arrival order afterwards.
class HalcyraTest : public ::testing::Test {
 protected:
  // Stops the test in SetUp if the fixture did not start, so no test runs against a dead port.
  void SetUp() override { ASSERT_TRUE(f.ok()); }

  // Targets the fixture's port and selects the halcyra.check command; the leaf and its flags
  // follow.
  RunResult run(std::vector<std::string> args, const RunOptions& o = {}) {
    std::vector<std::string> all = {"--ip", "127.0.0.1", "--rpc-port", std::to_string(f.port()), "halcyra.check"};
    all.insert(all.end(), args.begin(), args.end());
    return RunCtl(all, o);
  }
  // The request line for a run with no controller flags, type pelorin and org 1.
  std::string line() { return requestLine(f.port()); }

  GrpcFixture f;
};

// Every string field is set, the empty CtrlMac included. Comparing encoded bytes therefore checks
// that fields sent empty are present on the wire, not just equal to "".
TEST_F(HalcyraTest, SyncRequestCarriesEveryFieldPresentEvenWhenEmpty) {
  auto r = run({"config", "--cip", "10.1.2.3", "--gid", "g-1", "--tid", "t-1", "--cid", "c-1", "--org-id", "7"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto got = f.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "Sync");
  pb::SyncRequest want;
  want.SetProcessName("pelorin");
  want.SetCtrlIp("10.1.2.3");
  want.SetCtrlMac("");
  want.SetVtapGroupIdRequest("g-1");
  want.SetTeamId("t-1");
  want.SetKubernetesClusterId("c-1");
  want.SetOrgId(7);
  EXPECT_EQ(got[0].request, encode(want));
  // Only the first line is compared. The printed order (CtrlIP, CtrlMac, GroupID, ClusterID,
  // TeamID) differs from the order of the flags given.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            requestLine(f.port(), "CtrlIP:10.1.2.3 CtrlMac: GroupID:g-1 ClusterID:c-1 TeamID:t-1",
                        "Type:pelorin PluginType:wasm PluginName: OrgID:7"));
}

// The analyzer type goes to AnalyzerSync. Group, cluster, team and controller IP all reach the
// server present and empty, even though `--gid` and `--tid` were given and the request line still
// shows them.
TEST_F(HalcyraTest, AnalyzerTypeSendsEmptyGroupClusterAndTeam) {
  f.sync().analyzer_sync.reply.TapTypes.emplace_back().SetTapType(3);
  auto r = run({"tap-types", "--type", "analyzer", "--gid", "g", "--tid", "t"});
  EXPECT_EQ(r.out, requestLine(f.port(), "CtrlIP: CtrlMac: GroupID:g ClusterID: TeamID:t",
                               "Type:analyzer PluginType:wasm PluginName: OrgID:1") +
                       "taptypes:\n\t1: {\"tap_type\":3}\n");
  auto got = f.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "AnalyzerSync");
  auto req = decode<pb::SyncRequest>(got[0].request);
  EXPECT_TRUE(req.HasProcessName());
  EXPECT_EQ(req.GetProcessName(), "analyzer");
  EXPECT_TRUE(req.HasVtapGroupIdRequest());
  EXPECT_EQ(req.GetVtapGroupIdRequest(), "");
  EXPECT_TRUE(req.HasKubernetesClusterId());
  EXPECT_EQ(req.GetKubernetesClusterId(), "");
  EXPECT_TRUE(req.HasTeamId());
  EXPECT_EQ(req.GetTeamId(), "");
  EXPECT_TRUE(req.HasCtrlIp());
  EXPECT_EQ(req.GetCtrlIp(), "");
}

// The type check is case-sensitive and happens before any call. The message has no trailing
// newline, and the request line is not printed.
TEST_F(HalcyraTest, UnknownTypeIsRefusedBeforeAnythingIsSent) {
  auto r = run({"all", "--type", "Pelorin"});
  EXPECT_EQ(r.out, "type(Pelorin) muste be in [pelorin, analyzer]");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(f.received().empty());
}

// Interfaces print as quoted text with Go-style escapes; the rest print as JSON holding only the
// fields that are set. The MAC keeps its low 48 bits: 0xffff00163e112233 prints as
// 00:16:3e:11:22:33.
TEST_F(HalcyraTest, PlatformDataPrintsInterfacesAsTextAndTheRestAsJSON) {
  pb::PlatformData pd;
  auto& a = pd.Interfaces.emplace_back();
  a.SetId(5);
  a.SetMac(0xffff00163e112233ull);
  a.SetLaunchServer("host \"a\"<1>");
  a.SetPodNodeId(9);
  a.SetIsVipInterface(true);
  auto& ip = a.IpResources.emplace_back();
  ip.SetIp("10.0.0.1");
  ip.SetMasklen(24);
  a.IpResources.emplace_back().SetIp("fd00::1");
  // An interface with nothing set prints zeros and empty text, and lacks the PodNodeId and
  // IpResources parts that the first interface shows.
  pd.Interfaces.emplace_back();  // every field absent
  auto& pc = pd.PeerConnections.emplace_back();
  pc.SetId(0);
  pc.SetRemoteEpcId(4);
  auto& c = pd.Cidrs.emplace_back();
  c.SetPrefix("10.0.0.0/8");
  c.SetType(pb::CidrType::LAN);
  pd.GprocessInfos.emplace_back().SetPid(77);
  // PlatformData travels as nested bytes inside the reply, with its version beside it.
  f.sync().sync.reply.SetVersionPlatformData(12);
  f.sync().sync.reply.SetPlatformData(encode(pd));

  auto r = run({"platform-data"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            line() +
                "PlatformData version: 12\n"
                "interfaces:\n"
                "\t1: \"Id: 5 Mac: 00:16:3e:11:22:33 EpcId: 0 DeviceType: 0 DeviceId: 0 IfType: 0 LaunchServer: "
                "host \\\"a\\\"\\u003c1\\u003e LaunchServerId: 0 RegionId: 0 AzId: 0, PodGroupId: 0, PodNsId: 0, "
                "PodId: 0, PodClusterId: 0, PodGroupType: 0, NetnsId: 0, AgentId: 0, IsVipInterface: true "
                "PodNodeId: 9 IpResources: [ip:\\\"10.0.0.1\\\" masklen:24  ip:\\\"fd00::1\\\" ]\"\n"
                "\t2: \"Id: 0 Mac: 00:00:00:00:00:00 EpcId: 0 DeviceType: 0 DeviceId: 0 IfType: 0 LaunchServer:  "
                "LaunchServerId: 0 RegionId: 0 AzId: 0, PodGroupId: 0, PodNsId: 0, PodId: 0, PodClusterId: 0, "
                "PodGroupType: 0, NetnsId: 0, AgentId: 0, IsVipInterface: false \"\n"
                "peer connections:\n"
                "\t1: {\"id\":0,\"remote_epc_id\":4}\n"
                "cidrs:\n"
                "\t1: {\"prefix\":\"10.0.0.0/8\",\"type\":2}\n"
                "gprocess infos:\n"
                "\t1: {\"pid\":77}\n");
}

// `bytes` of nullopt clears the field, while an empty string sets it present with no bytes; the
// two print differently.
TEST_F(HalcyraTest, NestedBytesAbsentEmptyAndCorrupt) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    std::string want;  // after the request line
    int status;
  };
  // `want` is what follows the request line, and `status` the expected exit status.
  const Case cases[] = {
      {"absent", std::nullopt, "PlatformData version: 0\n", 0},
      {"empty", std::string(),
       "PlatformData version: 0\ninterfaces:\npeer connections:\ncidrs:\ngprocess infos:\n", 0},
      // An interface of 5 bytes of which 2 arrived.
      {"truncated", std::string("\x0a\x05\x08\x01", 4),
       "PlatformData version: 0\ndecode platform_data failed, (unexpected EOF)\n", 1},
      // An interface whose id runs past the interface's end.
      {"bad element", std::string("\x0a\x01\x08", 3),
       "PlatformData version: 0\ndecode platform_data failed, (unexpected EOF)\n", 1},
      // A field this schema does not know, between two cidrs: kept aside.
      {"unknown field", std::string("\x22\x02\x18\x07\x10\x01\x22\x00", 8),
       "PlatformData version: 0\ninterfaces:\npeer connections:\ncidrs:\n\t1: {\"epc_id\":7}\n\t2: {}\n"
       "gprocess infos:\n",
       0},
  };
  // The cases share one reply and each one overwrites the field, so they run in order without
  // leaking into each other.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Absent prints only the version line; empty decodes to empty lists, so all four headings are
    // printed.
    if (c.bytes) f.sync().sync.reply.SetPlatformData(*c.bytes);
    else f.sync().sync.reply.ClearPlatformData();
    auto r = run({"platform-data"});
    EXPECT_EQ(r.out, line() + c.want);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(HalcyraTest, GroupsAndSortedAcls) {
  pb::Groups g;
  auto& gr = g.Groups_.emplace_back();
  gr.SetId(1);
  gr.Ips = {"1.1.1.1", "a&b"};
  g.Svcs.emplace_back().ServerPorts = {80, 443};
  pb::FlowAcls acls;
  acls.FlowAcl_.emplace_back().SetId(7);
  acls.FlowAcl_.emplace_back().SetVlan(2);  // id absent: sorts as 0
  acls.FlowAcl_.emplace_back().SetId(3);
  acls.FlowAcl_.emplace_back().SetId(3);
  auto& rep = f.sync().sync.reply;
  rep.SetVersionGroups(4);
  rep.SetVersionAcls(5);
  rep.SetGroups(encode(g));
  rep.SetFlowAcls(encode(acls));

  // Two leaves are run against the same stored reply, each making its own call.
  auto r = run({"ip-groups"});
  EXPECT_EQ(r.out, line() +
                       "Groups version: 4\nGroups data:\n"
                       "\t1: {\"id\":1,\"ips\":[\"1.1.1.1\",\"a\\u0026b\"]}\n"
                       "Services data:\n\t1: {\"server_ports\":[80,443]}\n");
  r = run({"flow-acls"});
  EXPECT_EQ(r.out, line() +
                       "flow Acls version: 5\nflow Acls:\n"
                       "\t1: {\"vlan\":2}\n\t2: {\"id\":3}\n\t3: {\"id\":3}\n\t4: {\"id\":7}\n");
}

// A config message that is absent prints `<nil>`. One that is set prints in protobuf text form
// followed by a blank line, with the tab and the quotes escaped.
TEST_F(HalcyraTest, ConfigPrintsTextFormsAndNilForAbsentMessages) {
  auto r = run({"config"});
  EXPECT_EQ(r.out, line() + "config:\n<nil>\nrevision: \nself_update_url: \n\nAnalyzerconfig:\n<nil>\n");

  auto& rep = f.sync().sync.reply;
  // `Config_` is an optional message, so `emplace` makes it present before a field is set.
  rep.Config_.emplace().SetMaxCpus(2);
  rep.Config_->SetTapInterfaceRegex("eth\t\"0\"");
  rep.SetRevision("r9");
  rep.AnalyzerConfig_.emplace().SetRegionId(3);
  r = run({"config"});
  EXPECT_EQ(r.out, line() +
                       "config:\nmax_cpus: 2\ntap_interface_regex: \"eth\\t\\\"0\\\"\"\n\n"
                       "revision: r9\nself_update_url: \n\nAnalyzerconfig:\nregion_id: 3\n\n");
}

// One stored reply serves every leaf. `all` prints the three versions, then the sections in a
// fixed order, and still costs a single request.
TEST_F(HalcyraTest, ListLeavesAndAllSendOneRequest) {
  auto& rep = f.sync().sync.reply;
  rep.LocalSegments.emplace_back().SetId(1);
  rep.RemoteSegments.emplace_back().Mac = {"m"};
  rep.Containers.emplace_back().SetContainerId("c1");
  rep.VtapIps.emplace_back().SetVtapId(3);
  rep.PodIps.emplace_back().SetPodName("p");
  rep.SkipInterface_.emplace_back().SetMac(0x0a0b0c0d0e0full);
  rep.OmbrixServerInstances.emplace_back().SetNodeName("n");
  rep.TapTypes.emplace_back().SetVlan(1);
  rep.SetVersionPlatformData(1);

  // Each expected section is a string so that `all` can be assembled from the same pieces.
  const std::string segments = "local_segments:\n\t1: {\"id\":1}\nremote_segments:\n\t1: {\"mac\":[\"m\"]}\n";
  const std::string containers = "containers:\n\t1: {\"container_id\":\"c1\"}\n";
  const std::string vpc = "agent_ip:\n\t1: {\"vtap_id\":3}\npod_ip:\n\t1: {\"pod_name\":\"p\"}\n";
  const std::string skip = "SkipInterface:\n\t1: \"mac: 0a:0b:0c:0d:0e:0f\"\n";
  const std::string servers = "localServers:\n\t1: {\"node_name\":\"n\"}\n";
  const std::string taps = "taptypes:\n\t1: {\"vlan\":1}\n";
  const std::string config = "config:\n<nil>\nrevision: \nself_update_url: \n\nAnalyzerconfig:\n<nil>\n";
  struct Case {
    const char* leaf;
    std::string want;
  };
  const Case cases[] = {
      {"segments", segments},
      {"containers", containers},
      {"vpc-ip", vpc},
      {"skip-interface", skip},
      {"local-servers", servers},
      {"all", "PlatformData version: 1\nGroups version: 0\nflow Acls version: 0\n" + taps + segments + containers +
                  vpc + config + skip + servers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    // The count before each run shows that each leaf added exactly one request.
    size_t before = f.received().size();
    auto r = run({c.leaf});
    EXPECT_EQ(r.out, line() + c.want);
    EXPECT_EQ(f.received().size(), before + 1);
  }
}

// The fixture listens on the IPv6 loopback, and the test is skipped where there is none. `--ip
// ::1` is given bare and must be printed in brackets with the port.
TEST_F(HalcyraTest, IPv6TargetIsBracketed) {
  GrpcFixture v6("[::1]");
  // The skip comes after the fixture has tried to listen, so a host without IPv6 skips rather than
  // fails.
  if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback";
  auto r = RunCtl({"--ip", "::1", "--rpc-port", std::to_string(v6.port()), "halcyra.check", "orgIDs"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find(')') + 1), "request halcyra([::1]:" + std::to_string(v6.port()) + ")");
}

// Status errors print in the Go form "rpc error: code = Name desc = text" after the request line,
// with exit 1. `all` fails on the Sync error alone.
TEST_F(HalcyraTest, CallErrorsArePrintedAndFail) {
  f.sync().sync.status = grpc::Status(grpc::StatusCode::NOT_FOUND, "no agent");
  f.debug().rip_to_vip.status = grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "go away");
  auto r = run({"all"});
  EXPECT_EQ(r.out, line() + "rpc error: code = NotFound desc = no agent\n");
  EXPECT_EQ(r.status, 1);
  r = run({"rip-to-vip"});
  EXPECT_EQ(r.out, line() + "rpc error: code = PermissionDenied desc = go away\n");
  EXPECT_EQ(r.status, 1);

}

// A controller that takes the call and never answers: --timeout bounds it.
TEST(HalcyraDeadline, TimeoutBoundsUnaryCalls) {
  // The interceptor holds each call for up to 200 steps of 10 ms, about 2 s, stopping early once
  // the client cancels. The 200 ms `--timeout` therefore ends every call first.
  GrpcFixture f("127.0.0.1", [](grpc::ServerContext* ctx, const proto::Message& req, proto::Message& resp,
                                const pelorin::UnaryServerInfo&, const pelorin::UnaryHandler& h) {
    // Polling for cancellation lets the server thread return soon after the client gives up,
    // instead of sleeping the full 2 s.
    for (int i = 0; i < 200 && !ctx->IsCancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return h(ctx, req, resp);
  });
  ASSERT_TRUE(f.ok());
  // Three leaves reaching three different methods, to show the deadline is applied to each call
  // and not just to Sync.
  for (const char* leaf : {"config", "gpid-global-table", "universal-tag-name"}) {
    SCOPED_TRACE(leaf);
    auto r = RunCtl({"--ip", "127.0.0.1", "--rpc-port", std::to_string(f.port()), "--timeout", "200ms",
                     "halcyra.check", leaf});
    EXPECT_EQ(r.out, requestLine(f.port()) + "rpc error: code = DeadlineExceeded desc = Deadline Exceeded\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(HalcyraTest, GpidAndDebugLeaves) {
  auto& e = f.sync().gpid_sync.reply.Entries.emplace_back();
  e.SetProtocol(pb::ServiceProtocol::UDP_SERVICE);
  e.SetIpv4_1(0x0a000001);
  e.SetPort_1(53);
  e.SetRoleReal(pb::RoleType::ROLE_SERVER);
  auto& g = f.debug().gpid_global_data.reply.Entries.emplace_back();
  g.SetGpid_1(8);
  g.SetAgentId_0(2);
  g.SetIpv4_0(0xc0000201);
  auto& real = f.debug().real_global_data.reply.Entries.emplace_back();
  real.SetIpv4Real(0x7f000001);
  real.SetPidReal(99);
  auto& rv = f.debug().rip_to_vip.reply.Entries.emplace_back();
  rv.SetRIpv4(0x01020304);
  rv.SetVPort(443);
  f.debug().agent_cache.reply.SetContent(std::string("{\"a\":\n1}\n"));
  f.sync().org_ids.reply.OrgIds = {1, 5};
  auto& t = f.sync().universal_tag_name_maps.reply;
  t.SetVersion(3);
  auto& region = t.RegionMap.emplace_back();
  region.SetId(1);
  region.SetName("r<1>");

  // The middle of each gpid entry line, with the fields this test leaves at zero.
  const std::string zeros = "epc_id_0: 0, ipv4_0: 0.0.0.0, port_0: 0, pid_0: 0, epc_id_real: 0, ipv4_real: 0.0.0.0, ";
  struct Case {
    const char* leaf;
    const char* method;
    std::string want;
  };
  const Case cases[] = {
      {"gpid-agent-response", "GPIDSync",
       "gpid:\n\t1: \"{protocol: 2, epc_id_1: 0, ipv4_1: 10.0.0.1, port_1: 53, pid_1: 0, " + zeros +
           "port_real: 0, pid_real: 0, role_real: 2, netns_idx: 0}\"\n"},
      {"gpid-global-table", "DebugGPIDGlobalData",
       "GPIDGlobalData:\n\t1: \"{ protocol: 0, agent_id_1: 0, epc_id_1: 0, ipv4_1: 0.0.0.0, port_1: 0, pid_1: 0, "
       "gpid_1: 8 agent_id_0: 2, epc_id_0: 0, ipv4_0: 192.0.2.1, port_0: 0, pid_0: 0, gpid_0: 0, netns_idx: 0}\"\n"},
      {"realclient-to-realserver", "DebugRealGlobalData",
       "Entries:\n\t1: \"{epc_id_1: 0, ipv4_1: 0.0.0.0, port_1: 0, epc_id_0: 0, ipv4_0: 0.0.0.0, port_0: 0, "
       "epc_id_real: 0, ipv4_real: 127.0.0.1, port_real: 0, pid_real: 99, agent_id_real: 0}\"\n"},
      {"rip-to-vip", "DebugRIPToVIP",
       "Entries:\n\t1: \"{protocol: 0, epc_id: 0, r_ipv4: 1.2.3.4, r_port: 0,  v_ipv4: 0.0.0.0, v_port: 443, }\"\n"},
      {"agent-cache", "DebugAgentCache", "{\"a\":\n1}\n\n"},
      {"orgIDs", "GetOrgIDs", "org_ids:1 org_ids:5 \n"},
      {"universal-tag-name", "GetUniversalTagNameMaps",
       "{\n\t\"version\": 3,\n\t\"region_map\": [\n\t\t{\n\t\t\t\"id\": 1,\n\t\t\t\"name\": \"r\\u003c1\\u003e\"\n"
       "\t\t}\n\t]\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    size_t before = f.received().size();
    // Every leaf gets the same controller IP, MAC and team flags; the requests below show which of
    // them each method carries.
    auto r = run({c.leaf, "--cip", "1.2.3.4", "--cmac", "m", "--tid", "t"});
    EXPECT_EQ(r.out, requestLine(f.port(), "CtrlIP:1.2.3.4 CtrlMac:m GroupID: ClusterID: TeamID:t") + c.want);
    EXPECT_EQ(r.status, 0);
    auto got = f.received();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().method, c.method);
  }

  // What each request holds.
  auto got = f.received();
  pb::GPIDSyncRequest full;
  full.SetCtrlIp("1.2.3.4");
  full.SetCtrlMac("m");
  full.SetTeamId("t");
  pb::GPIDSyncRequest teamOnly;
  teamOnly.SetTeamId("t");
  pb::UniversalTagNameMapsRequest org;
  org.SetOrgId(1);
  EXPECT_EQ(got[0].request, encode(full));
  // The global-table request carries the team alone, without controller IP or MAC.
  EXPECT_EQ(got[1].request, encode(teamOnly));
  EXPECT_EQ(got[2].request, encode(full));
  pb::AgentCacheRequest cache;
  cache.SetCtrlIp("1.2.3.4");
  cache.SetCtrlMac("m");
  cache.SetTeamId("t");
  EXPECT_EQ(got[4].request, encode(cache));
  // GetOrgIDs sends a request with no fields, so it encodes to no bytes.
  EXPECT_EQ(got[5].request, "");
  // The tag-name request carries only the org id, 1 by default.
  EXPECT_EQ(got[6].request, encode(org));
}

// With no stored request, the fields print empty and the time of 0 prints as the epoch under
// TZ=UTC. The second run sets a time and a zone, and the expected text is that instant in the zone
// given, so the binary formats the time in local time.
TEST_F(HalcyraTest, GpidAgentRequestPrintsTheStoredRequest) {
  auto r = run({"gpid-agent-request"}, {.env = {"TZ=UTC"}});
  EXPECT_EQ(r.out, line() + "response(ctrl_ip:  ctrl_mac:  agent_id: 0 update_time: 1970-01-01 00:00:00)\nEntries:\n");

  auto& d = f.debug().gpid_vtap_data.reply;
  d.SetUpdateTime(1700000000);
  // `SyncRequest_` is optional; `emplace` makes it present so its fields appear.
  d.SyncRequest_.emplace().SetCtrlIp("10.0.0.2");
  d.SyncRequest_->SetVtapId(12);
  d.SyncRequest_->Entries.emplace_back().SetPid_0(4);
  r = run({"gpid-agent-request"}, {.env = {"TZ=Asia/Shanghai"}});
  EXPECT_EQ(r.out, line() +
                       "response(ctrl_ip: 10.0.0.2 ctrl_mac:  agent_id: 12 update_time: 2023-11-15 06:13:20)\n"
                       "Entries:\n\t1: \"{protocol: 0, epc_id_1: 0, ipv4_1: 0.0.0.0, port_1: 0, pid_1: 0, "
                       "epc_id_0: 0, ipv4_0: 0.0.0.0, port_0: 0, pid_0: 4, epc_id_real: 0, ipv4_real: 0.0.0.0, "
                       "port_real: 0, pid_real: 0, role_real: 0, netns_idx: 0}\"\n");
}

// Each test gets its own temporary folder as the binary's working folder, since the plugin file is
// written there under its bare name; TearDown removes the folder.
class PluginLeafTest : public HalcyraTest {
 protected:
  void SetUp() override {
    HalcyraTest::SetUp();
    // mkdtemp fills in the X's in place, which is why a writable string is handed to it.
    std::string tmpl = (fs::temp_directory_path() / "halcyra_plugin.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the plugin leaf with the temporary folder as working folder.
  RunResult plugin(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"plugin"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, {.cwd = dir.string()});
  }
  // nullopt leaves a field unset, which differs on the wire from an empty string.
  void chunk(std::optional<std::string> content, std::optional<std::string> md5) {
    auto& c = f.sync().plugin_chunks.emplace_back();
    if (content) c.SetContent(std::move(*content));
    if (md5) c.SetMd5(std::move(*md5));
  }
  // Names only, in directory order. Tests comparing more than one name sort them first.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
  }
  // The request line with the given plugin name, where the other fields are at their defaults.
  std::string pluginLine(std::string_view name) {
    return requestLine(f.port(), "CtrlIP: CtrlMac: GroupID: ClusterID: TeamID:",
                       "Type:pelorin PluginType:wasm PluginName:" + std::string(name) + " OrgID:1");
  }

  fs::path dir;
};

// Contents are joined in order, NUL byte included, and a chunk without content adds nothing. The
// md5 reported is the last one set ("a" then "c"), and the chunk without one does not clear it.
TEST_F(PluginLeafTest, ChunksAreJoinedAndTheLastMd5Reported) {
  chunk(std::string("\0as", 3), "a");
  chunk(std::string("m\n"), std::nullopt);
  chunk(std::nullopt, "c");
  auto r = plugin({"--pname", "x"});
  EXPECT_EQ(r.out, pluginLine("x") + "save plugin(wasm-x) success, md5=c\n");
  // The reported md5 is not that of the content: a warning, the file stays.
  EXPECT_NE(r.err.find("md5"), std::string::npos);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir / "wasm-x"), std::string("\0asm\n", 5));
  EXPECT_EQ(files(), std::vector<std::string>{"wasm-x"});
  // umask can only be read by setting it, so it is set to 0 and restored at once. A new file gets
  // 0666 less the mask.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(fs::status(dir / "wasm-x").permissions(), fs::perms(0666 & ~mask));

  auto got = f.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "Plugin");
  // Controller and team fields are sent present and empty, as in the Sync request.
  pb::PluginRequest want;
  want.SetCtrlIp("");
  want.SetCtrlMac("");
  want.SetPluginType(pb::PluginType::WASM);
  want.SetPluginName("x");
  want.SetTeamId("");
  EXPECT_EQ(got[0].request, encode(want));
}

// The md5 given is that of "abc", so no warning is printed. An empty `--pname` gives the file name
// "wasm-".
TEST_F(PluginLeafTest, MatchingOrEmptyMd5GivesNoWarning) {
  chunk(std::string("abc"), "900150983cd24fb0d6963f7d28e17f72");
  auto r = plugin();
  EXPECT_EQ(r.out, pluginLine("") + "save plugin(wasm-) success, md5=900150983cd24fb0d6963f7d28e17f72\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(dir / "wasm-"), "abc");

  // No chunks at all still writes an empty file and reports an empty md5 without a warning.
  f.sync().plugin_chunks.clear();
  r = plugin();
  EXPECT_EQ(r.out, pluginLine("") + "save plugin(wasm-) success, md5=\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(dir / "wasm-"), "");
}

// The stream sends one chunk and then ends with ABORTED. The printed `<nil>` precedes the error,
// the old file keeps "old", and no other name is left in the folder.
TEST_F(PluginLeafTest, BrokenStreamWritesNothingAndKeepsTheOldFile) {
  std::ofstream(dir / "wasm-x") << "old";
  chunk(std::string("part"), "m");
  f.sync().plugin_status = grpc::Status(grpc::StatusCode::ABORTED, "stopped");
  auto r = plugin({"--pname", "x"});
  EXPECT_EQ(r.out, pluginLine("x") + "<nil> rpc error: code = Aborted desc = stopped\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(dir / "wasm-x"), "old");
  EXPECT_EQ(files(), std::vector<std::string>{"wasm-x"});
}

// Both refusals come after the request line and before any call: an unsupported plugin type, and a
// name holding "/".
TEST_F(PluginLeafTest, RefusedTypesAndNames) {
  auto r = plugin({"--ptype", "so"});
  EXPECT_EQ(r.out, requestLine(f.port(), "CtrlIP: CtrlMac: GroupID: ClusterID: TeamID:",
                               "Type:pelorin PluginType:so PluginName: OrgID:1") +
                       "request pluginType(so) not supported, pluginType must be in [wasm]\n");
  EXPECT_EQ(r.status, 1);
  r = plugin({"--pname", "../x"});
  EXPECT_EQ(r.out, pluginLine("../x") + "save plugin(wasm-../x) fail the file name must not hold \"/\"\n");
  EXPECT_EQ(r.status, 1);
  // Checked after both runs: neither sent a request or made a file.
  EXPECT_TRUE(f.received().empty());
  EXPECT_TRUE(files().empty());
}

// "wasm-" is 5 bytes, so 250 more make the 255-byte name.
TEST_F(PluginLeafTest, LongestNamesAndKeptPermissions) {
  chunk(std::string("abc"), std::nullopt);
  // 255 bytes, the longest name a folder entry may have.
  const std::string pname(250, 'n');
  auto r = plugin({"--pname", pname});
  EXPECT_EQ(r.out, pluginLine(pname) + "save plugin(wasm-" + pname + ") success, md5=\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir / ("wasm-" + pname)), "abc");
  EXPECT_EQ(files(), std::vector<std::string>{"wasm-" + pname});
  fs::remove(dir / ("wasm-" + pname));

  // A file replaced keeps its bits, less setuid and setgid.
  for (auto [before, after] : {std::pair{0600, 0600}, std::pair{06750, 0750}, std::pair{01604, 01604}}) {
    std::ofstream(dir / "wasm-x") << "old";
    ASSERT_EQ(chmod((dir / "wasm-x").c_str(), before), 0);
    r = plugin({"--pname", "x"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir / "wasm-x"), "abc");
    EXPECT_EQ(fs::status(dir / "wasm-x").permissions(), fs::perms(after)) << std::oct << before;
    EXPECT_EQ(files(), std::vector<std::string>{"wasm-x"});
  }
}

// A folder where the file should go makes the open fail. The error names the bare file, and the
// folder is still the only entry.
TEST_F(PluginLeafTest, FailedWriteIsReportedAndLeavesNoTemporaryFile) {
  fs::create_directory(dir / "wasm-x");
  chunk(std::string("abc"), std::nullopt);
  auto r = plugin({"--pname", "x"});
  EXPECT_EQ(r.out, pluginLine("x") + "save plugin(wasm-x) fail open wasm-x: is a directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files(), std::vector<std::string>{"wasm-x"});
}

// The file a name reaches gets the bytes: through links, under other names,
// with its owner and bits, in a folder the user may not write to.
class PluginFileTest : public PluginLeafTest {
 protected:
  // The id handed files by chown; the setpriv arguments below spell the same number.
  static constexpr uid_t kNobody = 65534;

  // Handing files to another user needs root, so other users skip. mkdtemp makes the folder 0700,
  // and 0755 lets uid 65534 reach files inside it.
  void SetUp() override {
    PluginLeafTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  }
  // Sets the owner, then the mode, and gives the group the same number as the user.
  void put(const fs::path& p, std::string_view content, uid_t uid = 0, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary) << content;
    ASSERT_EQ(chown(p.c_str(), uid, uid), 0);
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
  }
  // lstat describes a link itself rather than what it reaches. A failure is recorded, and a zeroed
  // stat is returned.
  static struct stat info(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
  }
  // ombrix-ctl run by `wrapper` (its arguments, then the program).
  RunResult wrapped(std::vector<std::string> wrapper, std::vector<std::string> args, const fs::path& cwd) {
    std::vector<std::string> all(wrapper.begin() + 1, wrapper.end());
    all.insert(all.end(), {OMBRIX_CTL_PATH, "--ip", "127.0.0.1", "--rpc-port", std::to_string(f.port()),
                           "halcyra.check", "plugin"});
    all.insert(all.end(), args.begin(), args.end());
    return RunBinary(wrapper[0], all, {.cwd = cwd.string()});
  }
  // Under a file-size limit of 1000 bytes, with the signal a write past it
  // sends left at its default (which ends the process).
  RunResult limited(std::vector<std::string> args) { return wrapped({"/usr/bin/prlimit", "--fsize=1000"}, args, dir); }
  // The md5 is empty because these chunks carry none.
  static std::string successLine(const std::string& name) { return "save plugin(" + name + ") success, md5=\n"; }
};

// Three links reach other/real: relative, through another link, and absolute. Each is followed,
// and the file is written in place, keeping its inode, owner 65534 and mode 0640, while the link
// stays a link.
TEST_F(PluginFileTest, LinksAreFollowedToTheFileTheyReach) {
  chunk(std::string("abc"), std::nullopt);
  fs::create_directory(dir / "other");
  put(dir / "other" / "real", "old bytes", kNobody, 0640);
  fs::create_symlink("other/real", dir / "wasm-x");
  fs::create_symlink("wasm-x", dir / "wasm-chain");
  fs::create_symlink((dir / "other" / "real").string(), dir / "wasm-abs");
  fs::create_symlink("other/new", dir / "wasm-dangling");
  fs::create_symlink("wasm-loop", dir / "wasm-loop");
  struct Case {
    std::string pname, content;
  };
  // Each case stores new content, so the file shows which run wrote it last.
  for (const Case& c : {Case{"x", "abc"}, Case{"chain", "chained"}, Case{"abs", "absolute"}}) {
    f.sync().plugin_chunks.clear();
    chunk(c.content, std::nullopt);
    // The inode is read before each run, so any replacement by a new file shows as a change.
    const ino_t ino = info(dir / "other" / "real").st_ino;
    auto r = plugin({"--pname", c.pname});
    EXPECT_EQ(r.out, pluginLine(c.pname) + successLine("wasm-" + c.pname));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / ("wasm-" + c.pname))) << c.pname;
    EXPECT_EQ(readFile(dir / "other" / "real"), c.content) << c.pname;
    struct stat st = info(dir / "other" / "real");
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Written in place: the same inode, nothing left beside it.
    EXPECT_EQ(st.st_ino, ino);
    // Only "real" sits in `other`: no temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "other"), {}), 1);
  }

  // A dangling link: the file it names is made.
  auto r = plugin({"--pname", "dangling"});
  EXPECT_EQ(r.out, pluginLine("dangling") + successLine("wasm-dangling"));
  EXPECT_TRUE(fs::is_symlink(dir / "wasm-dangling"));
  EXPECT_EQ(readFile(dir / "other" / "new"), "absolute");
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info(dir / "other" / "new").st_mode & 07777, 0666 & ~mask);

  // A link to itself fails the open with the system's message for too many levels of links.
  r = plugin({"--pname", "loop"});
  EXPECT_EQ(r.out, pluginLine("loop") + "save plugin(wasm-loop) fail open wasm-loop: too many levels of symbolic links\n");
  EXPECT_EQ(r.status, 1);
}

// The new content is shorter than the old, so the file must be truncated. Both names show "abc" on
// the same inode with two links, and the foreign owner and mode stay.
TEST_F(PluginFileTest, HardLinksAndOwnersAreKept) {
  chunk(std::string("abc"), std::nullopt);
  put(dir / "wasm-x", "old bytes, longer than the new", kNobody, 0640);
  fs::create_hard_link(dir / "wasm-x", dir / "other-name");
  const ino_t ino = info(dir / "wasm-x").st_ino;
  auto r = plugin({"--pname", "x"});
  EXPECT_EQ(r.out, pluginLine("x") + successLine("wasm-x"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir / "wasm-x"), "abc");
  EXPECT_EQ(readFile(dir / "other-name"), "abc");
  struct stat st = info(dir / "wasm-x");
  EXPECT_EQ(st.st_ino, ino);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A file of another user alone under its name: owner and bits kept.
  put(dir / "wasm-y", "old", kNobody, 0640);
  r = plugin({"--pname", "y"});
  EXPECT_EQ(r.out, pluginLine("y") + successLine("wasm-y"));
  st = info(dir / "wasm-y");
  EXPECT_EQ(readFile(dir / "wasm-y"), "abc");
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Skipped without setpriv. The folder `ro` is root's 0755, so uid 65534 cannot create in it but
// may write its own 0644 file there. The file is written in place without any new entry.
TEST_F(PluginFileTest, WritableFileInAFolderTheUserMayNotWriteTo) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  chunk(std::string("abc"), std::nullopt);
  fs::create_directory(dir / "ro");
  ASSERT_EQ(chmod((dir / "ro").c_str(), 0755), 0);
  put(dir / "ro" / "wasm-x", "old bytes", kNobody, 0644);
  const ino_t ino = info(dir / "ro" / "wasm-x").st_ino;
  // Sets the real and effective ids to 65534 and drops the supplementary groups, so only the ids
  // given decide access.
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  auto r = wrapped(asNobody, {"--pname", "x"}, dir / "ro");
  EXPECT_EQ(r.out, pluginLine("x") + successLine("wasm-x")) << r.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir / "ro" / "wasm-x"), "abc");
  EXPECT_EQ(info(dir / "ro" / "wasm-x").st_ino, ino);

  // Nor may a new file be made there.
  r = wrapped(asNobody, {"--pname", "new"}, dir / "ro");
  // Creating a name in `ro` needs write access to the folder, so the open fails.
  EXPECT_EQ(r.out, pluginLine("new") + "save plugin(wasm-new) fail open wasm-new: permission denied\n");
  EXPECT_EQ(r.status, 1);

  // A file of another user that this one may write, in a folder it may
  // write to: the file is written, its owner stays.
  fs::create_directory(dir / "rw");
  ASSERT_EQ(chown((dir / "rw").c_str(), kNobody, kNobody), 0);
  put(dir / "rw" / "wasm-x", "old bytes", 0, 0666);
  r = wrapped(asNobody, {"--pname", "x"}, dir / "rw");
  EXPECT_EQ(r.out, pluginLine("x") + successLine("wasm-x")) << r.err;
  EXPECT_EQ(readFile(dir / "rw" / "wasm-x"), "abc");
  struct stat st = info(dir / "rw" / "wasm-x");
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "rw"), {}), 1);
}

// A write that stops part-way: the old bytes stay, the failure is reported.
TEST_F(PluginFileTest, WriteStoppedByTheFileSizeLimit) {
  const std::string big(4096, 'n');
  chunk(big, std::nullopt);
  const std::string failed = "save plugin(wasm-x) fail write wasm-x: file too large\n";
  struct Case {
    std::string what;
    std::function<void()> make;
    fs::path file;  // what holds the old bytes
  };
  // `file` is a second name holding the old bytes, checked beside `wasm-x` itself.
  const Case cases[] = {
      {"plain file", [&] { put(dir / "wasm-x", "old"); }, dir / "wasm-x"},
      {"foreign owner", [&] { put(dir / "wasm-x", "old", kNobody, 0640); }, dir / "wasm-x"},
      {"link",
       [&] {
         fs::create_directory(dir / "other");
         put(dir / "other" / "real", "old");
         fs::create_symlink("other/real", dir / "wasm-x");
       },
       dir / "other" / "real"},
      {"hard link",
       [&] {
         put(dir / "wasm-x", "old");
         fs::create_hard_link(dir / "wasm-x", dir / "other-name");
       },
       dir / "other-name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is emptied before each case, so `before` lists only what that case made.
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    c.make();
    auto before = files();
    std::sort(before.begin(), before.end());
    auto r = limited({"--pname", "x"});
    EXPECT_EQ(r.out, pluginLine("x") + failed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(c.file), "old");
    EXPECT_EQ(readFile(dir / "wasm-x"), "old");
    auto after = files();
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    // Only the link case makes `other`.
    if (fs::exists(dir / "other")) {
      EXPECT_EQ(std::distance(fs::directory_iterator(dir / "other"), {}), 1);
    }
  }

  // A new file: none is left.
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  // With no file beforehand, a failed write leaves no file of any name.
  auto r = limited({"--pname", "x"});
  EXPECT_EQ(r.out, pluginLine("x") + failed);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(files().empty());
}

// The file's own permission decides, and what it is stays: its ACL and
// extended attributes, a read-only mode, a mount over its name.
TEST_F(PluginFileTest, TheFileItselfIsWritten) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  chunk(std::string("abc"), std::nullopt);
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

  // uid 65534 may write through the ACL, the owning group may not.
  put(dir / "wasm-x", "old", 0, 0640);
  // The mask entry rw is what the group bits of the mode show, which gives 0660.
  auto acl = RunBinary("/usr/bin/setfacl", {"-m", "u:65534:rw,g::r,m::rw", (dir / "wasm-x").string()});
  ASSERT_EQ(acl.status, 0) << acl.err;
  ASSERT_EQ(setxattr((dir / "wasm-x").c_str(), "user.origin", "kept", 4, 0), 0) << std::strerror(errno);
  // `-c` omits the comment header, `-p` keeps absolute paths and `-n` prints numeric ids, so the
  // text compares equal across runs.
  auto getfacl = [&] { return RunBinary("/usr/bin/getfacl", {"-cpn", (dir / "wasm-x").string()}).out; };
  const std::string aclBefore = getfacl();
  ASSERT_NE(aclBefore.find("user:65534:rw-"), std::string::npos) << aclBefore;
  const ino_t ino = info(dir / "wasm-x").st_ino;
  // `/usr/bin/env` with no arguments just runs the program, as root. The wrapper's size tells the
  // two runs apart.
  for (const auto& who : {std::vector<std::string>{"/usr/bin/env"}, asNobody}) {
    f.sync().plugin_chunks.clear();
    chunk(who.size() == 1 ? "by root" : "by 65534", std::nullopt);
    auto r = wrapped(who, {"--pname", "x"}, dir);
    EXPECT_EQ(r.out, pluginLine("x") + successLine("wasm-x")) << who[0] << r.err;
    EXPECT_EQ(readFile(dir / "wasm-x"), who.size() == 1 ? "by root" : "by 65534");
    struct stat st = info(dir / "wasm-x");
    EXPECT_EQ(st.st_ino, ino);
    EXPECT_EQ(st.st_mode & 07777, 0660u);  // the group bits show the mask
    EXPECT_EQ(getfacl(), aclBefore);
    // The zeroed buffer leaves a terminator after the 4 bytes read.
    char attr[16] = {};
    EXPECT_EQ(getxattr((dir / "wasm-x").c_str(), "user.origin", attr, sizeof attr), 4);
    EXPECT_STREQ(attr, "kept");
    EXPECT_EQ(files(), std::vector<std::string>{"wasm-x"});
  }

  // A read-only file of the user's own, in the user's own folder.
  fs::create_directory(dir / "own");
  ASSERT_EQ(chown((dir / "own").c_str(), kNobody, kNobody), 0);
  put(dir / "own" / "wasm-x", "old", kNobody, 0444);
  auto r = wrapped(asNobody, {"--pname", "x"}, dir / "own");
  EXPECT_EQ(r.out, pluginLine("x") + "save plugin(wasm-x) fail open wasm-x: permission denied\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(dir / "own" / "wasm-x"), "old");
  EXPECT_EQ(info(dir / "own" / "wasm-x").st_mode & 07777, 0444u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "own"), {}), 1);

  // A file mounted over the name, in a mount namespace of the run's own.
  if (RunBinary("/usr/bin/unshare", {"-m", "/bin/true"}).status != 0) GTEST_SKIP() << "no mount namespaces";
  fs::remove_all(dir / "own");
  put(dir / "wasm-x", "under the mount");
  put(dir / "mounted", "old");
  // Inside a private mount namespace, `$0` is the mounted file and `"$@"` the ombrix-ctl command.
  // The bind mount lasts only for this run and is not seen outside it.
  r = wrapped({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
               "mount --bind \"$0\" wasm-x && exec \"$@\"", (dir / "mounted").string()},
              {"--pname", "x"}, dir);
  EXPECT_EQ(r.out, pluginLine("x") + successLine("wasm-x")) << r.err;
  // The write lands in the file mounted over the name. The file underneath keeps its bytes; "by
  // 65534" is left over from the chunk of the earlier loop.
  EXPECT_EQ(readFile(dir / "mounted"), "by 65534");
  EXPECT_EQ(readFile(dir / "wasm-x"), "under the mount");
  auto names = files();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mounted", "wasm-x"}));
}

// Where no unnamed file can be linked (no /proc here), a new file is made
// as a hidden temporary that is gone on success and on failure alike.
TEST_F(PluginFileTest, NewFileWithoutUnnamedFiles) {
  // Skipped without mount namespaces. Unmounting /proc inside a private namespace takes it away
  // for this run only.
  if (RunBinary("/usr/bin/unshare", {"-m", "/bin/true"}).status != 0) GTEST_SKIP() << "no mount namespaces";
  chunk(std::string(2000, 'n'), std::nullopt);
  auto noProc = [&](std::vector<std::string> limit) {
    std::vector<std::string> wrapper = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                        "umount -l /proc && exec \"$@\"", "sh"};
    wrapper.insert(wrapper.end(), limit.begin(), limit.end());
    return wrapped(wrapper, {"--pname", "x"}, dir);
  };
  // `/usr/bin/env` adds no limit, so the first run is the plain case.
  auto r = noProc({"/usr/bin/env"});
  EXPECT_EQ(r.out, pluginLine("x") + successLine("wasm-x")) << r.err;
  EXPECT_EQ(readFile(dir / "wasm-x"), std::string(2000, 'n'));
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info(dir / "wasm-x").st_mode & 07777, 0666 & ~mask);
  EXPECT_EQ(files(), std::vector<std::string>{"wasm-x"});

  fs::remove(dir / "wasm-x");
  // The 2000 bytes are past the 1000-byte limit, so this run fails and must leave nothing behind.
  r = noProc({"/usr/bin/prlimit", "--fsize=1000"});
  EXPECT_EQ(r.out, pluginLine("x") + "save plugin(wasm-x) fail write wasm-x: file too large\n") << r.err;
  EXPECT_TRUE(files().empty());
}

// ombrix-ctl fetching a plugin of 64 MB, sent SIGINT, SIGTERM or SIGHUP
// while the bytes land: the file is then new and whole, nothing is left
// beside it, and the run ends of the signal afterwards.
class PluginSignalTest : public PluginLeafTest {
 protected:
  // Started in `dir` with its output thrown away.
  pid_t start(const std::string& pname) {
    // The argument vector is built before fork, so the child only calls open, dup2, chdir, execv
    // and _exit. It exits 127 if chdir or exec fails.
    std::vector<std::string> store = {OMBRIX_CTL_PATH, "--ip", "127.0.0.1", "--rpc-port", std::to_string(f.port()),
                                      "halcyra.check", "plugin", "--pname", pname};
    // The pointers point into `store`, which outlives the fork because the child starts with a
    // copy of this memory.
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(dir.c_str()) != 0) _exit(127);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  // Whether `pid` has a regular file under `dir` open with more than `from`
  // and fewer than `to` bytes: the write has begun and not ended.
  bool writing(pid_t pid, off_t from, off_t to) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const std::string prefix = dir.string() + "/";
    std::error_code ec;
    // The error_code form ends the walk quietly if the process exits mid-scan, instead of
    // throwing.
    for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
      char target[PATH_MAX];
      // readlink does not terminate the text, so `n` serves as its length.
      ssize_t n = readlink(it->path().c_str(), target, sizeof target - 1);
      if (n <= 0 || std::string_view(target, n).substr(0, prefix.size()) != prefix) continue;
      struct stat st {};
      if (stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > from && st.st_size < to) {
        return true;
      }
    }
    return false;
  }
  // Waits at most 60 s for `pid` to end; its wait status.
  static int reap(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 60000; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "still running after 60 s";
    return status;
  }
};

TEST_F(PluginSignalTest, SignalWhileTheBytesLand) {
  // 64 << 20 is 64 MiB. Each byte is computed from its index, so a misplaced or repeated chunk
  // would change the file.
  std::string image(64 << 20, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 2654435761u >> 24);
  // Cut into 16 chunks of 4 MiB each.
  for (size_t off = 0; off < image.size(); off += 4 << 20) chunk(image.substr(off, 4 << 20), std::nullopt);
  struct Case {
    std::string what;
    bool old;
    int sig;
  };
  for (const Case& c : {Case{"new file, SIGINT", false, SIGINT}, Case{"old file, SIGINT", true, SIGINT},
                        Case{"old file, SIGTERM", true, SIGTERM}, Case{"old file, SIGHUP", true, SIGHUP}}) {
    SCOPED_TRACE(c.what);
    bool caught = false;
    // A run whose write is over before it is seen is tried again.
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      // The folder is emptied before each attempt, and the old-file cases recreate "old".
      for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
      if (c.old) std::ofstream(dir / "wasm-x") << "old";
      const off_t from = c.old ? 3 : 0;
      const pid_t pid = start("x");
      ASSERT_GT(pid, 0);
      int status = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          FAIL() << "no write seen in 60 s";
        }
        // The first time a write is seen in progress, the signal is sent and the process is
        // reaped.
        if (writing(pid, from, static_cast<off_t>(image.size()))) {
          caught = true;
          kill(pid, c.sig);
          status = reap(pid);
          break;
        }
        // The process ended before any write was seen, so this attempt does not count.
        if (waitpid(pid, &status, WNOHANG) == pid) break;
      }
      if (!caught) continue;
      // The process must die of that same signal. The file must be whole and new, matching the
      // image exactly, and no other name may be left beside it.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << std::hex << status;
      EXPECT_EQ(files(), std::vector<std::string>{"wasm-x"});
      const std::string got = readFile(dir / "wasm-x");
      EXPECT_EQ(got.size(), image.size());
      EXPECT_TRUE(got == image) << "the file holds other bytes";
    }
    EXPECT_TRUE(caught) << "no run was seen writing";
  }
}

// Replies no stub of ours would send, from python3-grpcio.
class RawPeerTest : public ::testing::Test {
 protected:
  // `--timeout` of 5 s bounds each call to the peer.
  RunResult run(const fixtures::RawGrpcPeer& peer, std::vector<std::string> args, const RunOptions& o = {}) {
    std::vector<std::string> all = {"--ip", "127.0.0.1", "--rpc-port", std::to_string(peer.port()), "--timeout",
                                    "5s", "halcyra.check"};
    all.insert(all.end(), args.begin(), args.end());
    return RunCtl(all, o);
  }
};

// The peer answers AnalyzerSync with fixed bytes. The tap type carries a value the schema does not
// name, and it prints as its number, 77.
TEST_F(RawPeerTest, UnknownValues) {
  fixtures::RawGrpcPeer peer(R"({
    "/pelorin.Synchronizer/AnalyzerSync": {"reply_hex": "0863820102104d"}
  })");
  ASSERT_TRUE(peer.ok()) << peer.Error();
  // Enumeration values the schema does not name are kept and printed.
  auto r = run(peer, {"tap-types", "--type", "analyzer"});
  EXPECT_EQ(r.out, requestLine(peer.port(), "CtrlIP: CtrlMac: GroupID: ClusterID: TeamID:",
                               "Type:analyzer PluginType:wasm PluginName: OrgID:1") +
                       "taptypes:\n\t1: {\"packet_type\":77}\n");
  EXPECT_EQ(r.status, 0);
  // Unanswered methods.
  r = run(peer, {"orgIDs"});
  // The peer has no answer for GetOrgIDs, so its own Unimplemented status text is printed and the
  // run exits 1.
  EXPECT_EQ(r.out, requestLine(peer.port()) + "rpc error: code = Unimplemented desc = Method not found!\n");
  EXPECT_EQ(r.status, 1);
}

// Faults of the road itself (nothing listening, deadlines, oversized and cut
// replies) are in fault_grpc_test.cpp.

}  // namespace
}  // namespace ombrix::fixture
