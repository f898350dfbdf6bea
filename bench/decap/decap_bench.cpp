// Decapsulation cost per frame for each tunnel kind, against restoring the
// frame alone (the Copy baseline every case pays, since two kinds rewrite
// the frame in place). "allocs" counts operator new calls per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/alloc_count/alloc_count.h"
#include "server/libs/datatype/decapsulate.h"


namespace {

using namespace ombrix::datatype;

// Turns hex text into bytes, two digits per byte with the high nibble first. Any character outside
// 0-9 and lowercase a-f is skipped, including spaces and uppercase letters. For example, "0a 1"
// gives the single byte 0x0a; the lone trailing '1' is dropped.
std::vector<uint8_t> unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) hi = v;
    else out.push_back(uint8_t(hi << 4 | v)), hi = -1;
  }
  return out;
}

const std::string ETH = "001122334455 66778899aabb 0800 ";
const std::string ETH6 = "001122334455 66778899aabb 86dd ";
const std::string IP4 = "4500 0000 0000 0000 40PP 0000 0a000001 0a000002 ";
const std::string IP6 = "60000000 0000 PP40 20010db80000000000000000 0a000001 20010db80000000000000000 0a000002 ";
const std::string INNER = "aaaaaaaaaaaa bbbbbbbbbbbb 0800 4500 0000 0000 0000 4006 0000 c0a80001 c0a80002 ";

// Replaces the first "PP" with proto's two digits. This has to happen before unhex, which would
// skip the P's and leave that header one byte short.
std::string with(std::string h, const char* proto) { return h.replace(h.find("PP"), 2, proto); }

// One frame per tunnel kind. ipv6 selects Decapsulate6 instead of Decapsulate.
struct Kind {
  const char* name;
  std::string hex;
  bool ipv6;
};

const Kind kinds[] = {
    {"vxlan", ETH + with(IP4, "11") + "04d2 12b5 0000 0000 08000000 00006400 " + INNER, false},
    {"vxlan6", ETH6 + with(IP6, "11") + "04d2 12b5 0000 0000 08000000 00006400 " + INNER, true},
    {"ipip", ETH + with(IP4, "04") + with(IP4, "06") + "00000000", false},
    {"ipip6", ETH6 + with(IP6, "29") + with(IP6, "06"), true},
    {"erspan2", ETH + with(IP4, "2f") + "1000 88be 00000001 100003ff 00000000 " + INNER, false},
    {"erspan3", ETH + with(IP4, "2f") + "0000 22eb 20000155 00000000 00000001 0000000000000000 " + INNER, false},
    {"teb", ETH + with(IP4, "2f") + "2000 6558 00abcdef " + INNER, false},
    {"keyed_gre", ETH + with(IP4, "2f") + "2000 0800 a1b2c3d4 " + with(IP4, "06") + "00000000", false},
};

// Type values 1 through 4 are added, and the same bitmap is passed to every kind.
TunnelTypeBitmap all() {
  TunnelTypeBitmap b;
  for (int t = 1; t <= 4; t++) b.Add(t);
  return b;
}

void Decap(benchmark::State& state) {
  // The benchmark argument indexes kinds; DenseRange below produces one argument per entry.
  const Kind& k = kinds[state.range(0)];
  const std::vector<uint8_t> original = unhex(k.hex);
  std::vector<uint8_t> frame = original;
  const TunnelTypeBitmap types = all();
  state.SetLabel(k.name);
  int64_t sum = 0;
  const uint64_t before = ombrix::bench::Allocations();
  for (auto _ : state) {
    // The frame is restored before every call, so each iteration decapsulates the same bytes; Copy
    // times this step on its own.
    std::memcpy(frame.data(), original.data(), original.size());
    TunnelInfo t;
    benchmark::DoNotOptimize(frame.data());
    // Both calls get the same offset, 14. The returned values are summed, so a kind that never
    // decapsulates leaves sum at 0 and the case is reported as an error instead of a timing.
    sum += k.ipv6 ? t.Decapsulate6(frame, 14, types) : t.Decapsulate(frame, 14, types);
    benchmark::DoNotOptimize(t);
  }
  if (sum == 0) state.SkipWithError("not decapsulated");
  // The allocation delta over the whole loop, averaged per iteration by kAvgIterations.
  state.counters["allocs"] = benchmark::Counter(double(ombrix::bench::Allocations() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(Decap)->DenseRange(0, std::size(kinds) - 1);

void Copy(benchmark::State& state) {
  // Uses the first kind's frame only, as the size of the copy.
  const std::vector<uint8_t> original = unhex(kinds[0].hex);
  std::vector<uint8_t> frame = original;
  for (auto _ : state) {
    std::memcpy(frame.data(), original.data(), original.size());
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Copy);

}  // namespace

BENCHMARK_MAIN();
