// Codec throughput against a plain memcpy of the same bytes. Compare the
// bytes_per_second of each pair: Varint{Encode,Decode} with Memcpy/varint,
// Varint*Small with Memcpy/varint_small, U64* with Memcpy/u64.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "server/libs/codec/codec.h"

namespace {

using ombrix::codec::SimpleDecoder;
using ombrix::codec::SimpleEncoder;

// 1,048,576 values per set. Every iteration encodes or decodes the whole set.
constexpr size_t kValues = 1 << 20;

// Values of mixed widths: what record fields look like (mostly small).
const std::vector<uint64_t>& values() {
  // A fixed seed makes the set identical on every run. As a function-local static it is built
  // once, on first use. Shifting by rng() % 64 spreads widths from 1 to 64 bits; for example, a
  // shift of 60 leaves at most 4 bits.
  static const std::vector<uint64_t> v = [] {
    std::mt19937_64 rng(1);
    std::vector<uint64_t> out(kValues);
    for (auto& x : out) x = rng() >> (rng() % 64);
    return out;
  }();
  return v;
}

// Values below 2^28 (1 to 4 bytes), as counters and ids mostly are.
const std::vector<uint64_t>& smallValues() {
  static const std::vector<uint64_t> v = [] {
    std::mt19937_64 rng(2);
    std::vector<uint64_t> out(kValues);
    // `>> 36` leaves 28 bits and the extra shift of 0 to 27 narrows that further, so every value
    // is below 2^28.
    for (auto& x : out) x = (rng() >> 36) >> (rng() % 28);
    return out;
  }();
  return v;
}

// Copies the encoder's bytes out, so the result outlives the local encoder.
std::vector<uint8_t> encoded(const std::vector<uint64_t>& vs) {
  SimpleEncoder e;
  for (uint64_t v : vs) e.WriteVarintU64(v);
  return std::vector<uint8_t>(e.Bytes().begin(), e.Bytes().end());
}

const std::vector<uint8_t>& varintBytes() {
  static const std::vector<uint8_t> b = encoded(values());
  return b;
}

const std::vector<uint8_t>& smallVarintBytes() {
  static const std::vector<uint8_t> b = encoded(smallValues());
  return b;
}

void VarintEncode(benchmark::State& state) {
  SimpleEncoder e;
  // Reset each iteration, so every pass encodes the same set from an empty output.
  for (auto _ : state) {
    e.Reset();
    for (uint64_t v : values()) e.WriteVarintU64(v);
    benchmark::DoNotOptimize(e.Bytes().data());
  }
  // Throughput counts encoded bytes, not input values, so bytes_per_second lines up with
  // Memcpy/varint, which copies the same number of bytes.
  state.SetBytesProcessed(state.iterations() * varintBytes().size());
}
BENCHMARK(VarintEncode);

void VarintDecode(benchmark::State& state) {
  const auto& in = varintBytes();
  for (auto _ : state) {
    SimpleDecoder d(in);
    uint64_t sum = 0;
    // Reads exactly kValues varints, the count that was encoded. The running sum gives
    // DoNotOptimize a value that depends on every read.
    for (size_t i = 0; i < kValues; i++) sum += d.ReadVarintU64();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(VarintDecode);

void VarintDecodeSmall(benchmark::State& state) {
  const auto& in = smallVarintBytes();
  for (auto _ : state) {
    SimpleDecoder d(in);
    uint64_t sum = 0;
    for (size_t i = 0; i < kValues; i++) sum += d.ReadVarintU64();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(VarintDecodeSmall);

void VarintEncodeSmall(benchmark::State& state) {
  SimpleEncoder e;
  for (auto _ : state) {
    e.Reset();
    for (uint64_t v : smallValues()) e.WriteVarintU64(v);
    benchmark::DoNotOptimize(e.Bytes().data());
  }
  state.SetBytesProcessed(state.iterations() * smallVarintBytes().size());
}
BENCHMARK(VarintEncodeSmall);

void U64Encode(benchmark::State& state) {
  SimpleEncoder e;
  for (auto _ : state) {
    e.Reset();
    for (uint64_t v : values()) e.WriteU64(v);
    benchmark::DoNotOptimize(e.Bytes().data());
  }
  // Always 8 bytes per value, whatever its width.
  state.SetBytesProcessed(state.iterations() * kValues * 8);
}
BENCHMARK(U64Encode);

void U64Decode(benchmark::State& state) {
  SimpleEncoder e;
  // Encoded once, outside the timed loop. Each iteration decodes from the same encoder's bytes.
  for (uint64_t v : values()) e.WriteU64(v);
  for (auto _ : state) {
    SimpleDecoder d(e.Bytes());
    uint64_t sum = 0;
    for (size_t i = 0; i < kValues; i++) sum += d.ReadU64();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kValues * 8);
}
BENCHMARK(U64Decode);

void Memcpy(benchmark::State& state, size_t bytes) {
  // The source is filled with 1s. ClobberMemory makes the copy's writes count as observed, so the
  // memcpy stays in the loop.
  std::vector<uint8_t> src(bytes, 1), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
// Each size is taken from the matching encoded set, so each memcpy copies the byte count of its
// codec pair.
BENCHMARK_CAPTURE(Memcpy, varint, varintBytes().size());
BENCHMARK_CAPTURE(Memcpy, varint_small, smallVarintBytes().size());
BENCHMARK_CAPTURE(Memcpy, u64, kValues * 8);

}  // namespace

BENCHMARK_MAIN();
