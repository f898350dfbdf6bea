// The byte codec and the records read through it from ClickHouse blobs:
// the first byte picks a trace tree, a span, or a run of primitive reads
// driven by the input itself. A read past the end counts a failure; no
// read ever moves outside the buffer unnoticed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "server/libs/codec/codec.h"
#include "server/libs/tracetree/tracetree.h"

using namespace ombrix;

namespace {

void primitives(std::span<const uint8_t> buf) {
  codec::SimpleDecoder d(buf);
  uint8_t ip[16];
  for (int i = 0; i < 256 && !d.IsEnd() && !d.Failed(); ++i) {
    switch (d.ReadU8() % 18) {
      case 0: (void)d.ReadU16(); break;
      case 1: (void)d.ReadBigEndianU16(); break;
      case 2: (void)d.ReadU32(); break;
      case 3: (void)d.ReadBigEndianU32(); break;
      case 4: (void)d.ReadU64(); break;
      case 5: d.ReadIPv4(std::span(ip, 4)); break;
      case 6: d.ReadIPv6(std::span(ip, 16)); break;
      case 7: (void)d.ReadString255(); break;
      case 8: (void)d.ReadBytes(); break;
      case 9: (void)d.ReadBytesN(d.ReadU8()); break;
      case 10: (void)d.ReadBytesWithVarintLen(); break;
      case 11: (void)d.ReadU16Slice(); break;
      case 12: (void)d.ReadU32Slice(); break;
      case 13: (void)d.ReadVarintU64(); break;
      case 14: (void)d.ReadZigzagU32(); break;
      case 15: (void)d.ReadZigzagU64(); break;
      case 16: (void)d.ReadPrefixU64(); break;
      default: (void)d.ReadBool(); break;
    }
    if (!d.Failed() && (d.Offset() < 0 || size_t(d.Offset()) > buf.size())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      codec::SimpleDecoder d(rest);
      tracetree::TraceTree t;
      if (t.Decode(d)) (void)t.TreeNodes.size();
      break;
    }
    case 1: {
      codec::SimpleDecoder d(rest);
      tracetree::SpanTrace s;
      if (s.Decode(d)) (void)tracetree::FieldsText(s);
      break;
    }
    default: primitives(rest); break;
  }
  return 0;
}
