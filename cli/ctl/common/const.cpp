#include "cli/ctl/common/const.h"

#include <utility>

#include <fmt/format.h>

namespace ombrix::common {
namespace {

struct Name {
  int64_t value;
  std::string_view name;
};

template <std::size_t N>
std::string lookup(const Name (&table)[N], std::string_view type, int64_t v) {
  for (const Name& n : table) {
    if (n.value == v) return std::string(n.name);
  }
  return fmt::format("{}({})", type, v);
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

}  // namespace

std::string String(DomainType v) { return lookup(kDomainType, "DomainType", v); }
std::string String(DomainEnabled v) { return lookup(kDomainEnabled, "DomainEnabled", v); }
std::string String(DomainState v) { return lookup(kDomainState, "DomainState", v); }
std::string String(VtapState v) { return lookup(kVtapState, "VtapState", v); }
std::string String(VtapType v) { return lookup(kVtapType, "VtapType", v); }
std::string String(VtapTapMode v) { return lookup(kVtapTapMode, "VtapTapMode", v); }
std::string String(PluginType v) { return lookup(kPluginType, "PluginType", v); }
std::string String(PluginUser v) { return lookup(kPluginUser, "PluginUser", v); }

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
