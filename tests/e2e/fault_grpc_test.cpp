// Faults of the gRPC road: `halcyra.check` leaves against nothing and
// against python3-grpcio answering what our own stubs never would. Each
// prints the request line, then one line naming the fault, on standard
// output; exits 1 within its --timeout; the plugin leaf leaves no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/controller/fake_controller.h"
#include "tests/fixtures/controller/run_binary.h"
#include "tests/fixtures/grpc/raw_peer.h"

namespace ombrix::fixture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixtures::RawGrpcPeer;

std::string requestLine(int port, std::string_view type = "pelorin", std::string_view name = "") {
  return "request halcyra(127.0.0.1:" + std::to_string(port) +
         "), params({CtrlIP: CtrlMac: GroupID: ClusterID: TeamID: RpcIP:127.0.0.1 RpcPort:" + std::to_string(port) +
         " Type:" + std::string(type) + " PluginType:wasm PluginName:" + std::string(name) + " OrgID:1})\n";
}

TEST(GRPCFaults, EachEndsInOneLineAndStatusOne) {
  // One peer for the faults that leave it running, one that ends mid-stream.
  RawGrpcPeer peer(R"({
    "/pelorin.Synchronizer/Sync": {"platform_data_total": 209715201},
    "/pelorin.Synchronizer/AnalyzerSync": {"reply_hex": "620503"},
    "/pelorin.Synchronizer/GPIDSync": {"hang": true},
    "/pelorin.Synchronizer/Plugin": {"chunks_hex": ["12026162"], "then": "hang"}
  })");
  RawGrpcPeer badChunk(R"({"/pelorin.Synchronizer/Plugin": {"chunks_hex": ["12026162", "120561"]}})");
  RawGrpcPeer cut(R"({"/pelorin.Synchronizer/Plugin": {"chunks_hex": ["12026162"], "then": "exit"}})");
  for (auto* p : {&peer, &badChunk, &cut}) ASSERT_TRUE(p->ok()) << p->Error();
  int freed;
  {
    FakeController gone;
    freed = gone.Port();
  }
  std::string tmpl = (fs::temp_directory_path() / "fault_grpc.XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;

  struct Case {
    const char* fault;
    int port;
    std::vector<std::string> leaf;
    std::string timeout;
    std::string line;  // after the request line: starts so
    std::string holds = "";
  };
  const std::vector<Case> cases = {
      {"nothing listening", freed, {"orgIDs"}, "2s", "rpc error: code = Unavailable desc = "},
      {"never answers", peer.port(), {"gpid-agent-response"}, "300ms",
       "rpc error: code = DeadlineExceeded desc = Deadline Exceeded\n"},
      // Building 200 MiB takes the peer seconds on a busy machine.
      {"a reply past 200 MiB", peer.port(), {"platform-data"}, "50s", "rpc error: code = ResourceExhausted desc = ",
       "209715201"},
      {"a reply that does not decode", peer.port(), {"platform-data", "--type", "analyzer"}, "5s",
       "unexpected EOF\n"},
      // The stream must open and its chunk arrive well within the limit
      // (tens of milliseconds on an idle machine); then the peer goes quiet.
      {"a stream that stops half-way", peer.port(), {"plugin", "--pname", "p"}, "3s",
       "<nil> rpc error: code = DeadlineExceeded desc = Deadline Exceeded\n"},
      {"a chunk that does not decode", badChunk.port(), {"plugin", "--pname", "p"}, "5s", "<nil> unexpected EOF\n"},
      {"a stream cut mid-way", cut.port(), {"plugin", "--pname", "p"}, "5s", "<nil> rpc error: code = Unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<std::string> args = {"--ip", "127.0.0.1", "--rpc-port", std::to_string(c.port), "--timeout",
                                     c.timeout, "halcyra.check"};
    args.insert(args.end(), c.leaf.begin(), c.leaf.end());
    const bool analyzer = std::find(c.leaf.begin(), c.leaf.end(), "analyzer") != c.leaf.end();
    const std::string head = requestLine(c.port, analyzer ? "analyzer" : "pelorin", c.leaf[0] == "plugin" ? "p" : "");
    const auto start = std::chrono::steady_clock::now();
    RunResult r = RunCtl(args, {.cwd = dir.string(), .limit = 60s});
    // Ends by its own limit; the margin is for starting on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, (c.timeout == "50s" ? 50s : 5s) + 10s);
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(r.out.starts_with(head)) << r.out;
    const std::string rest = r.out.substr(head.size());
    EXPECT_TRUE(rest.starts_with(c.line)) << rest;
    EXPECT_NE(rest.find(c.holds), std::string::npos) << rest;
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << rest;
    EXPECT_TRUE(fs::is_empty(dir)) << "a file is left behind";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ombrix::fixture
