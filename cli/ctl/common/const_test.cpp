#include "cli/ctl/common/const.h"

#include <gtest/gtest.h>

#include <set>

#include "cli/ctl/common/utils.h"

namespace ombrix::common {
namespace {

TEST(NameTables, String) {
  struct Case {
    std::string got, want;
  };
  for (const auto& c : std::vector<Case>{
           {String(DomainType(-1)), "UNKNOWN"},
           {String(DomainType(3)), "DomainType(3)"},
           {String(DomainType(27)), "cloudtower"},
           {String(DomainType(31)), "h3c"},
           {String(DomainType(0)), "DomainType(0)"},
           {String(DomainEnabled(1)), "ENABLE"},
           {String(DomainEnabled(2)), "DomainEnabled(2)"},
           {String(DomainState(2)), "DomainState(2)"},
           {String(DomainState(3)), "EXCEPTION"},
           {String(VtapType(12)), "K8S_SIDECAR"},
           {String(VtapType(11)), "VtapType(11)"},
           {String(VtapType(0)), "VtapType(0)"},
           {String(VtapType(3)), "CHOST_VM"},
           {String(VtapState(0)), "LOST"},
           {String(VtapState(-1)), "VtapState(-1)"},
           {String(VtapTapMode(2)), "dedicated"},
           {String(VtapTapMode(3)), "VtapTapMode(3)"},
           {String(PluginType(3)), "LUA"},
           {String(PluginType(0)), "PluginType(0)"},
           {String(PluginUser(2)), "SERVER"},
           {String(PluginUser(-9)), "PluginUser(-9)"},
       }) {
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(NameTables, Lookups) {
  EXPECT_EQ(GetDomainTypeByName("aws"), DOMAIN_TYPE_AWS);
  EXPECT_EQ(GetDomainTypeByName("AWS"), DOMAIN_TYPE_UNKNOWN);
  EXPECT_EQ(GetDomainTypeByName("UNKNOWN"), DOMAIN_TYPE_UNKNOWN);
  EXPECT_EQ(GetDomainTypeByName("cloudtower"), DOMAIN_TYPE_CLOUD_TOWER);
  EXPECT_EQ(GetDomainTypeByName("cloud_tower"), DOMAIN_TYPE_UNKNOWN);
  EXPECT_EQ(GetVtapTapModeByName("mirror"), VTAP_TAP_MODE_MIRROR);
  EXPECT_EQ(GetVtapTapModeByName("Mirror"), VTAP_TAP_MODE_LOCAL);
  EXPECT_EQ(GetVtapTapModeByName(""), VTAP_TAP_MODE_LOCAL);
}

TEST(NameTables, Lists) {
  EXPECT_EQ(DomainTypes.size(), 24u);
  EXPECT_TRUE(std::is_sorted(DomainTypes.begin(), DomainTypes.end()));
  for (DomainType t : DomainTypes) EXPECT_EQ(String(t).find("DomainType("), std::string::npos);
  EXPECT_EQ(RESOURCE_TYPES.size(), 44u);
  EXPECT_EQ(std::set<std::string_view>(RESOURCE_TYPES.begin(), RESOURCE_TYPES.end()).size(), 44u);
  EXPECT_EQ(RESOURCE_TYPES.front(), "SubDomains");
  EXPECT_EQ(RESOURCE_TYPES.back(), "VIPs");
  EXPECT_EQ(DefaultTimeout, std::chrono::seconds(30));
}

TEST(IsChineseChar, Class) {
  struct Case {
    std::string text;
    bool want;
  };
  for (const auto& c : std::vector<Case>{
           {"", false},
           {"abc123", false},
           {"~", true},
           {"(", true},
           {"a|b", true},
           {"，", true},
           {"中", true},
           {"\xE9\xBE\xA5", true},   // U+9FA5, the last of the range
           {"\xE9\xBE\xA6", false},  // U+9FA6
           {"ー", false},
           {"[]", false},
           {"\xFF", false},
       }) {
    EXPECT_EQ(IsChineseChar(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace ombrix::common
