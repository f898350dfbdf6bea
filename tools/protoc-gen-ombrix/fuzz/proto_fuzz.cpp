// libFuzzer target over generated decoders: the test schemas', common's and
// pelorin's big records. The first byte picks the record; a record that decodes must encode, decode again and encode to the
// same bytes, and print its text and JSON forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/write.h"
#include "message/common/common.pb.h"
#include "message/pelorin/pelorin.pb.h"
#include "tools/protoc-gen-ombrix/testdata/kinds2.pb.h"
#include "tools/protoc-gen-ombrix/testdata/kinds3.pb.h"

namespace {

template <class M>
void check(std::string_view data) {
  M m;
  if (!m.Unmarshal(data)) return;
  auto once = m.Marshal();
  if (!once || once->size() != m.Size()) std::abort();
  M again;
  if (!again.Unmarshal(*once)) std::abort();
  auto twice = again.Marshal();
  if (!twice || *twice != *once) std::abort();
  (void)m.String();
  (void)m.TextString();
  (void)ombrix::json::Write(m.ToJSON());
  M reused = again;
  reused.Clear();
  if (!reused.Unmarshal(data).has_value()) std::abort();
  auto re = reused.Marshal();
  if (!re || *re != *once) std::abort();
  M merged = m;
  merged.Merge(again);
  merged.DiscardUnknown();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  namespace pl = ombrix::pelorin;
  switch (data[0] % 14) {
    case 0: check<ombrix::kinds2::All>(rest); break;
    case 1: check<ombrix::kinds3::All3>(rest); break;
    case 2: check<ombrix::kinds3::ReadRequest>(rest); break;
    case 3: check<ombrix::common::KubernetesAPIInfo>(rest); break;
    case 4: check<ombrix::kinds2::Tree>(rest); break;
    case 5: check<ombrix::kinds2::ManyRequired>(rest); break;
    case 6: check<pl::SyncRequest>(rest); break;
    case 7: check<pl::SyncResponse>(rest); break;
    case 8: check<pl::Config>(rest); break;
    case 9: check<pl::PlatformData>(rest); break;
    case 10: check<pl::FlowAcls>(rest); break;
    case 11: check<pl::Groups>(rest); break;
    case 12: check<pl::RemoteExecResponse>(rest); break;
    default: check<ombrix::kinds2::Req>(rest); break;
  }
  return 0;
}
