#include "cli/ctl/common/const.h"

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

struct Kind {
  std::span<const Name> table;
  std::string_view type;
};

std::string lookup(Kind k, int64_t v) {
  for (const Name& n : k.table) {
    if (n.value == v) return std::string(n.name);
  }
  return fmt::format("{}({})", k.type, v);
}

// A JSON integer (no fraction, no exponent) that int64_t cannot hold.
bool beyond64(std::string_view text) {
  if (text.empty() || text.find_first_of(".eE") != std::string_view::npos) return false;
  int64_t v = 0;
  return std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc::result_out_of_range;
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

constexpr Kind kindOf(DomainType) { return {kDomainType, "DomainType"}; }
constexpr Kind kindOf(DomainEnabled) { return {kDomainEnabled, "DomainEnabled"}; }
constexpr Kind kindOf(DomainState) { return {kDomainState, "DomainState"}; }
constexpr Kind kindOf(VtapState) { return {kVtapState, "VtapState"}; }
constexpr Kind kindOf(VtapType) { return {kVtapType, "VtapType"}; }
constexpr Kind kindOf(VtapTapMode) { return {kVtapTapMode, "VtapTapMode"}; }
constexpr Kind kindOf(PluginType) { return {kPluginType, "PluginType"}; }
constexpr Kind kindOf(PluginUser) { return {kPluginUser, "PluginUser"}; }

}  // namespace

std::string String(DomainType v) { return lookup(kindOf(v), v); }
std::string String(DomainEnabled v) { return lookup(kindOf(v), v); }
std::string String(DomainState v) { return lookup(kindOf(v), v); }
std::string String(VtapState v) { return lookup(kindOf(v), v); }
std::string String(VtapType v) { return lookup(kindOf(v), v); }
std::string String(VtapTapMode v) { return lookup(kindOf(v), v); }
std::string String(PluginType v) { return lookup(kindOf(v), v); }
std::string String(PluginUser v) { return lookup(kindOf(v), v); }

template <class E>
std::string NumberString(std::string_view text, int64_t value) {
  if (beyond64(text)) return fmt::format("{}({})", kindOf(E{}).type, text);
  return lookup(kindOf(E{}), value);
}

template std::string NumberString<DomainType>(std::string_view, int64_t);
template std::string NumberString<DomainEnabled>(std::string_view, int64_t);
template std::string NumberString<DomainState>(std::string_view, int64_t);
template std::string NumberString<VtapState>(std::string_view, int64_t);
template std::string NumberString<VtapType>(std::string_view, int64_t);
template std::string NumberString<VtapTapMode>(std::string_view, int64_t);
template std::string NumberString<PluginType>(std::string_view, int64_t);
template std::string NumberString<PluginUser>(std::string_view, int64_t);

DomainType GetDomainTypeByName(std::string_view name) {
  for (DomainType t : DomainTypes) {
    if (String(t) == name) return t;
  }
  return DOMAIN_TYPE_UNKNOWN;
}

VtapTapMode GetVtapTapModeByName(std::string_view name) {
  for (VtapTapMode m : VtapTapModes) {
    if (String(m) == name) return m;
  }
  return VTAP_TAP_MODE_LOCAL;
}

}  // namespace ombrix::common
