// Durations and RFC 3339 times from the command line and from replies: any
// text parses or fails cleanly, and what parses formats to a text that
// parses to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/command/duration.h"
#include "server/common/time.h"

using namespace ombrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto d = command::ParseDuration(text)) {
    auto back = command::ParseDuration(command::FormatDuration(*d));
    if (!back || *back != *d) std::abort();
  }
  if (auto t = servercommon::ParseRFC3339(text)) {
    auto back = servercommon::ParseRFC3339(servercommon::FormatRFC3339(*t));
    if (!back || servercommon::FormatRFC3339(*back) != servercommon::FormatRFC3339(*t)) std::abort();
  }
  return 0;
}
