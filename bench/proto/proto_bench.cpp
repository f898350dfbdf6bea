// proto_bench: decode and encode of a ~50 MB platform-data message (500,000
// interface records) with our generated code and with libprotobuf's, in one
// run. Times are the best of several rounds; peak memory of one decode is
// measured in a fresh process per library.
//   proto_bench [records]       timings and memory, as a table
//   proto_bench mem ours|lib F  decode file F once, print the peak growth in KiB
//   proto_bench dump F          write the message to file F
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/proto/fresh_decode.h"
#include "bench/proto/ours/platform.pb.h"
#include "platform.pb.h"

namespace {

namespace ours = ombrix::benchplat;

ours::PlatformData makeData(int n) {
  ours::PlatformData d;
  d.Interfaces.resize(static_cast<size_t>(n));
  uint64_t x = 88172645463325252ull;
  auto rnd = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  char ip[32];
  for (int i = 0; i < n; ++i) {
    auto& f = d.Interfaces[static_cast<size_t>(i)];
    f.SetId(static_cast<uint32_t>(i));
    f.SetDeviceType(static_cast<uint32_t>(rnd() % 16));
    f.SetDeviceId(static_cast<uint32_t>(rnd() % 100000));
    f.SetIfType(3);
    f.SetEpcId(static_cast<uint32_t>(rnd() % 4000));
    f.SetLaunchServer("10.50." + std::to_string(rnd() % 256) + "." + std::to_string(rnd() % 256));
    for (int k = 0; k < 2; ++k) {
      auto& r = f.IpResources.emplace_back();
      std::snprintf(ip, sizeof ip, "172.%u.%u.%u", unsigned(rnd() % 256), unsigned(rnd() % 256), unsigned(rnd() % 256));
      r.SetIp(ip);
      r.SetMasklen(24);
      r.SetSubnetId(static_cast<uint32_t>(rnd() % 50000));
    }
    f.SetRegionId(static_cast<uint32_t>(rnd() % 20));
    f.SetMac(rnd() & 0xffffffffffffull);
    f.SetPodNodeId(static_cast<uint32_t>(rnd() % 10000));
    f.SetAzId(static_cast<uint32_t>(rnd() % 60));
    f.SetIsVipInterface((rnd() & 1) != 0);
  }
  return d;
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

int memMode(const std::string& which, const std::string& path) {
  // The record is left to the process exit, as a command does.
  if (which == "ours")
    return ombrix::bench::ChildDecode(path, [](const std::string& b) { return (new ours::PlatformData)->Unmarshal(b).has_value(); });
  return ombrix::bench::ChildDecode(path, [](const std::string& b) { return (new benchplat::PlatformData)->ParseFromString(b); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "mem") == 0) return memMode(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "dump") == 0) {  // writes the message to a file
    std::ofstream(argv[2], std::ios::binary) << *makeData(500000).Marshal();
    return 0;
  }
  const int n = argc > 1 ? std::atoi(argv[1]) : 500000;
  const ours::PlatformData data = makeData(n);
  const std::string bytes = *data.Marshal();
  benchplat::PlatformData lib;
  if (!lib.ParseFromString(bytes)) return 1;
  if (lib.SerializeAsString() != bytes) std::fprintf(stderr, "warning: encodings differ\n");

  const int rounds = 5;
  volatile size_t sink = 0;
  // Repeated decode: one record, cleared and decoded again, as a server's
  // decoder does (libprotobuf's parse clears the record itself).
  ours::PlatformData again;
  const double decOurs = bestMs(rounds, [&] {
    again.Clear();
    if (!again.Unmarshal(bytes)) std::abort();
    sink = sink + again.Interfaces.size();
  });
  benchplat::PlatformData libAgain;
  const double decLib = bestMs(rounds, [&] {
    if (!libAgain.ParseFromString(bytes)) std::abort();
    sink = sink + static_cast<size_t>(libAgain.interfaces_size());
  });
  const double encOurs = bestMs(rounds, [&] { sink = sink + data.Marshal()->size(); });
  const double encLib = bestMs(rounds, [&] { sink = sink + lib.SerializeAsString().size(); });

  const std::string path = ombrix::bench::TempFile(bytes);
  if (path.empty()) return 1;
  const auto memOurs = ombrix::bench::BestFresh(3, argv[0], "ours", path);
  const auto memLib = ombrix::bench::BestFresh(3, argv[0], "lib", path);
  unlink(path.c_str());

  std::printf("records %d, message %.1f MB, best of %d rounds\n", n, bytes.size() / 1e6, rounds);
  std::printf("%-22s %12s %12s %8s\n", "", "ours", "libprotobuf", "ratio");
  std::printf("%-22s %9.1f ms %9.1f ms %8.2f\n", "decode, fresh process", memOurs.ms, memLib.ms, memOurs.ms / memLib.ms);
  std::printf("%-22s %9.1f ms %9.1f ms %8.2f\n", "decode, repeated", decOurs, decLib, decOurs / decLib);
  std::printf("%-22s %9.1f ms %9.1f ms %8.2f\n", "encode, repeated", encOurs, encLib, encOurs / encLib);
  std::printf("%-22s %8ld KiB %8ld KiB %8.2f\n", "peak memory of decode", memOurs.kib, memLib.kib,
              double(memOurs.kib) / double(memLib.kib));
  return 0;
}
