#include "server/libs/datatype/base_type.h"

#include <span>

namespace ombrix::datatype {

namespace {

// The value encoding's unsigned numbers: one byte below 128, else the
// negated byte count followed by the big-endian bytes.
void putUint(std::vector<uint8_t>& out, uint64_t v) {
  if (v < 128) {
    out.push_back(uint8_t(v));
    return;
  }
  uint8_t be[8];
  int n = 0;
  for (uint64_t x = v; x != 0; x >>= 8) be[n++] = uint8_t(x);
  out.push_back(uint8_t(-n));
  for (int i = n - 1; i >= 0; i--) out.push_back(be[i]);
}

bool getUint(std::span<const uint8_t>& in, uint64_t& v) {
  if (in.empty()) return false;
  const uint8_t b = in[0];
  in = in.subspan(1);
  if (b < 128) {
    v = b;
    return true;
  }
  const int n = 256 - b;
  if (n > 8 || in.size() < size_t(n)) return false;
  v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | in[i];
  in = in.subspan(n);
  return true;
}

// Type id of the predefined text type, as the encoding writes signed ids.
constexpr uint8_t kStringTypeId = 0x0C;

}  // namespace

std::expected<std::string, std::string> IP::GobEncode() const {
  std::vector<uint8_t> body = {kStringTypeId, 0x00};
  putUint(body, ipStr_.size());
  body.insert(body.end(), ipStr_.begin(), ipStr_.end());
  std::vector<uint8_t> out;
  out.reserve(body.size() + 9);
  putUint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return std::string(out.begin(), out.end());
}

std::expected<void, std::string> IP::GobDecode(std::string_view text) {
  std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  uint64_t len = 0, n = 0;
  if (!getUint(b, len) || len > b.size()) return std::unexpected("unexpected EOF");
  std::span<const uint8_t> body = b.first(len);
  if (body.size() < 2 || body[0] != kStringTypeId || body[1] != 0x00)
    return std::unexpected("gob: decoding into local type *string, received remote type something else");
  body = body.subspan(2);
  if (!getUint(body, n) || n > body.size()) return std::unexpected("unexpected EOF");
  ipStr_.assign(reinterpret_cast<const char*>(body.data()), n);
  return {};
}

}  // namespace ombrix::datatype
