// libFuzzer target over the frame and record readers of the package. The
// first byte picks the reader: decapsulation of the rest as a frame (both
// underlays, two tiers, every kind enabled, l2Len from the second byte), or
// the policy decoder, whose result must encode back to the bytes it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/libs/datatype/decapsulate.h"
#include "server/libs/datatype/policy.h"

using namespace ombrix::datatype;

namespace {

void decap(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const int l2Len = data[0] % 64;
  const bool ipv6 = data[1] & 1;
  // An exact-size heap copy: ASan sees a read or write one past the frame.
  std::vector<uint8_t> frame(data + 2, data + size);
  TunnelTypeBitmap all;
  for (int t = 1; t <= 4; t++) all.Add(t);
  TunnelInfo t;
  std::span<uint8_t> f(frame);
  int off = l2Len;
  for (int tier = 0; tier < 3; tier++) {
    const int r = ipv6 ? t.Decapsulate6(f, off, all) : t.Decapsulate(f, off, all);
    if (r == 0) break;
    const long start = long(off) + r;
    if (start < 0 || size_t(start) > f.size()) std::abort();
    f = f.subspan(size_t(start));
    off = 14;
  }
  if (t.Tier > 2) std::abort();
  (void)t.String();
}

void policy(const uint8_t* data, size_t size) {
  ombrix::codec::SimpleDecoder d({data, size});
  PolicyData p;
  p.Decode(d);
  (void)p.String();
  if (d.Failed() || p.NpbActions.empty()) return;
  ombrix::codec::SimpleEncoder e;
  e.Init({});
  p.Encode(e);
  if (e.Len() != size_t(d.Offset()) || std::memcmp(e.Bytes().data(), data, e.Len()) != 0) std::abort();
  PolicyData merged;
  merged.MergeNpbAction(p.NpbActions, p.AclId);
  merged.MergeAndSwapDirection(p.NpbActions, p.AclId);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) policy(data + 1, size - 1);
  else decap(data + 1, size - 1);
  return 0;
}
