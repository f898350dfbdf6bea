// The ingester's metrics documents: a time, flags, a tag and a meter,
// stored as one row of a metrics table.
//
// Interface
//   DocumentBase     reference count, time, flags and the embedded tag, with
//                    the table choice (per-second flag from bit 0).
//   Document<M>      DocumentBase plus a meter held by composition; the
//                    document offers the whole Meter interface through its
//                    meter, so a merge with another document (not a meter
//                    of the same kind) changes nothing.
//   DocumentFlow, DocumentApp, DocumentUsage   the three kinds, each pooled.
//   New*             a zeroed document from its pool with one reference.
//   Release          drops a reference; the last one zeroes the document and
//                    pools it. An over-release is logged and not pooled.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "server/libs/flow-metrics/app_meter.h"
#include "server/libs/flow-metrics/basic_meter.h"
#include "server/libs/flow-metrics/tag.h"
#include "server/libs/pool/pool.h"
#include "server/libs/pool/reference_count.h"
#include "server/libs/utils/field.h"

namespace ombrix::app {

inline constexpr uint32_t VERSION = 20220117;
inline constexpr uint32_t LAST_SIMPLE_CODEC_VERSION = 20220111;

using DocumentFlag = uint32_t;
inline constexpr DocumentFlag FLAG_PER_SECOND_METRICS = 1;

struct DocumentBase : pool::ReferenceCount {
  uint32_t Timestamp = 0;
  DocumentFlag Flags = 0;
  flow_metrics::Tag Tag;

  flow_metrics::Tag& Tags() { return Tag; }
  const flow_metrics::Tag& Tags() const { return Tag; }
  uint32_t Time() const { return Timestamp; }
  DocumentFlag Flag() const { return Flags; }
  std::expected<uint8_t, std::string> TableID() const { return Tag.TableID((Flags & FLAG_PER_SECOND_METRICS) != 0); }
  // TableID widened; 0 when the code matches no table.
  uint32_t DataSource() const { return TableID().value_or(0); }
  uint16_t OrgID() const { return Tag.OrgId; }
  int64_t TimestampUs() const { return int64_t(Timestamp) * 1000000; }

  uint64_t GetCode() const { return Tag.Code; }
  void SetCode(uint64_t c) { Tag.Code = c; }
  void SetID(std::string id) { Tag.id = std::move(id); }
  void SetTID(uint8_t tid) { Tag.GlobalThreadID = tid; }
  flow_metrics::TAPTypeEnum GetTAPType() const { return Tag.TAPType; }
  int DatabaseSuffixID() const { return Tag.DatabaseSuffixID(); }
  std::string_view DatabaseSuffix() const { return Tag.DatabaseSuffix(); }
  bool HasEdgeTagField() const { return Tag.HasEdgeTagField(); }
};

template <class M>
class Document;
using DocumentFlow = Document<flow_metrics::FlowMeter>;
using DocumentApp = Document<flow_metrics::AppMeter>;
using DocumentUsage = Document<flow_metrics::UsageMeter>;

// A document kind's own name, which its pool counter carries.
template <class M>
inline constexpr const char* kDocumentName = nullptr;
template <>
inline constexpr const char* kDocumentName<flow_metrics::FlowMeter> = "app.DocumentFlow";
template <>
inline constexpr const char* kDocumentName<flow_metrics::AppMeter> = "app.DocumentApp";
template <>
inline constexpr const char* kDocumentName<flow_metrics::UsageMeter> = "app.DocumentUsage";

template <class M>
class Document final : public DocumentBase, public flow_metrics::Meter {
 public:
  using MeterType = M;
  static constexpr const char* kPoolTypeName = kDocumentName<M>;

  // The document's own meter, not a copy.
  flow_metrics::Meter& Meter() { return meter_; }
  // The same, as its own kind.
  M& TypedMeter() { return meter_; }
  const M& TypedMeter() const { return meter_; }

  // Meter operations, on the meter.
  void ConcurrentMerge(const flow_metrics::Meter& other) override { meter_.ConcurrentMerge(other); }
  void SequentialMerge(const flow_metrics::Meter& other) override { meter_.SequentialMerge(other); }
  uint8_t ID() const override { return meter_.ID(); }
  std::string_view Name() const override { return meter_.Name(); }
  std::string_view VTAPName() const override { return meter_.VTAPName(); }
  uint64_t SortKey() const override { return meter_.SortKey(); }
  void Reverse() override { meter_.Reverse(); }
  size_t MarshalTo(std::span<char> out) const override { return meter_.MarshalTo(out); }
  std::string ToKVString() const override { return meter_.ToKVString(); }
  flow_metrics::Meter* ToReversed() const override { return meter_.ToReversed(); }
  // The usage meter's own merge, for the usage document.
  void Merge(const flow_metrics::UsageMeter& other)
    requires std::is_same_v<M, flow_metrics::UsageMeter>
  {
    meter_.Merge(other);
  }
  // A pooled copy of the meter alone.
  flow_metrics::Meter* Clone() const { return meter_.Clone(); }
  // The meter to and from its "metric.proto" message; a received
  // document's tag is read with Tag.ReadFromPB.
  template <class Message>
  void WriteToPB(Message& m) const {
    meter_.WriteToPB(m);
  }
  template <class Message>
  void ReadFromPB(const Message& m) {
    meter_.ReadFromPB(m);
  }

  // The tag's columns (time first), then the meter's.
  void WriteBlock(ckdb::Block& b) const override {
    Tag.WriteBlock(b, Timestamp);
    meter_.WriteBlock(b);
  }
  void Release() override;
  std::string String() const;
  // The field `offset` bytes into the document read as `kind` (and, for
  // pointers and lists, `dataType`): the time, the flags and every number
  // and text of the tag and the meter; nothing for any other offset or kind.
  std::optional<utils::FieldValue> GetFieldValueByOffsetAndKind(uintptr_t offset, uint8_t kind,
                                                                utils::DataType dataType) const {
    return utils::GetValueByOffsetAndKind(static_cast<const void*>(this), FieldTable(), offset, kind, dataType);
  }
  // The fields that GetFieldValueByOffsetAndKind reads.
  static std::span<const utils::FieldInfo> FieldTable();
  // No text fields are read by offset here.
  std::string GetStringValue(uintptr_t, uint8_t) const { return {}; }

 private:
  M meter_;
};

pool::LockFreePool<DocumentFlow>& DocumentFlowPool();
pool::LockFreePool<DocumentApp>& DocumentAppPool();
pool::LockFreePool<DocumentUsage>& DocumentUsagePool();

// A zeroed document from its pool, holding one reference.
DocumentFlow* NewDocumentFlow();
DocumentApp* NewDocumentApp();
DocumentUsage* NewDocumentUsage();

// An absent document is ignored.
void ReleaseDocumentFlow(DocumentFlow* d);
void ReleaseDocumentApp(DocumentApp* d);
void ReleaseDocumentUsage(DocumentUsage* d);

template <class M>
void Document<M>::Release() {
  if constexpr (std::is_same_v<M, flow_metrics::FlowMeter>) ReleaseDocumentFlow(this);
  else if constexpr (std::is_same_v<M, flow_metrics::AppMeter>) ReleaseDocumentApp(this);
  else ReleaseDocumentUsage(this);
}

}  // namespace ombrix::app
