/*
 * Maps the controller's integer codes to display names and back, and reads a reply number's text
 * exactly enough to choose a name. A kindOf overload gives each enum a Kind, which holds its name
 * table and type name; lookup scans that table or falls back to "Type(value)". ReadReplyNumber
 * reduces any JSON number spelling to an int64_t, to decimal digits past 64 bits, or to the text
 * as received, and NumberString routes that result into lookup or the fallback.
 */
#include "cli/ctl/common/const.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <utility>

#include <fmt/format.h>

namespace ombrix::common {
namespace {

struct Name {
  int64_t value;
  std::string_view name;
};

// A name table and the type name used for codes it lacks.
struct Kind {
  std::span<const Name> table;
  std::string_view type;
};

// The first matching row wins; DomainType 3 matches no row and gives "DomainType(3)".
std::string lookup(Kind k, int64_t v) {
  for (const Name& n : k.table) {
    if (n.value == v) return std::string(n.name);
  }
  return fmt::format("{}({})", k.type, v);
}

constexpr Name kDomainType[] = {
    {-1, "UNKNOWN"},        {1, "openstack"},    {2, "vsphere"},
    {4, "tencent"},         {5, "filereader"},   {6, "aws"},
    {9, "aliyun"},          {10, "huawei_private"}, {11, "kubernetes"},
    {12, "simulation"},     {13, "huawei"},      {14, "qingcloud"},
    {15, "qingcloud_private"}, {18, "azure"},    {19, "apsara_stack"},
    {20, "tencent_tce"},    {23, "agent_sync"},  {24, "microsoft_acs"},
    {25, "baidu_bce"},      {26, "eshore"},      {27, "cloudtower"},
    {28, "nfvo"},           {29, "sugon"},       {30, "volcengine"},
    {31, "h3c"},
};
constexpr Name kDomainEnabled[] = {{0, "DISABLE"}, {1, "ENABLE"}};
constexpr Name kDomainState[] = {{1, "NORMAL"}, {3, "EXCEPTION"}, {4, "WARN"}};
constexpr Name kVtapState[] = {{0, "LOST"}, {1, "NORMAL"}, {2, "DISABLE"}, {3, "PENDING"}};
constexpr Name kVtapType[] = {
    {1, "KVM"},    {2, "ESXI"},   {3, "CHOST_VM"},  {5, "CHOST_BM"},  {6, "DEDICATED"},
    {7, "K8S_BM"}, {8, "K8S_VM"}, {9, "TUN_DECAP"}, {10, "HYPER_V"}, {12, "K8S_SIDECAR"},
};
constexpr Name kVtapTapMode[] = {{0, "local"}, {1, "mirror"}, {2, "dedicated"}};
constexpr Name kPluginType[] = {{1, "WASM"}, {2, "SO"}, {3, "LUA"}};
constexpr Name kPluginUser[] = {{1, "AGENT"}, {2, "SERVER"}};

// Chosen by enum type alone, so NumberString can pass E{} as a tag.
constexpr Kind kindOf(DomainType) { return {kDomainType, "DomainType"}; }
constexpr Kind kindOf(DomainEnabled) { return {kDomainEnabled, "DomainEnabled"}; }
constexpr Kind kindOf(DomainState) { return {kDomainState, "DomainState"}; }
constexpr Kind kindOf(VtapState) { return {kVtapState, "VtapState"}; }
constexpr Kind kindOf(VtapType) { return {kVtapType, "VtapType"}; }
constexpr Kind kindOf(VtapTapMode) { return {kVtapTapMode, "VtapTapMode"}; }
constexpr Kind kindOf(PluginType) { return {kPluginType, "PluginType"}; }
constexpr Kind kindOf(PluginUser) { return {kPluginUser, "PluginUser"}; }

}  // namespace

ReplyNumber ReadReplyNumber(std::string_view text) {
  using K = ReplyNumber::Kind;
  // Empty text reads as a fitting 0, so NumberString prints whatever code 0 prints.
  if (text.empty()) return {};
  // The common case: a short run of digits fits as it stands.
  if (text.size() <= 18 && text.find_first_of(".eE") == std::string_view::npos) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Eighteen characters cannot overflow int64_t; text that from_chars rejects or leaves partly
    // unread, like "+5", falls through to the full parse.
    if (ec == std::errc() && end == text.data() + text.size()) return {K::fits, v, {}};
  }
  const auto asReceived = [text] { return ReplyNumber{K::other, 0, std::string(text)}; };
  // Grammar of a JSON number: -? int (. digits)? ([eE] [+-]? digits)?
  std::size_t i = 0;
  // Indexing is safe because empty text returned above. Only '-' is taken as a sign, so "+5" is
  // kept as received.
  const bool negative = text[0] == '-';
  if (negative) ++i;
  auto digitsFrom = [&](std::size_t from) {
    std::size_t j = from;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    return j;
  };
  std::size_t intEnd = digitsFrom(i);
  if (intEnd == i) return asReceived();
  std::string_view intPart = text.substr(i, intEnd - i);
  std::string_view frac;
  i = intEnd;
  if (i < text.size() && text[i] == '.') {
    std::size_t end = digitsFrom(i + 1);
    if (end == i + 1) return asReceived();
    frac = text.substr(i + 1, end - i - 1);
    i = end;
  }
  // The exponent, saturated: any value past the bound reads alike.
  int64_t exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
    std::size_t end = digitsFrom(i);
    if (end == i) return asReceived();
    // Capping at 2^40 keeps exp * 10 + 9 inside int64_t, and any exponent that large already
    // yields the same result as the cap.
    for (; i < end; ++i) exp = std::min<int64_t>(exp * 10 + (text[i] - '0'), int64_t{1} << 40);
    if (expNegative) exp = -exp;
  }
  if (i != text.size()) return asReceived();

  // Value = mantissa digits x 10^scale, with no leading or trailing zeros.
  std::string mantissa;
  mantissa.reserve(intPart.size() + frac.size());
  mantissa.append(intPart).append(frac);
  // find_first_not_of gives npos for all zeros, and the min maps that to size.
  const std::size_t lead = std::min(mantissa.find_first_not_of('0'), mantissa.size());
  if (lead == mantissa.size()) return {};  // 0, -0, 0.0e7
  const std::size_t last = mantissa.find_last_not_of('0');
  // The exponent, less the digits after the point, plus the trailing zeros dropped: "0.03E+2"
  // gives mantissa "3" with scale 2 - 2 + 0 = 0, and "70e-1" gives "7" with scale -1 - 0 + 1 = 0.
  int64_t scale = exp - static_cast<int64_t>(frac.size()) + static_cast<int64_t>(mantissa.size() - 1 - last);
  mantissa = mantissa.substr(lead, last + 1 - lead);
  // The last kept digit is nonzero, so a negative scale is never an integer: "7.9" is "79" at
  // scale -1.
  if (scale < 0) return asReceived();  // a fraction
  // "1e308" spells 309 digits and is written out; "1e309" would spell 310.
  if (static_cast<int64_t>(mantissa.size()) + scale > static_cast<int64_t>(kMaxSpelledDigits)) return asReceived();

  std::string digits = negative ? "-" : "";
  digits.append(mantissa).append(static_cast<std::size_t>(scale), '0');
  int64_t v = 0;
  // Past int64_t, from_chars fails and "1e20" becomes beyond with 21 digits;
  // "-9223372036854775808e0" still fits.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc() && end == digits.data() + digits.size()) return {K::fits, v, {}};
  return {K::beyond, 0, std::move(digits)};
}

std::string String(DomainType v) { return lookup(kindOf(v), v); }
std::string String(DomainEnabled v) { return lookup(kindOf(v), v); }
std::string String(DomainState v) { return lookup(kindOf(v), v); }
std::string String(VtapState v) { return lookup(kindOf(v), v); }
std::string String(VtapType v) { return lookup(kindOf(v), v); }
std::string String(VtapTapMode v) { return lookup(kindOf(v), v); }
std::string String(PluginType v) { return lookup(kindOf(v), v); }
std::string String(PluginUser v) { return lookup(kindOf(v), v); }

template <class E>
std::string NumberString(std::string_view text) {
  ReplyNumber n = ReadReplyNumber(text);
  // A beyond result prints its spelled digits, and other prints its input unchanged, inside the
  // type name.
  if (n.kind == ReplyNumber::Kind::fits) return lookup(kindOf(E{}), n.value);
  return fmt::format("{}({})", kindOf(E{}).type, n.text);
}

// The template is defined here, so these eight are the only instantiations callers can link.
template std::string NumberString<DomainType>(std::string_view);
template std::string NumberString<DomainEnabled>(std::string_view);
template std::string NumberString<DomainState>(std::string_view);
template std::string NumberString<VtapState>(std::string_view);
template std::string NumberString<VtapType>(std::string_view);
template std::string NumberString<VtapTapMode>(std::string_view);
template std::string NumberString<PluginType>(std::string_view);
template std::string NumberString<PluginUser>(std::string_view);

// The match is exact and case-sensitive; "UNKNOWN" is absent from DomainTypes and reaches the
// fallback.
DomainType GetDomainTypeByName(std::string_view name) {
  for (DomainType t : DomainTypes) {
    if (String(t) == name) return t;
  }
  return DOMAIN_TYPE_UNKNOWN;
}

// An unmatched name, the empty one included, cannot be told apart from "local".
VtapTapMode GetVtapTapModeByName(std::string_view name) {
  for (VtapTapMode m : VtapTapModes) {
    if (String(m) == name) return m;
  }
  return VTAP_TAP_MODE_LOCAL;
}

}  // namespace ombrix::common
