// Small helpers of the server libraries.
//
// Interface
//   IpFromUint32   4-byte IPv4 address, most significant byte first.
//   Uint64ToMac    6-byte hardware address of the low 48 bits, MSB first.
//   Min            the smaller of two signed integers.
//   String         bytes viewed as text, without copying.
//   DJBHash        value * 33 + byte over the text, wrapping in 64 bits.
//   Fatal          prints a message to stderr and aborts: the way caller
//                  errors (a quota exceeded, a bad address length) stop the
//                  program.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace ombrix::utils {

using IPv4Bytes = std::array<uint8_t, 4>;
using MacBytes = std::array<uint8_t, 6>;

inline IPv4Bytes IpFromUint32(uint32_t ip) {
  return {uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip)};
}

inline MacBytes Uint64ToMac(uint64_t v) {
  return {uint8_t(v >> 40), uint8_t(v >> 32), uint8_t(v >> 24),
          uint8_t(v >> 16), uint8_t(v >> 8),  uint8_t(v)};
}

inline int64_t Min(int64_t a, int64_t b) { return a < b ? a : b; }

// Valid as long as the bytes are and only while nobody changes them.
inline std::string_view String(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Callers start from 31 or chain the result of an earlier call.
inline uint64_t DJBHash(uint64_t hash, std::string_view s) {
  for (unsigned char c : s) hash = hash * 33 + c;
  return hash;
}

[[noreturn]] void Fatal(std::string_view message);

}  // namespace ombrix::utils
