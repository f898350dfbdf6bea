// The binary form of a span, written only by tests (the ingester's side
// writes spans; this system reads them).
#pragma once

#include "server/libs/codec/codec.h"
#include "server/libs/tracetree/tracetree.h"

namespace ombrix::tracetree::testing {

// Writes the fields in the exact order and widths that SpanTrace::Decode reads them, so a test can
// round-trip a span through the decoder.
inline std::vector<uint8_t> EncodeSpan(const SpanTrace& s, uint8_t observationPoint) {
  codec::SimpleEncoder e;
  e.WriteU8(SPAN_TRACE_VERSION);
  e.WriteU32(s.EndTimeUsPart);
  e.WriteU8(s.AutoServiceType0);
  e.WriteU8(s.AutoServiceType1);
  e.WriteVarintU32(s.AutoServiceID0);
  e.WriteVarintU32(s.AutoServiceID1);
  e.WriteBool(s.IsIPv4);
  if (s.IsIPv4) {
    e.WriteU32(s.IP40);
    e.WriteU32(s.IP41);
  } else {
    // An absent IPv6 address goes out as sixteen zeros and decodes back as a present all-zero
    // address.
    e.WriteIPv6(s.IP60.value_or(std::array<uint8_t, 16>{}));
    e.WriteIPv6(s.IP61.value_or(std::array<uint8_t, 16>{}));
  }
  e.WriteVarintU32(s.ProcessId0);
  e.WriteVarintU32(s.ProcessId1);
  e.WriteU16(s.AgentId);
  // The raw side byte is written here; Decode turns it into ObservationPoint's name, or an empty
  // string when the byte is out of range.
  e.WriteU8(observationPoint);
  e.WriteVarintU32(s.ReqTcpSeq);
  e.WriteVarintU32(s.RespTcpSeq);
  for (const std::string* t : {&s.XRequestId0, &s.XRequestId1, &s.SpanId, &s.ParentSpanId, &s.AppService, &s.Topic,
                               &s.RequestType}) {
    e.WriteString255(*t);
  }
  e.WriteVarintU64(s.SyscallTraceIDRequest);
  e.WriteVarintU64(s.SyscallTraceIDResponse);
  e.WriteVarintU64(s.ResponseDuration);
  e.WriteU8(s.ResponseStatus);
  auto b = e.Bytes();
  return {b.begin(), b.end()};
}

}  // namespace ombrix::tracetree::testing
