// Custom tags: tags whose fields are named at run time by a shared meta.
//
// Interface
//   CustomTagMeta   the names; a name's index is its value's index and its
//                   bit in the code. IndexOf builds a name cache on first
//                   use (build it with PopulateCache before sharing).
//   CustomTag       values, code and id (its encoded bytes once known);
//                   pooled with an atomic reference count: Clone copies,
//                   PseudoClone shares, the last Release pools it.
//   Byte form       code (8 bytes little-endian), then for each set bit
//                   below 64 and below the value count: a length byte
//                   (capped at 255) and that many bytes of the value.
//   MarshalTo       "name=value" pairs in name order, escaped; empty names
//                   and values, names that read as an earlier one, and the
//                   name "time" (the server refuses the point), left out; a
//                   short buffer gets the text cut inside a value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/libs/codec/codec.h"
#include "server/libs/flow-metrics/tag.h"
#include "server/libs/pool/reference_count.h"

namespace ombrix::flow_metrics {

class CustomTag;

struct CustomTagMeta {
  std::vector<std::string> Names;

  CustomTagMeta() = default;
  explicit CustomTagMeta(std::vector<std::string> names) : Names(std::move(names)) {}

  // Maps each name to its index; a name listed twice maps to its last one.
  void PopulateCache();
  // The name's index, or -1; builds the cache when it is absent.
  int IndexOf(std::string_view name);
  // True when there are exactly as many names as the tag has values.
  bool Validate(const CustomTag& t) const;

 private:
  std::optional<std::unordered_map<std::string, int>> nameToIndex;
};

class CustomTag final : public Tagger, public pool::ReferenceCount {
 public:
  CustomTagMeta* Meta = nullptr;  // shared, not owned
  std::string id;
  std::vector<std::string> Values;
  uint64_t Code = 0;

  // A pooled copy with one reference.
  Tagger* Clone() const override;
  // This tag, with one more reference.
  Tagger* PseudoClone();
  // Drops one reference; the last one clears the tag (the value list keeps
  // its storage) and pools it. An over-release is logged and not pooled.
  void Release() override;

  // `id` as it is when known, else the encoded form with Code.
  void Encode(codec::SimpleEncoder& e) const;
  // The encoded form with `code` in place of Code, whatever id holds.
  void EncodeWithCode(uint64_t code, codec::SimpleEncoder& e) const;
  // Reads one encoded tag. On input that ends too soon the decoder is
  // failed, the values read so far stay and id keeps its old value.
  void Decode(codec::SimpleDecoder& d);
  // id, encoding the tag into `e` first when it is not known (e's previous
  // content is lost).
  const std::string& GetID(codec::SimpleEncoder& e);

  uint64_t GetCode() const override { return Code; }
  // A new code makes the id stale, so it is cleared with it.
  void SetCode(uint64_t code) override;
  void SetID(std::string i) override { id = std::move(i); }
  // A custom tag has no capture network type: calling this aborts.
  TAPTypeEnum GetTAPType() const override;
  size_t MarshalTo(std::span<char> out) const override;
  std::string String() const override { return ToKVString(); }
  std::string ToKVString() const override;

 private:
  void encode(uint64_t code, codec::SimpleEncoder& e) const;
};

}  // namespace ombrix::flow_metrics
