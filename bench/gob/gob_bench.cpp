// Encodes and decodes N DebugMessage values, each as a request is made (a
// fresh encoder: definition plus value) and read (a fresh decoder).
// Prints "encode <ns per value> decode <ns per value> bytes <total>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/libs/debug/debug.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  ombrix::debug::DebugMessage m;
  m.Module = 38;
  m.Operate = 2;
  m.Args = "1-receive-to-decode-l7";
  size_t bytes = 0;
  std::string last;
  auto t0 = Clock::now();
  for (long i = 0; i < n; i++) {
    m.Operate = uint16_t(i & 7);
    std::string s = ombrix::debug::EncodeRequest(m);
    bytes += s.size();
    if (i == 0) last = s;
  }
  auto t1 = Clock::now();
  uint64_t sum = 0;
  for (long i = 0; i < n; i++) {
    auto d = ombrix::debug::DecodeMessage(last);
    if (!d) return 1;
    sum += d->Module + d->Args.size();
  }
  auto t2 = Clock::now();
  auto ns = [&](auto a, auto b) { return double(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) / double(n); };
  std::printf("encode %.1f decode %.1f bytes %zu check %llu\n", ns(t0, t1), ns(t1, t2), bytes,
              (unsigned long long)sum);
  return 0;
}
