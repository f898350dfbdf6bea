// decode-trace of large trace trees from a clickhouse-server on loopback:
// ours (the command's own decodeTrace, printing to standard output) against
// clickhouse-client fetching the same column as TSV, each a child process
// writing to /dev/null, runs alternating; median wall time and peak memory.
//
//   bench_decode_trace [runs]       10 rows of ~1.1 MB trees, then one row of ~30 MB
//   bench_decode_trace serve        fills a server, prints its port and password,
//                                   and keeps it until stdin ends
//   bench_decode_trace ours PORT PASSWORD TRACE_ID   our side (run by the comparison)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/command/output.h"
#include "server/ingester/common/ck_connection.h"
#include "server/ingester/ingesterctl/cmd/decode_trace.h"
#include "server/libs/ckdb/block.h"
#include "server/libs/tracetree/tracetree.h"
#include "bench/child_run.h"
#include "tests/fixtures/clickhouse/clickhouse_server.h"

using namespace ombrix;

namespace {

// Runs decodeTrace on trace_tree for one trace id and hands each piece of text to command::Out.
// FlushOut then writes what is buffered before the status is returned. On error the message goes
// to stderr and the result is 1.
int ours(uint16_t port, const std::string& password, const std::string& id) {
  auto r = ingesterctl::decodeTrace("127.0.0.1", "default", password, "trace_tree", port, id, 1,
                                    [](std::string_view t) { command::Out(t); });
  command::FlushOut();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}

// A tree of `nodes` nodes with `infos` parent span infos each.
tracetree::TraceTree tree(uint32_t time, uint64_t index, std::string id, int nodes, int infos) {
  tracetree::TraceTree t;
  t.Time = time;
  t.SearchIndex = index;
  t.TraceId = std::move(id);
  t.TreeNodes.resize(size_t(nodes));
  for (int i = 0; i < nodes; ++i) {
    tracetree::TreeNode& n = t.TreeNodes[size_t(i)];
    // Node 0 gets -1 and every other node points at the one before, so the tree is a single chain
    // as deep as it is large.
    n.ParentNodeIndex = i - 1;
    n.NodeInfo.AutoServiceType = 1;
    n.NodeInfo.AutoServiceID = uint32_t(1000 + i);
    // Names repeat every 97 nodes; the backend names below repeat every 31.
    n.NodeInfo.AppService = fmt::format("service-{}", i % 97);
    n.NodeInfo.IsIPv4 = true;
    // Addresses and ids grow with i, so every node's fields differ.
    n.NodeInfo.IP4 = 0x0A000000u + uint32_t(i);
    n.Topic = "orders";
    n.ResponseDurationSum = uint64_t(i) * 17;
    n.ResponseTotal = uint32_t(i % 50);
    n.UniqParentSpanInfos.resize(size_t(infos));
    for (int k = 0; k < infos; ++k) {
      tracetree::SpanInfo& s = n.UniqParentSpanInfos[size_t(k)];
      s.AutoServiceType0 = 1;
      s.AutoServiceType1 = 2;
      s.AutoServiceID0 = uint32_t(i + k);
      s.AutoServiceID1 = uint32_t(i * 3 + k);
      s.AppService0 = fmt::format("frontend-{}", k);
      s.AppService1 = fmt::format("backend-{}", i % 31);
      s.IsIPv4 = true;
      s.IP40 = 0xC0A80000u + uint32_t(k);
      s.IP41 = 0x0A000000u + uint32_t(i);
    }
  }
  return t;
}

using bench::Run;
using bench::child;

}  // namespace

int main(int argc, char** argv) {
  // Child mode needs exactly the three arguments after "ours".
  if (argc == 5 && std::string(argv[1]) == "ours") return ours(uint16_t(std::stoi(argv[2])), argv[3], argv[4]);
  const bool serve = argc > 1 && std::string(argv[1]) == "serve";
  // In serve mode argv[1] is "serve", not a count, so runs stays at the default of 5.
  const int runs = !serve && argc > 1 ? std::stoi(argv[1]) : 5;
  auto s = fixture::ClickHouseServer::Start();
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }
  auto& srv = **s;
  // This connection is used only to create and fill the table. The timed sides open their own
  // connections.
  auto c = ingester::common::NewCKConnection("127.0.0.1:" + std::to_string(srv.TcpPort()), "default", srv.Password());
  if (!c) {
    std::fprintf(stderr, "%s\n", c.error().c_str());
    return 1;
  }
  // The database has to exist before the table. The Memory engine keeps rows in the server's
  // memory only.
  for (const char* sql : {"CREATE DATABASE flow_log",
                          "CREATE TABLE flow_log.trace_tree (time DateTime, search_index UInt64, trace_id String, "
                          "encoded_span_list String) ENGINE = Memory"}) {
    if (auto r = (*c)->Query(sql); !r) {
      std::fprintf(stderr, "%s\n", r.error().text.c_str());
      return 1;
    }
  }
  // "ten": 10 trees of 4,000 nodes with 6 span infos each; "one": a single
  // tree of 65,535 nodes (the most a tree holds) with 12 span infos each.
  size_t bytes[2] = {0, 0};
  // Part 0 writes ten trees with trace id "ten" and part 1 one tree with id "one". Each part goes
  // out as a single batch through its own block.
  for (int part = 0; part < 2; ++part) {
    auto batch = (*c)->PrepareBatch("INSERT INTO flow_log.trace_tree (time, search_index, trace_id, encoded_span_list)");
    if (!batch) {
      std::fprintf(stderr, "%s\n", batch.error().text.c_str());
      return 1;
    }
    ckdb::Block block(**batch);
    for (int i = 0; i < (part == 0 ? 10 : 1); ++i) {
      // Part 0's trees differ only in time and search index. Part 1 is a single tree of 65,535
      // nodes.
      auto t = part == 0 ? tree(1585292760 + uint32_t(i), uint64_t(i), "ten", 4000, 6)
                         : tree(1585292760, 99, "one", 65535, 12);
      t.WriteBlock(block);
      // Holds the size of the last tree written in the part. It is used below as the per-row size
      // in the report.
      bytes[part] = t.Encoded().size();
      // A failed WriteAll exits with 1 and no message.
      if (!block.WriteAll()) return 1;
    }
    if (!block.Send()) {
      std::fprintf(stderr, "insert failed\n");
      return 1;
    }
  }
  const std::string port = std::to_string(srv.TcpPort());
  if (serve) {
    std::printf("%s %s\n", port.c_str(), srv.Password().c_str());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
  }
  char self[4096] = {};
  // readlink does not add a terminator, so the path is built from the returned length.
  const std::string exe(self, size_t(readlink("/proc/self/exe", self, sizeof self - 1)));
  for (int part = 0; part < 2; ++part) {
    const std::string id = part == 0 ? "ten" : "one";
    std::vector<std::string> mine = {exe, "ours", port, srv.Password(), id};
    // The trace id is one of two fixed literals, so it goes into the SQL quoted as is. The limit
    // of 10 covers the ten rows of part 0.
    std::vector<std::string> peer = {"clickhouse-client", "--host", "127.0.0.1", "--port", port, "--password",
                                     srv.Password(), "--format", "TSV", "--query",
                                     "SELECT encoded_span_list FROM flow_log.trace_tree WHERE trace_id='" + id + "' limit 10"};
    std::vector<double> times[2];
    long rss[2] = {0, 0};
    for (int i = 0; i < runs; ++i) {
      // Each run starts ours, then clickhouse-client, one after the other, against the same rows.
      // A nonzero status from either stops everything.
      Run a = child(mine), b = child(peer);
      if (a.status != 0 || b.status != 0) {
        std::fprintf(stderr, "a run failed (%d, %d)\n", a.status, b.status);
        return 1;
      }
      times[0].push_back(a.seconds);
      times[1].push_back(b.seconds);
      rss[0] = std::max(rss[0], a.maxRssKb);
      rss[1] = std::max(rss[1], b.maxRssKb);
    }
    double median[2];
    for (int k = 0; k < 2; ++k) {
      std::sort(times[k].begin(), times[k].end());
      // Middle element after sorting; for 5 runs, index 2.
      median[k] = times[k][times[k].size() / 2];
    }
    // The time ratio is ours over theirs, so below 1 means ours was faster. The last figure
    // converts peak KiB to bytes and subtracts one row's encoded size. For example, a 40,000 KiB
    // peak with a 30,000,000-byte row gives (40,960,000 - 30,000,000) / 1e6 = 10.96 MB beyond the
    // row.
    std::printf("%s: %d row(s) of %zu encoded bytes, %d runs (median)\n"
                "  ours:              %.3f s, peak %ld KiB\n"
                "  clickhouse-client: %.3f s, peak %ld KiB\n"
                "  time ours / theirs %.2fx; peak ours - row %.1f MB\n",
                id.c_str(), part == 0 ? 10 : 1, bytes[part], runs, median[0], rss[0], median[1], rss[1],
                median[0] / median[1], (double(rss[0]) * 1024 - double(bytes[part])) / 1e6);
    std::printf("  %s  %s", bench::counts("ours", mine).c_str(), bench::counts("clickhouse-client", peer).c_str());
    std::fflush(stdout);
  }
  return 0;
}
