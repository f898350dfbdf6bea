// Reads 1,000,000 rows of (DateTime, UInt64, String of 200 bytes) from a
// clickhouse-server on loopback and prints them as TSV: ours against
// clickhouse-client --compression 0 --format TSV, each as a child process
// writing to /dev/null, with wall time and peak memory.
//
//   bench_clickhouse [rows] [runs]          the comparison
//   bench_clickhouse serve [rows]           fills a server, prints its port and
//                                           password, and keeps it until stdin ends
//   bench_clickhouse tsv PORT PASSWORD SQL  our side (run by the comparison)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/libs/ckclient/client.h"
#include "server/common/timezone.h"
#include "bench/child_run.h"
#include "tests/fixtures/clickhouse/clickhouse_server.h"

using namespace ombrix;

namespace {

// Runs one query over a loopback connection and writes every block as TSV to stdout. Rows collect
// in one string that is flushed whenever it grows past 1 MiB (1 << 20 bytes), so memory is about
// one block plus one MiB whatever the row count. If the query fails, the buffered rows are still
// written, then the error text goes to stderr and the result is 1.
int tsv(uint16_t port, const std::string& password, const std::string& sql) {
  ckclient::Options o;
  o.host = "127.0.0.1";
  o.port = port;
  o.password = password;
  auto c = ckclient::Connection::Open(o);
  std::string out;
  // With CK_BENCH_NO_PRINT set to any value, the row loop never runs. The run then covers fetching
  // and decoding blocks with no text formatting, and stdout stays empty.
  const bool print = !std::getenv("CK_BENCH_NO_PRINT");
  auto r = c->Query(sql, [&](const ckclient::Block& b) -> ckclient::Result<void> {
    for (size_t row = 0; print && row < b.rows; ++row) {
      for (size_t i = 0; i < b.columns.size(); ++i) {
        if (i) out += '\t';
        // Columns are formatted with the connection's server zone, so time values print in the
        // server's zone rather than the client's.
        ckclient::AppendTSV(out, b.columns[i], row, c->ServerZone());
      }
      out += '\n';
      // Checked once per row, not per column, so one buffer can pass 1 MiB by up to a row before
      // it is written out.
      if (out.size() > (1 << 20)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
    return {};
  });
  // Writes what is left, even after a failed query, before the error is reported.
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().text.c_str());
    return 1;
  }
  return 0;
}

using bench::Run;
using bench::child;

}  // namespace

int main(int argc, char** argv) {
  // Child mode needs exactly the three arguments after "tsv". The port is parsed with stoi and
  // narrowed to uint16_t.
  if (argc == 5 && std::string(argv[1]) == "tsv") return tsv(uint16_t(std::stoi(argv[2])), argv[3], argv[4]);
  const bool serve = argc > 1 && std::string(argv[1]) == "serve";
  // Dropping "serve" leaves rows and runs at the same argv positions in both modes.
  if (serve) --argc, ++argv;
  const long rows = argc > 1 ? std::stol(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
  auto s = fixture::ClickHouseServer::Start();
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }
  auto& srv = **s;
  // Each row's string is its number followed by 'x' padding to 200 bytes. For example, number 42
  // gives "42" and 198 x's. Each statement may take up to 120 seconds.
  for (std::string q : {std::string("CREATE TABLE t (time DateTime, n UInt64, s String) ENGINE = MergeTree ORDER BY n"),
                        "INSERT INTO t SELECT toDateTime(1585292760 + number), number, "
                        "concat(toString(number), substring('" + std::string(200, 'x') + "', 1, 200 - length(toString(number)))) "
                        "FROM system.numbers LIMIT " + std::to_string(rows)}) {
    if (auto r = srv.Query(q, std::chrono::seconds(120)); !r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
  }
  const std::string sql = "SELECT time, n, s FROM t";
  const std::string port = std::to_string(srv.TcpPort());
  // Prints "port password" on one line and flushes it so a reader sees it at once. It then blocks
  // until stdin ends, and the server stays up that long.
  if (serve) {
    std::printf("%s %s\n", port.c_str(), srv.Password().c_str());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
  }
  std::vector<std::string> ours = {"/proc/self/exe", "tsv", port, srv.Password(), sql};
  char self[4096] = {};
  // readlink does not add a terminator, so the string is built from the returned length. This
  // replaces the placeholder first element with the real executable path.
  ours[0] = std::string(self, readlink("/proc/self/exe", self, sizeof self - 1));
  std::vector<std::string> peer = {"clickhouse-client", "--host", "127.0.0.1", "--port", port, "--password",
                                   srv.Password(), "--compression", "0", "--format", "TSV", "--query", sql};
  // Runs alternate, so both sides see the same load; medians and best.
  std::vector<double> times[2];
  long rss[2] = {0, 0};
  // Each iteration runs ours, then clickhouse-client, one after the other. A nonzero status from
  // either stops the whole comparison.
  for (int i = 0; i < runs; ++i) {
    Run a = child(ours), b = child(peer);
    if (a.status != 0 || b.status != 0) {
      std::fprintf(stderr, "a run failed (%d, %d)\n", a.status, b.status);
      return 1;
    }
    times[0].push_back(a.seconds);
    times[1].push_back(b.seconds);
    rss[0] = std::max(rss[0], a.maxRssKb);
    rss[1] = std::max(rss[1], b.maxRssKb);
  }
  double median[2], best[2];
  for (int k = 0; k < 2; ++k) {
    std::sort(times[k].begin(), times[k].end());
    // Middle element of the sorted times. For 5 runs that is index 2; for an even count it is the
    // upper of the two middle values.
    median[k] = times[k][times[k].size() / 2];
    best[k] = times[k].front();
  }
  // A speed ratio above 1 means ours was faster. The memory ratio is ours over theirs, so below 1
  // means ours peaked lower.
  std::printf("rows %ld, %d runs (median, best)\nours:              %.3f s, %.3f s, peak %ld KiB\n"
              "clickhouse-client: %.3f s, %.3f s, peak %ld KiB\n"
              "speed ratio (theirs / ours) median %.2fx, best %.2fx, memory ratio %.2f\n",
              rows, runs, median[0], best[0], rss[0], median[1], best[1], rss[1], median[1] / median[0],
              best[1] / best[0], double(rss[0]) / double(rss[1]));
  std::fflush(stdout);
  std::printf("%s%s", bench::counts("ours", ours).c_str(), bench::counts("clickhouse-client", peer).c_str());
  return 0;
}
