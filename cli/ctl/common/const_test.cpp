/*
 * Checks the name tables through their public functions: String's fallback spelling for codes in
 * gaps and outside each table, NumberString over many spellings of one value, the case-sensitive
 * reverse lookups and their defaults, the shape of the constant lists, and IsChineseChar from
 * utils.h. Three tests loop over a vector of cases.
 */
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
  // The cases pair codes in a table's gaps, below it and above it with codes in it, such as
  // DomainType 3 against 27.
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

// Every spelling of a reply number: the name only for an integer that fits,
// whatever its form; an integer past 64 bits in decimal; anything else as
// received.
TEST(NameTables, NumberSpellings) {
  struct Case {
    std::string text, type, state;
  };
  // big has exactly kMaxSpelledDigits nines. It is too long for the fast path, has scale 0 and is
  // too large for int64_t, so it is beyond and prints as given. spelled is what "1e308" expands
  // to.
  const std::string big(309, '9');
  const std::string spelled = "1" + std::string(308, '0');
  // Each text is named as both VtapType and VtapState, whose tables differ: 7 has a name only in
  // VtapType, and 0 has one only in VtapState.
  for (const auto& c : std::vector<Case>{
           {"7", "K8S_BM", "VtapState(7)"},
           {"", "VtapType(0)", "LOST"},  // not a number
           {"-0", "VtapType(0)", "LOST"},
           {"0e400", "VtapType(0)", "LOST"},
           {"-0.0e-9", "VtapType(0)", "LOST"},
           {"7.0", "K8S_BM", "VtapState(7)"},
           {"70e-1", "K8S_BM", "VtapState(7)"},
           {"0.03E+2", "CHOST_VM", "PENDING"},
           {"1e2", "VtapType(100)", "VtapState(100)"},
           {"-1E0", "VtapType(-1)", "VtapState(-1)"},
           {"7.9", "VtapType(7.9)", "VtapState(7.9)"},
           {"4.5", "VtapType(4.5)", "VtapState(4.5)"},
           {"-0.5", "VtapType(-0.5)", "VtapState(-0.5)"},
           {"1e-400", "VtapType(1e-400)", "VtapState(1e-400)"},
           {"9223372036854775807", "VtapType(9223372036854775807)", "VtapState(9223372036854775807)"},
           {"-9223372036854775808e0", "VtapType(-9223372036854775808)", "VtapState(-9223372036854775808)"},
           {"9223372036854775808", "VtapType(9223372036854775808)", "VtapState(9223372036854775808)"},
           {"18446744073709551616", "VtapType(18446744073709551616)", "VtapState(18446744073709551616)"},
           {"1e20", "VtapType(100000000000000000000)", "VtapState(100000000000000000000)"},
           {"-1.5e20", "VtapType(-150000000000000000000)", "VtapState(-150000000000000000000)"},
           {"1e19", "VtapType(10000000000000000000)", "VtapState(10000000000000000000)"},
           {"1e30", "VtapType(1000000000000000000000000000000)", "VtapState(1000000000000000000000000000000)"},
           {"1e308", "VtapType(" + spelled + ")", "VtapState(" + spelled + ")"},
           {"1e309", "VtapType(1e309)", "VtapState(1e309)"},
           {"1E400", "VtapType(1E400)", "VtapState(1E400)"},
           {"1e99999999999999999999999", "VtapType(1e99999999999999999999999)",
            "VtapState(1e99999999999999999999999)"},
           {big, "VtapType(" + big + ")", "VtapState(" + big + ")"},
           {"1e", "VtapType(1e)", "VtapState(1e)"},  // no JSON number
       }) {
    // Streaming the text names the failing case in the report.
    EXPECT_EQ(NumberString<VtapType>(c.text), c.type) << c.text;
    EXPECT_EQ(NumberString<VtapState>(c.text), c.state) << c.text;
  }
  // Beyond and fractional texts fall back the same way for the small tables, while any integral
  // spelling of 1 or 2 still gets a name.
  EXPECT_EQ(NumberString<DomainEnabled>("1e30"), "DomainEnabled(1000000000000000000000000000000)");
  EXPECT_EQ(NumberString<DomainEnabled>("1.0"), "ENABLE");
  EXPECT_EQ(NumberString<PluginUser>("2e0"), "SERVER");
  EXPECT_EQ(NumberString<PluginType>("0.5"), "PluginType(0.5)");
}

// Matching is exact and case-sensitive. A name that DomainTypes lacks, "UNKNOWN" included, yields
// DOMAIN_TYPE_UNKNOWN, and an unmatched tap mode falls back to LOCAL.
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
  // is_sorted checks the ascending order the header states for DomainTypes.
  EXPECT_TRUE(std::is_sorted(DomainTypes.begin(), DomainTypes.end()));
  // No listed kind may print the fallback, so each one has a table row and can be found by name.
  for (DomainType t : DomainTypes) EXPECT_EQ(String(t).find("DomainType("), std::string::npos);
  EXPECT_EQ(RESOURCE_TYPES.size(), 44u);
  // The set collapses duplicates, so a size of 44 means every key is distinct.
  EXPECT_EQ(std::set<std::string_view>(RESOURCE_TYPES.begin(), RESOURCE_TYPES.end()).size(), 44u);
  EXPECT_EQ(RESOURCE_TYPES.front(), "SubDomains");
  EXPECT_EQ(RESOURCE_TYPES.back(), "VIPs");
  EXPECT_EQ(DefaultTimeout, std::chrono::seconds(30));
}

// The cases fix IsChineseChar's expected answers. Empty text and plain letters and digits are
// false, some ASCII punctuation such as "~", "(" and "|" is true while "[]" is false, and a lone
// invalid byte is false.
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
