// Meters: what a metrics document measured. The interface every meter
// offers, the meter ids and names, and the line-protocol field writer the
// meters share.
//
// Interface
//   Meter               merge, reverse, name, sort, text and row of a meter.
//                       Merges take only a meter of exactly the same kind;
//                       anything else (another kind, a document carrying a
//                       meter) leaves the receiver unchanged.
//   MeterVTAPNames      names by meter id; MeterNamesToID (package.h) the
//                       reverse map, where a later id wins.
//   marshalKeyValues    "key=<n>i" for the non-zero values, joined by ",".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ombrix::ckdb {
class Block;
struct Column;
using ColumnPtr = std::shared_ptr<Column>;
}  // namespace ombrix::ckdb

// The "metric.proto" messages of the meters.
namespace ombrix::flow_metrics::pb {
class FlowMeter;
class Traffic;
class Latency;
class Performance;
class Anomaly;
class FlowLoad;
class UsageMeter;
class AppMeter;
class AppTraffic;
class AppLatency;
class AppAnomaly;
}  // namespace ombrix::flow_metrics::pb

namespace ombrix::flow_metrics {

class TextWriter;

inline constexpr uint8_t FLOW_SECOND_ID = 0, FLOW_ID = 1, ACL_ID = 4, APP_ID = 5, MAX_APP_ID = 6;
inline constexpr std::array<std::string_view, MAX_APP_ID> MeterVTAPNames = {
    "vtap_flow", "vtap_flow", "vtap_wan", "vtap_packet", "vtap_acl", "vtap_app"};
inline constexpr uint8_t MAIN = 0, MAX_MEASUREMENT_ID = 1;
inline constexpr std::array<std::string_view, MAX_MEASUREMENT_ID> MeasurementNames = {"main"};

class Meter {
 public:
  virtual ~Meter() = default;
  // Takes the other meter's values in by the merge rules; ignored unless
  // the other is of exactly this kind.
  virtual void ConcurrentMerge(const Meter& other) = 0;
  virtual uint8_t ID() const = 0;
  // Line-protocol fields from the buffer's start, cut at its end; the
  // bytes written.
  virtual size_t MarshalTo(std::span<char> out) const = 0;
  virtual std::string_view Name() const = 0;
  // Zeroes the meter and returns it to its pool.
  virtual void Release() = 0;
  virtual void Reverse() = 0;
  virtual void SequentialMerge(const Meter& other) = 0;
  virtual uint64_t SortKey() const = 0;
  virtual std::string ToKVString() const = 0;
  // A pooled reversed copy; this meter is unchanged.
  virtual Meter* ToReversed() const = 0;
  virtual std::string_view VTAPName() const = 0;
  // Appends the meter's column values to the block's pending row.
  virtual void WriteBlock(ckdb::Block& block) const = 0;
};

// Writes "key<n>i" for every non-zero value (keys end in "="), joined by
// ",", from the buffer's start; answers the bytes written. Lists of
// different lengths are a caller's fault: the task aborts.
size_t marshalKeyValues(std::span<char> out, std::span<const std::string_view> keys,
                        std::span<const uint64_t> values);
void marshalKeyValues(TextWriter& w, std::span<const std::string_view> keys, std::span<const uint64_t> values);

// The annotations of a meter field (category "$metrics").
struct MeterFieldAnnotation {
  std::string_view field;
  std::string_view json;
  std::string_view sub;
};

namespace detail {
// Between two groups of a meter's text: "," unless the text is empty or
// already ends in ",".
void SeparateGroup(TextWriter& w);
// After the last group: a trailing "," is not part of the text.
void EndGroups(TextWriter& w);
// ToKVString of any meter: its text in a MAX_STRING_LENGTH buffer.
std::string RenderKV(const Meter& m);
}  // namespace detail

}  // namespace ombrix::flow_metrics
