// One decode in a fresh process, for the first-decode time and the peak
// memory of a decoder: the benchmark runs itself again as
//   PROGRAM mem WHICH FILE
// and the child decodes FILE once with the decoder named WHICH and prints
// "KiB ms" (peak resident growth, decode time). Shared by the decoder
// benchmarks.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

namespace ombrix::bench {

// Peak resident size of this process (not ru_maxrss, which a spawned
// process inherits from its parent).
inline long MaxRssKiB() {
  std::ifstream st("/proc/self/status");
  std::string line;
  while (std::getline(st, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The child's side: `decode(bytes)` decodes once into a record it leaves
// alive (as a command does until it exits) and returns false on failure.
template <class Decode>
int ChildDecode(const std::string& path, Decode&& decode) {
  const std::string bytes = ReadFile(path);
  const long before = MaxRssKiB();
  const auto t0 = std::chrono::steady_clock::now();
  if (!decode(bytes)) return 1;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%ld %.1f\n", MaxRssKiB() - before, ms);
  return 0;
}

struct Fresh {
  long kib = -1;
  double ms = 0;
};

inline Fresh SpawnDecode(const char* self, const char* which, const std::string& path) {
  std::string a0 = self, a1 = "mem", a2 = which, a3 = path;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  pid_t pid;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return {};
  }
  char buf[128] = {};
  const ssize_t got = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int st;
  waitpid(pid, &st, 0);
  Fresh f;
  if (got > 0) std::sscanf(buf, "%ld %lf", &f.kib, &f.ms);
  return f;
}

// Best (fastest) of `rounds` fresh processes.
inline Fresh BestFresh(int rounds, const char* self, const char* which, const std::string& path) {
  Fresh best;
  for (int r = 0; r < rounds; ++r) {
    Fresh f = SpawnDecode(self, which, path);
    if (r == 0 || (f.kib >= 0 && f.ms < best.ms)) best = f;
  }
  return best;
}

// Writes `bytes` to a new temporary file; returns its path ("" on failure).
inline std::string TempFile(const std::string& bytes) {
  char path[] = "/tmp/proto-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok ? path : "";
}

}  // namespace ombrix::bench
