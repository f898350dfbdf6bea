/*
 * Checks each table's size, a hit and a miss through Lookup, and that errResponse holds an empty
 * JSON object.
 */
#include "server/controller/common/common.h"

#include <gtest/gtest.h>

namespace ombrix::controller::common {
namespace {

TEST(DisplayTables, EntriesAndMisses) {
  Init();
  EXPECT_EQ(VTapStateToChinese().size(), 4u);
  EXPECT_EQ(VtapTapModeName().size(), 4u);
  EXPECT_EQ(Lookup(VTapStateToChinese(), 3), "未注册");
  // A miss yields a default string_view, which compares equal to "".
  EXPECT_EQ(Lookup(VTapStateToChinese(), 4), "");
  EXPECT_EQ(Lookup(VtapTapModeName(), 3), "隧道解封装");
  EXPECT_EQ(Lookup(VtapTapModeName(), 4), "");
  EXPECT_EQ(Lookup(DomainTypeToIconID(), KUBERNETES), 14);
  // An int table's miss yields 0, the same as an entry whose value is 0.
  EXPECT_EQ(Lookup(DomainTypeToIconID(), 9), 0);
  EXPECT_EQ(Lookup(ProtocolMap(), "TCP"), 6);
  EXPECT_EQ(Lookup(ProtocolMap(), "UDP"), 17);
  // Matching is case-sensitive: only "TCP" is a key.
  EXPECT_FALSE(ProtocolMap().contains("tcp"));
  EXPECT_EQ(Lookup(PluginTypeName(), PLUGIN_TYPE_SO), "so");
  EXPECT_FALSE(PluginTypeName().contains(PLUGIN_TYPE_LUA));
  EXPECT_EQ(Lookup(archDict(), "amd64"), ARCH_X86);
  EXPECT_EQ(Lookup(archDict(), "arm"), ARCH_ARM);
  EXPECT_FALSE(archDict().contains("arm64"));
  // ASSERT stops the test here, so the dereferences below never run on an absent value.
  ASSERT_TRUE(errResponse().has_value());
  EXPECT_TRUE(errResponse()->IsObject());
  EXPECT_EQ(errResponse()->Size(), 0u);
}

}  // namespace
}  // namespace ombrix::controller::common
