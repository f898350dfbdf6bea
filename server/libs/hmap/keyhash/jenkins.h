// Hash of 128-bit keys for the hash maps.
#pragma once

#include <cstdint>

namespace ombrix::keyhash {

// The 64-bit integer mix known as Thomas Wang's hash64shift.
constexpr uint64_t Jenkins(uint64_t x) {
  x = x * 2097151 - 1;  // (x << 21) - x - 1
  x ^= x >> 24;
  x *= 265;
  x ^= x >> 14;
  x *= 21;
  x ^= x >> 28;
  x *= 2147483649ull;  // x + (x << 31)
  return x;
}

// The low 32 bits of the mixes of both halves XORed, as a signed number.
// Keys whose halves are equal all hash to 0.
constexpr int32_t Jenkins128(uint64_t key0, uint64_t key1) {
  return static_cast<int32_t>(static_cast<uint32_t>(Jenkins(key0) ^ Jenkins(key1)));
}

}  // namespace ombrix::keyhash
