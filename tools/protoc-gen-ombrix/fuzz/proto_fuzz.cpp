// libFuzzer target over generated decoders: the test schemas', common's and
// pelorin's big records. The first byte picks the record; a record that decodes must encode, decode again and encode to the
// same bytes, and print its text and JSON forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "message/common/common.pb.h"
#include "message/pelorin/pelorin.pb.h"
#include "tests/fuzz/record_check.h"
#include "tools/protoc-gen-ombrix/testdata/kinds2.pb.h"
#include "tools/protoc-gen-ombrix/testdata/kinds3.pb.h"

using ombrix::fuzz::CheckRecord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  namespace pl = ombrix::pelorin;
  switch (data[0] % 14) {
    case 0: CheckRecord<ombrix::kinds2::All>(rest); break;
    case 1: CheckRecord<ombrix::kinds3::All3>(rest); break;
    case 2: CheckRecord<ombrix::kinds3::ReadRequest>(rest); break;
    case 3: CheckRecord<ombrix::common::KubernetesAPIInfo>(rest); break;
    case 4: CheckRecord<ombrix::kinds2::Tree>(rest); break;
    case 5: CheckRecord<ombrix::kinds2::ManyRequired>(rest); break;
    case 6: CheckRecord<pl::SyncRequest>(rest); break;
    case 7: CheckRecord<pl::SyncResponse>(rest); break;
    case 8: CheckRecord<pl::Config>(rest); break;
    case 9: CheckRecord<pl::PlatformData>(rest); break;
    case 10: CheckRecord<pl::FlowAcls>(rest); break;
    case 11: CheckRecord<pl::Groups>(rest); break;
    case 12: CheckRecord<pl::RemoteExecResponse>(rest); break;
    default: CheckRecord<ombrix::kinds2::Req>(rest); break;
  }
  return 0;
}
