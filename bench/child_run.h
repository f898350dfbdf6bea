// One run of a child program with standard output to /dev/null: its wall
// time, peak resident memory and wait status; and what bench/counts says of
// it (instructions, page faults). The benchmarks that pair a program of ours
// with a peer's command line share it.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace ombrix::bench {

struct Run {
  double seconds;
  long maxRssKb;
  int status;
};

inline Run child(std::vector<std::string> args) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {s, ru.ru_maxrss, status};
}

// The line bench/counts prints for `args` run once, under `name`; an error
// line when it failed (what it said went to standard error).
inline std::string counts(const std::string& name, const std::vector<std::string>& args) {
  auto quote = [](const std::string& a) {
    std::string q = "'";
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string cmd = quote(OMBRIX_SOURCE_DIR "/bench/counts") + " " + quote(name);
  for (auto& a : args) cmd += " " + quote(a);
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) == 0) return out;
  }
  return name + ": bench/counts failed\n";
}

}  // namespace ombrix::bench
