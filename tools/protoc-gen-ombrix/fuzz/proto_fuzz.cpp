// libFuzzer target over a few generated decoders. The first byte picks the
// record; a record that decodes must encode, decode again and encode to the
// same bytes, and print its text and JSON forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/ctl/common/jsonparser/value.h"
#include "message/common/common.pb.h"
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
  (void)ombrix::jsonparser::Write(m.ToJSON());
  M merged = m;
  merged.Merge(again);
  merged.DiscardUnknown();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: check<ombrix::kinds2::All>(rest); break;
    case 1: check<ombrix::kinds3::All3>(rest); break;
    case 2: check<ombrix::kinds3::ReadRequest>(rest); break;
    case 3: check<ombrix::common::KubernetesAPIInfo>(rest); break;
    default: check<ombrix::kinds2::Req>(rest); break;
  }
  return 0;
}
