/*
 * Carries an IP through the gob value encoding as its text alone; decoding replaces only the text,
 * leaving the bytes and number untouched.
 */
#include "server/libs/datatype/base_type.h"

#include "server/libs/gob/gob.h"

namespace ombrix::datatype {

std::expected<std::string, std::string> IP::GobEncode() const { return gob::EncodeText(ipStr_); }

std::expected<void, std::string> IP::GobDecode(std::string_view b) {
  auto text = gob::DecodeText(b);
  if (!text) return std::unexpected(text.error());
  ipStr_ = std::move(*text);
  return {};
}

static_assert(gob::Hooks<IP>);

}  // namespace ombrix::datatype
