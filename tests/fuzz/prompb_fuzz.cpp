// The remote-write and remote-read records: the first byte picks the record,
// the rest is its wire form. A write request's labels are views into the
// input held in one shared buffer, so it also gets the paths a receiver
// takes: decoding again into a reset record, and taking its texts as its own
// before the input goes away.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/libs/datatype/prompb/prompb.h"
#include "tests/fuzz/record_check.h"

namespace pb = ombrix::datatype::prompb;
using ombrix::fuzz::CheckRecord;

namespace {

void CheckWriteRequest(std::string_view data) {
  CheckRecord<pb::WriteRequest>(data);
  pb::WriteRequest r;
  if (!r.Unmarshal(data)) return;
  const auto once = r.Marshal();
  if (!once) std::abort();

  // Decoding the same bytes into a reset record gives the same record.
  r.ResetWithBufferReserved();
  if (!r.Unmarshal(data)) std::abort();
  const auto twice = r.Marshal();
  if (!twice || *twice != *once) std::abort();

  // Owned texts outlive the input they were read from.
  pb::WriteRequest owned;
  {
    std::string copy(data);
    if (!owned.Unmarshal(copy)) std::abort();
    owned.OwnTexts();
    copy.assign(copy.size(), '\xff');
  }
  const auto after = owned.Marshal();
  if (!after || *after != *once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool ready = (pb::Init(), true);
  (void)ready;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: CheckWriteRequest(rest); break;
    case 1: CheckRecord<pb::ReadRequest>(rest); break;
    case 2: CheckRecord<pb::ReadResponse>(rest); break;
    case 3: CheckRecord<pb::ChunkedReadResponse>(rest); break;
    case 4: CheckRecord<pb::TimeSeries>(rest); break;
    default: CheckRecord<pb::MetricMetadata>(rest); break;
  }
  return 0;
}
