// proto_bench: decode and encode of a ~50 MB platform-data message (500,000
// interface records) with our generated code and with libprotobuf's, in one
// run. Times are the best of several rounds; peak memory of one decode is
// measured in a fresh process per library.
//   proto_bench [records]       timings and memory, as a table
//   proto_bench mem ours|lib F  decode file F once, print the peak growth in KiB
//   proto_bench dump F          write the message to file F
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/proto/ours/platform.pb.h"
#include "platform.pb.h"

extern char** environ;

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
    f.Id = static_cast<uint32_t>(i);
    f.DeviceType = static_cast<uint32_t>(rnd() % 16);
    f.DeviceId = static_cast<uint32_t>(rnd() % 100000);
    f.IfType = 3;
    f.EpcId = static_cast<uint32_t>(rnd() % 4000);
    f.LaunchServer = "10.50." + std::to_string(rnd() % 256) + "." + std::to_string(rnd() % 256);
    for (int k = 0; k < 2; ++k) {
      auto& r = f.IpResources.emplace_back();
      std::snprintf(ip, sizeof ip, "172.%u.%u.%u", unsigned(rnd() % 256), unsigned(rnd() % 256), unsigned(rnd() % 256));
      r.Ip = ip;
      r.Masklen = 24;
      r.SubnetId = static_cast<uint32_t>(rnd() % 50000);
    }
    f.RegionId = static_cast<uint32_t>(rnd() % 20);
    f.Mac = rnd() & 0xffffffffffffull;
    f.PodNodeId = static_cast<uint32_t>(rnd() % 10000);
    f.AzId = static_cast<uint32_t>(rnd() % 60);
    f.IsVipInterface = (rnd() & 1) != 0;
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

// Peak resident size of this process's memory (not ru_maxrss, which a
// spawned process inherits from its parent).
long maxRssKiB() {
  std::ifstream st("/proc/self/status");
  std::string line;
  while (std::getline(st, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

int memMode(const std::string& which, const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const long before = maxRssKiB();
  size_t n = 0;
  auto t0 = std::chrono::steady_clock::now();
  double ms = 0;
  if (which == "ours") {
    auto* d = new ours::PlatformData;
    if (!d->Unmarshal(bytes)) return 1;
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    n = d->Interfaces.size();
  } else {
    auto* d = new benchplat::PlatformData;
    if (!d->ParseFromString(bytes)) return 1;
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    n = static_cast<size_t>(d->interfaces_size());
  }
  // The record is left to the process exit, as a command does.
  std::printf("%ld %.1f %zu\n", maxRssKiB() - before, ms, n);
  return 0;
}

struct Fresh {
  long kib = -1;
  double ms = 0;
};

Fresh spawnMem(const char* self, const char* which, const std::string& path) {
  std::string a0 = self, a1 = "mem", a2 = which, a3 = path;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, environ) != 0) return {};
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  char buf[128] = {};
  ssize_t got = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int st;
  waitpid(pid, &st, 0);
  Fresh f;
  if (got > 0) std::sscanf(buf, "%ld %lf", &f.kib, &f.ms);
  return f;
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
  const double decOurs = bestMs(rounds, [&] {
    ours::PlatformData d;
    if (!d.Unmarshal(bytes)) std::abort();
    sink = sink + d.Interfaces.size();
  });
  const double decLib = bestMs(rounds, [&] {
    benchplat::PlatformData d;
    if (!d.ParseFromString(bytes)) std::abort();
    sink = sink + static_cast<size_t>(d.interfaces_size());
  });
  const double encOurs = bestMs(rounds, [&] { sink = sink + data.Marshal()->size(); });
  const double encLib = bestMs(rounds, [&] { sink = sink + lib.SerializeAsString().size(); });

  char path[] = "/tmp/proto-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 1;
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 1;
  close(fd);
  Fresh memOurs, memLib;
  for (int r = 0; r < 3; ++r) {  // best of three fresh processes each
    Fresh o = spawnMem(argv[0], "ours", path), l = spawnMem(argv[0], "lib", path);
    if (r == 0 || o.ms < memOurs.ms) memOurs = o;
    if (r == 0 || l.ms < memLib.ms) memLib = l;
  }
  unlink(path);

  std::printf("records %d, message %.1f MB, best of %d rounds\n", n, bytes.size() / 1e6, rounds);
  std::printf("%-22s %12s %12s %8s\n", "", "ours", "libprotobuf", "ratio");
  std::printf("%-22s %9.1f ms %9.1f ms %8.2f\n", "decode, fresh process", memOurs.ms, memLib.ms, memOurs.ms / memLib.ms);
  std::printf("%-22s %9.1f ms %9.1f ms %8.2f\n", "decode, repeated", decOurs, decLib, decOurs / decLib);
  std::printf("%-22s %9.1f ms %9.1f ms %8.2f\n", "encode, repeated", encOurs, encLib, encOurs / encLib);
  std::printf("%-22s %8ld KiB %8ld KiB %8.2f\n", "peak memory of decode", memOurs.kib, memLib.kib,
              double(memOurs.kib) / double(memLib.kib));
  return 0;
}
