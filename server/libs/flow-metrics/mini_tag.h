// The compact tag: only the fields a tag carried between components can
// hold, with its own line-protocol text.
//
// Interface
//   MiniField      the compact fields; addresses as 16 raw bytes each.
//   MiniTag        a field record it owns, a code limited to
//                  MINI_FIELD_FULL_CODES, an id; a Tagger. Pooled with its
//                  field record, single owner, no reference count.
//   CloneMiniTag, ReleaseMiniTag   copy and return both records.
//   MessageCode    the code as it travels: the direction bit of an edge
//                  tag becomes the observation-point bit.
//   WriteToPB      the "metric.proto" compact tag: the fields, then that
//                  code. Texts and the tunnel IP id do not travel.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "server/libs/codec/codec.h"
#include "server/libs/flow-metrics/tag.h"

namespace ombrix::flow_metrics {

// Bits 0, 1, 11, 20, 21, 31, 40, 41, 42, 43, 45, 47, 51 and 62.
inline constexpr uint64_t MINI_FIELD_FULL_CODES = 0x4008af0080300803;

struct MiniField {
  std::array<uint8_t, 16> rawIP{};
  std::array<uint8_t, 16> rawIP1{};
  uint8_t GlobalThreadID = 0;
  uint8_t IsIPv6 = 0;
  int16_t L3EpcID = 0;
  int16_t L3EpcID1 = 0;
  uint64_t MAC = 0;
  uint64_t MAC1 = 0;
  DirectionEnum Direction = 0;
  uint8_t Protocol = 0;
  uint16_t ACLGID = 0;
  uint16_t ServerPort = 0;
  uint16_t VTAPID = 0;
  uint64_t TAPPort = 0;
  TAPTypeEnum TAPType = 0;
  uint8_t L7Protocol = 0;
  uint16_t TunnelIPID = 0;
  std::string AppService;
  std::string AppInstance;

  // The first 16 bytes of the address when IsIPv6, else its first 4: a
  // view of the record's own bytes.
  std::span<const uint8_t> IP() const { return {rawIP.data(), IsIPv6 != 0 ? 16u : 4u}; }
  std::span<const uint8_t> IP1() const { return {rawIP1.data(), IsIPv6 != 0 ? 16u : 4u}; }
  // Copies at most 16 bytes to the start; IsIPv6 is not changed.
  void SetIP(std::span<const uint8_t> ip);
  void SetIP1(std::span<const uint8_t> ip);

  // Sets the message's fields of the same meaning (both addresses as their
  // 16 bytes, copied); gpid, pod_id, the texts and the rest are left as
  // they were.
  void WriteToPB(pb::MiniField& m) const;

  bool operator==(const MiniField&) const = default;
};

class MiniTag final : public Tagger {
 public:
  MiniField* field = nullptr;  // owned
  uint64_t Code = 0;
  std::string id;

  Tagger* Clone() const override;
  uint64_t GetCode() const override { return Code; }
  // Only the bits a compact tag may hold are kept.
  void SetCode(uint64_t code) override { Code = code & MINI_FIELD_FULL_CODES; }
  void SetID(std::string i) override { id = std::move(i); }
  void SetTID(uint8_t tid) { field->GlobalThreadID = tid; }
  TAPTypeEnum GetTAPType() const override { return field->TAPType; }
  bool HasEdgeTagField() const { return flow_metrics::HasEdgeTagField(Code); }
  size_t MarshalTo(std::span<char> out) const override;
  std::string ToKVString() const override;
  // "fields:", the text, " code:x%016x".
  std::string String() const override;
  void Release() override;
  // A compact tag is never read back from the byte codec.
  std::expected<void, std::string> Decode(codec::SimpleDecoder& d);
  // The code a message of this tag carries.
  uint64_t MessageCode() const;
  // Makes the message's field record when absent, fills it and sets the
  // code to MessageCode.
  void WriteToPB(pb::MiniTag& m) const;
};

// A pooled tag and field record holding copies of the source's.
MiniTag* CloneMiniTag(const MiniTag& src);
// Zeroes both records and pools them; an absent tag is ignored.
void ReleaseMiniTag(MiniTag* t);
// A pooled tag with a pooled, zeroed field record.
MiniTag* NewMiniTag();

}  // namespace ombrix::flow_metrics
