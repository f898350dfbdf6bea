// The policy lookup key of one packet and its match strings.
//
// Interface
//   MatchedField    192-bit string (three words) of an IPv4 key's fields,
//                   MatchedField6 the 384-bit one (six words) of an IPv6
//                   key's. Fields are placed by fixed offset and mask
//                   tables; Set does not mask the value (a wide value spills
//                   into the higher bits of the same word). Field selectors
//                   and bit positions outside the tables are not valid
//                   input (checked only in debug builds).
//   GetTableIndex / GetAllTableIndex   16-bit table indexes cut out by a
//                   mask vector, with wildcard expansion.
//   LookupKey       one packet's key; GenerateMatchedField fills the strings
//                   of both directions for its address family.
//   GobEncode / GobDecode of the strings: the value-encoding hooks, which
//                   carry nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <expected>
#include <string_view>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace ombrix::datatype {

using MatchFlags = uint16_t;

inline constexpr MatchFlags MATCHED_SRC_IP = 0, MATCHED_DST_IP = 1, MATCHED_SRC_EPC = 2, MATCHED_DST_EPC = 3,
                            MATCHED_SRC_PORT = 4, MATCHED_DST_PORT = 5, MATCHED_PROTO = 6, MATCHED_TAP_TYPE = 7;
inline constexpr MatchFlags MATCHED6_SRC_IP0 = 0, MATCHED6_SRC_IP1 = 1, MATCHED6_DST_IP0 = 2, MATCHED6_DST_IP1 = 3,
                            MATCHED6_SRC_EPC = 4, MATCHED6_DST_EPC = 5, MATCHED6_SRC_PORT = 6,
                            MATCHED6_DST_PORT = 7, MATCHED6_PROTO = 8, MATCHED6_TAP_TYPE = 9;

inline constexpr int MATCHED_FIELD_LEN = 3;
inline constexpr int MATCHED_FIELD_BITS_LEN = 144;
inline constexpr int MATCHED_FIELD6_LEN = 6;
inline constexpr int MATCHED_FIELD6_BITS_LEN = 336;
inline constexpr int NUM_64_OFFSET = 6;
inline constexpr int NUM_64_MASK = 63;

inline constexpr std::array<uint64_t, 8> fieldOffset = {0, 32, 64, 80, 96, 112, 128, 136};
inline constexpr std::array<uint64_t, 8> fieldMask = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFF,
                                                      0xFFFF,     0xFFFF,     0xFF,   0xFF};
inline constexpr std::array<uint64_t, 10> field6Offset = {0, 64, 128, 192, 256, 272, 288, 304, 320, 328};
inline constexpr std::array<uint64_t, 10> field6Mask = {~0ull, ~0ull, ~0ull, ~0ull, 0xFFFF,
                                                        0xFFFF, 0xFFFF, 0xFFFF, 0xFF,  0xFF};

// The operations both strings share; W words, placed by Offsets and Masks.
template <size_t W, const auto& Offsets, const auto& Masks>
struct MatchedBits {
  std::array<uint64_t, W> fields{};

  uint64_t Get(MatchFlags flag) const {
    assert(flag < Offsets.size());
    const uint64_t off = Offsets[flag];
    return (fields[off >> NUM_64_OFFSET] >> (off & NUM_64_MASK)) & Masks[flag];
  }
  void Set(MatchFlags flag, uint64_t value) {
    assert(flag < Offsets.size());
    const uint64_t off = Offsets[flag];
    uint64_t& w = fields[off >> NUM_64_OFFSET];
    w &= ~(Masks[flag] << (off & NUM_64_MASK));
    w |= value << (off & NUM_64_MASK);
  }
  void SetMask(MatchFlags flag, uint64_t value) { Set(flag, value != 0 ? Masks[flag] : 0); }
  void SetBits(std::initializer_list<int> bits) {
    fields = {};
    for (int b : bits) setBit(b);
  }
  void SetBits(std::span<const int> bits) {
    fields = {};
    for (int b : bits) setBit(b);
  }
  bool IsBitZero(int bit) const {
    assert(bit >= 0 && size_t(bit) < W * 64);
    return ((fields[bit >> NUM_64_OFFSET] >> (bit & NUM_64_MASK)) & 1) == 0;
  }
  bool operator==(const MatchedBits&) const = default;

  // Index bit k is the string's bit at the k-th position between min and
  // max that maskVector selects; positions past the 16th are dropped.
  uint16_t GetTableIndex(const MatchedBits& maskVector, int min, int max) const {
    uint32_t index = 0;
    int offset = 0;
    for (int p = min; p <= max && offset < 16; p++) {
      const uint64_t word = uint64_t(p) >> NUM_64_OFFSET, bit = uint64_t(p) & NUM_64_MASK;
      const uint64_t m = maskVector.fields[word] >> bit & 1;
      if (fields[word] >> bit & m) index |= 1u << offset;
      offset += int(m);
    }
    return uint16_t(index);
  }
  // The index with every wildcard (a position i of vectorBits whose bit of
  // mask is 0) cleared, followed by every combination of those bits set.
  std::vector<uint16_t> GetAllTableIndex(const MatchedBits& maskVector, const MatchedBits& mask, int min, int max,
                                         std::span<const int> vectorBits) const {
    uint16_t index = GetTableIndex(maskVector, min, max);
    std::vector<int> wildcards;
    for (size_t i = 0; i < vectorBits.size(); i++)
      if (mask.IsBitZero(vectorBits[i])) wildcards.push_back(int(i));
    for (int i : wildcards)
      if (i < 16) index &= uint16_t(~(1u << i));
    std::vector<uint16_t> out;
    out.reserve(size_t(1) << std::min<size_t>(wildcards.size(), 20));
    out.push_back(index);
    for (int i : wildcards) {
      const size_t n = out.size();
      const uint16_t b = i < 16 ? uint16_t(1u << i) : 0;
      for (size_t k = 0; k < n; k++) out.push_back(uint16_t(out[k] | b));
    }
    return out;
  }

 protected:
  void setBit(int b) {
    assert(b >= 0 && size_t(b) < W * 64);
    fields[b >> NUM_64_OFFSET] |= uint64_t(1) << (b & NUM_64_MASK);
  }
};

struct MatchedField : MatchedBits<MATCHED_FIELD_LEN, fieldOffset, fieldMask> {
  bool Equal(const MatchedField& o) const { return fields == o.fields; }
  MatchedField Or(const MatchedField& o) const;
  MatchedField And(const MatchedField& o) const;
  // "%x:%d -> %x:%d epc: %d -> %d proto: %d tap: %d".
  std::string String() const;
  std::expected<std::string, std::string> GobEncode() const { return std::string(); }
  std::expected<void, std::string> GobDecode(std::string_view) { return {}; }
};

struct MatchedField6 : MatchedBits<MATCHED_FIELD6_LEN, field6Offset, field6Mask> {
  bool Equal(const MatchedField6& o) const { return fields == o.fields; }
  MatchedField6 Or(const MatchedField6& o) const;
  MatchedField6 And(const MatchedField6& o) const;
  // "%s.%d -> %s.%d epc: %d -> %d proto: %d tap: %d".
  std::string String() const;
  std::expected<std::string, std::string> GobEncode() const { return std::string(); }
  std::expected<void, std::string> GobDecode(std::string_view) { return {}; }
};

inline const MatchedField blankMatchedFieldForInit{};
inline const MatchedField6 blankMatchedField6ForInit{};

using TapType = uint16_t;
using FeatureFlags = uint32_t;
inline constexpr FeatureFlags NPM = 1, NPB = 2;

struct LookupKey {
  int64_t Timestamp = 0;  // nanoseconds
  uint64_t SrcMac = 0, DstMac = 0;
  uint32_t SrcIp = 0, DstIp = 0;
  // Views of 16 bytes into the packet's buffer; empty for IPv4.
  std::span<const uint8_t> Src6Ip, Dst6Ip;
  uint16_t SrcPort = 0, DstPort = 0;
  uint16_t EthType = 0;
  bool L2End0 = false, L2End1 = false;
  bool L3End0 = false, L3End1 = false;
  uint16_t L3EpcId0 = 0, L3EpcId1 = 0;
  uint8_t Proto = 0;
  datatype::TapType TapType = 0;
  FeatureFlags FeatureFlag = 0;
  MatchedField ForwardMatched, BackwardMatched;
  MatchedField6 ForwardMatched6, BackwardMatched6;
  int FastIndex = 0;
  uint32_t TunnelId = 0;

  // Fills the strings of the key's family for both directions; an IPv6 key
  // needs both addresses 16 bytes long.
  void GenerateMatchedField(uint16_t srcEpc, uint16_t dstEpc);
  bool HasFeatureFlag(FeatureFlags flag) const { return (FeatureFlag & flag) == flag; }
  std::string String() const;
};

}  // namespace ombrix::datatype
