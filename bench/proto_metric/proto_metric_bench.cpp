// proto_metric_bench: decode and encode of 1,000,000 "metric.proto"
// documents (seven in ten with a flow meter, the rest with an application
// meter) with our generated code and libprotobuf's, in one run, as a server
// does: one document decoded into again and again (ours reset with
// ResetAll, libprotobuf's parse clears its record), and documents encoded
// one after another. Times are the best of several rounds; the time and
// peak memory of one decode pass are measured in a fresh process per
// library (its whole peak: the input, the code, one record).
//   proto_metric_bench [documents [decode]]  timings and memory, as a table
//                                      (decode: the repeated decode only)
//   proto_metric_bench mem ours|lib F  one decode pass over the documents of
//                                      file F (length-prefixed), prints
//                                      "peak-KiB ms"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/proto/fresh_decode.h"
#include "metric.pb.h"  // libprotobuf's
#include "server/libs/flow-metrics/pb/metric.h"

namespace {

namespace ours = ombrix::flow_metrics::pb;

struct Rng {
  uint64_t x = 88172645463325252ull;
  uint64_t operator()() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

ours::Document makeDocument(Rng& rnd, uint32_t i) {
  ours::Document d;
  d.Timestamp = 1765800000u + i / 1000;
  d.Flags = static_cast<uint32_t>(rnd() % 4);
  ours::MiniTag& tag = d.Tag.ensure();
  tag.Code = rnd() | 1;
  ours::MiniField& f = tag.Field.ensure();
  const bool v6 = rnd() % 10 == 0;
  f.IsIpv6 = v6;
  f.Ip.resize(v6 ? 16 : 4);
  f.Ip1.resize(v6 ? 16 : 4);
  for (char& c : f.Ip) c = static_cast<char>(rnd());
  for (char& c : f.Ip1) c = static_cast<char>(rnd());
  f.GlobalThreadId = static_cast<uint32_t>(rnd() % 16);
  f.L3EpcId = rnd() % 8 == 0 ? -2 : static_cast<int32_t>(rnd() % 4000);
  f.L3EpcId1 = static_cast<int32_t>(rnd() % 4000);
  f.Mac = rnd() & 0xffffffffffffull;
  f.Mac1 = rnd() & 0xffffffffffffull;
  f.Direction = 1 + static_cast<uint32_t>(rnd() % 2);
  f.TapSide = static_cast<uint32_t>(rnd() % 3);
  f.Protocol = rnd() % 3 ? 6 : 17;
  f.AclGid = static_cast<uint32_t>(rnd() % 2000);
  f.ServerPort = static_cast<uint32_t>(rnd() % 65536);
  f.VtapId = static_cast<uint32_t>(rnd() % 5000);
  f.TapPort = rnd();
  f.TapType = 3;
  f.Gpid = static_cast<uint32_t>(rnd() % 1000000);
  f.Gpid1 = static_cast<uint32_t>(rnd() % 1000000);
  f.PodId = static_cast<uint32_t>(rnd() % 100000);
  ours::Meter& m = d.Meter_.ensure();
  if (rnd() % 10 < 7) {
    m.MeterId = 1;
    ours::FlowMeter& fl = m.Flow.ensure();
    ours::Traffic& t = fl.Traffic_.ensure();
    t.PacketTx = rnd() % 100000, t.PacketRx = rnd() % 100000, t.ByteTx = rnd() % 100000000, t.ByteRx = rnd() % 100000000;
    t.L3ByteTx = t.ByteTx / 2, t.L3ByteRx = t.ByteRx / 2, t.L4ByteTx = t.ByteTx / 3, t.L4ByteRx = t.ByteRx / 3;
    t.NewFlow = rnd() % 3, t.ClosedFlow = rnd() % 3, t.Syn = static_cast<uint32_t>(rnd() % 4);
    t.DirectionScore = static_cast<uint32_t>(rnd() % 256);
    ours::Latency& l = fl.Latency_.ensure();
    l.RttMax = static_cast<uint32_t>(rnd() % 1000000), l.RttSum = rnd() % 10000000, l.RttCount = static_cast<uint32_t>(rnd() % 100);
    l.SrtMax = static_cast<uint32_t>(rnd() % 100000), l.SrtSum = rnd() % 1000000, l.SrtCount = static_cast<uint32_t>(rnd() % 100);
    l.CitMax = static_cast<uint32_t>(rnd() % 1000), l.CitSum = rnd() % 10000, l.CitCount = static_cast<uint32_t>(rnd() % 10);
    ours::Performance& p = fl.Performance_.ensure();
    p.RetransTx = rnd() % 10, p.RetransRx = rnd() % 10;
    ours::Anomaly& a = fl.Anomaly_.ensure();
    a.ClientRstFlow = rnd() % 2, a.TcpTimeout = rnd() % 2;
    fl.FlowLoad_.ensure().Load = rnd() % 1000;
  } else {
    m.MeterId = 3;
    f.L7Protocol = 20 + static_cast<uint32_t>(rnd() % 40);
    f.AppService = "svc-" + std::to_string(rnd() % 300);
    f.Endpoint = "/api/v1/orders/" + std::to_string(rnd() % 1000);
    ours::AppMeter& app = m.App.ensure();
    ours::AppTraffic& t = app.Traffic_.ensure();
    t.Request = static_cast<uint32_t>(rnd() % 1000), t.Response = t.Request, t.DirectionScore = static_cast<uint32_t>(rnd() % 256);
    ours::AppLatency& l = app.Latency_.ensure();
    l.RrtMax = static_cast<uint32_t>(rnd() % 1000000), l.RrtSum = rnd() % 100000000, l.RrtCount = t.Response;
    ours::AppAnomaly& an = app.Anomaly_.ensure();
    an.ServerError = static_cast<uint32_t>(rnd() % 3);
  }
  return d;
}

struct Corpus {
  std::string bytes;            // the documents, one after another
  std::vector<uint32_t> start;  // where each begins; start.back() is the end
  std::string_view at(size_t i) const { return std::string_view(bytes).substr(start[i], start[i + 1] - start[i]); }
  size_t size() const { return start.size() - 1; }
};

// Length-prefixed form of the corpus, for the fresh process.
std::string framed(const Corpus& c) {
  std::string out;
  for (size_t i = 0; i < c.size(); ++i) {
    uint32_t n = static_cast<uint32_t>(c.at(i).size());
    out.append(reinterpret_cast<const char*>(&n), 4);
    out.append(c.at(i));
  }
  return out;
}

Corpus unframed(const std::string& f) {
  Corpus c;
  c.start.push_back(0);
  for (size_t i = 0; i + 4 <= f.size();) {
    uint32_t n;
    std::memcpy(&n, f.data() + i, 4);
    c.bytes.append(f, i + 4, n);
    c.start.push_back(static_cast<uint32_t>(c.bytes.size()));
    i += 4 + n;
  }
  return c;
}

template <class F>
double bestMs(int rounds, F&& f) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

volatile size_t sink = 0;

void decodeOurs(const Corpus& c, ours::Document& d) {
  for (size_t i = 0; i < c.size(); ++i) {
    ours::ResetAll(d);
    if (!d.Unmarshal(c.at(i))) std::abort();
    sink = sink + d.Timestamp;
  }
}

void decodeLib(const Corpus& c, metric::Document& d) {
  for (size_t i = 0; i < c.size(); ++i) {
    if (!d.ParseFromArray(c.at(i).data(), static_cast<int>(c.at(i).size()))) std::abort();
    sink = sink + d.timestamp();
  }
}

// The child prints the whole peak resident size of the process, not its
// growth: one decoded tree is far smaller than the input both hold.
template <class Decode>
int child(const std::string& path, Decode&& decode) {
  const Corpus c = unframed(ombrix::bench::ReadFile(path));
  const auto t0 = std::chrono::steady_clock::now();
  decode(c);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%ld %.1f\n", ombrix::bench::MaxRssKiB(), ms);
  return 0;
}

int memMode(const std::string& which, const std::string& path) {
  // libprotobuf registers its schema in both children (the binary links
  // it); decoding needs no registration of ours.
  if (which == "ours") {
    return child(path, [](const Corpus& c) {
      ours::Document d;
      decodeOurs(c, d);
    });
  }
  return child(path, [](const Corpus& c) {
    metric::Document d;
    decodeLib(c, d);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "mem") == 0) return memMode(argv[2], argv[3]);
  ours::InitMetric();
  const bool decodeOnly = argc > 2 && std::strcmp(argv[2], "decode") == 0;  // for a profiler
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  Rng rnd;
  Corpus c;
  c.start.push_back(0);
  // Records to encode: a thousand of each library, taken in turn.
  std::vector<ours::Document> oursDocs;
  std::vector<metric::Document> libDocs;
  for (int i = 0; i < n; ++i) {
    ours::Document d = makeDocument(rnd, static_cast<uint32_t>(i));
    c.bytes += *d.Marshal();
    c.start.push_back(static_cast<uint32_t>(c.bytes.size()));
    if (i < 1000) {
      oursDocs.push_back(std::move(d));
      libDocs.emplace_back();
      if (!libDocs.back().ParseFromString(std::string(c.at(static_cast<size_t>(i))))) return 1;
      if (libDocs.back().SerializeAsString() != c.at(static_cast<size_t>(i))) std::fprintf(stderr, "warning: encodings differ\n");
    }
  }
  const size_t k = oursDocs.size();

  const int rounds = 5;
  ours::Document od;
  metric::Document ld;
  const double decOurs = bestMs(rounds, [&] { decodeOurs(c, od); });
  const double decLib = bestMs(rounds, [&] { decodeLib(c, ld); });
  if (decodeOnly) {
    std::printf("decode: ours %.1f ms, libprotobuf %.1f ms\n", decOurs, decLib);
    return 0;
  }
  const double encOurs = bestMs(rounds, [&] {
    for (int i = 0; i < n; ++i) sink = sink + oursDocs[static_cast<size_t>(i) % k].Marshal()->size();
  });
  const double encLib = bestMs(rounds, [&] {
    for (int i = 0; i < n; ++i) sink = sink + libDocs[static_cast<size_t>(i) % k].SerializeAsString().size();
  });
  std::vector<uint8_t> buf(4096);
  const double bufOurs = bestMs(rounds, [&] {
    for (int i = 0; i < n; ++i) sink = sink + *oursDocs[static_cast<size_t>(i) % k].MarshalTo(buf);
  });
  const double bufLib = bestMs(rounds, [&] {
    for (int i = 0; i < n; ++i) {
      const auto& d = libDocs[static_cast<size_t>(i) % k];
      const int size = static_cast<int>(d.ByteSizeLong());
      d.SerializeToArray(buf.data(), size);
      sink = sink + static_cast<size_t>(size);
    }
  });

  const std::string path = ombrix::bench::TempFile(framed(c));
  if (path.empty()) return 1;
  const auto memOurs = ombrix::bench::BestFresh(3, argv[0], "ours", path);
  const auto memLib = ombrix::bench::BestFresh(3, argv[0], "lib", path);
  unlink(path.c_str());

  std::printf("documents %d, %.1f MB encoded, best of %d rounds\n", n, c.bytes.size() / 1e6, rounds);
  std::printf("%-30s %12s %12s %8s\n", "", "ours", "libprotobuf", "ratio");
  std::printf("%-30s %9.1f ms %9.1f ms %8.2f\n", "decode, one record again", decOurs, decLib, decOurs / decLib);
  std::printf("%-30s %9.1f ms %9.1f ms %8.2f\n", "encode, a new string each", encOurs, encLib, encOurs / encLib);
  std::printf("%-30s %9.1f ms %9.1f ms %8.2f\n", "encode, into one buffer", bufOurs, bufLib, bufOurs / bufLib);
  std::printf("%-30s %9.1f ms %9.1f ms %8.2f\n", "decode, fresh process", memOurs.ms, memLib.ms, memOurs.ms / memLib.ms);
  std::printf("%-30s %8ld KiB %8ld KiB %8.2f\n", "peak memory of that process", memOurs.kib, memLib.kib,
              double(memOurs.kib) / double(memLib.kib));
  return 0;
}
