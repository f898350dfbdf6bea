#include "server/libs/flow-metrics/tag.h"

#include <gtest/gtest.h>

namespace ombrix::flow_metrics {
namespace {

TEST(TAPSide, Names) {
  struct Case {
    int value;
    std::string_view name;
  };
  const Case cases[] = {
      {0, "rest"}, {1, "c"},      {2, "s"},     {3, ""},      {4, "local"},   {9, "c-nd"},
      {26, "s-gw-hv"}, {42, "s-p"}, {47, ""}, {48, "app"}, {50, "s-app"}, {51, ""}, {255, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(String(static_cast<TAPSideEnum>(c.value)), c.name) << c.value;
  int named = 0;
  for (auto n : TAPSideEnumsString) named += !n.empty();
  EXPECT_EQ(named, 17);
}

TEST(TAPSide, ValuesSplitIntoSideAndSideType) {
  const TAPSideEnum sides[] = {TAPSideEnum::ClientGatewayHypervisor, TAPSideEnum::ServerProcess,
                               TAPSideEnum::ClientApp};
  const SideType types[] = {SideType::GatewayHypervisorSide, SideType::ProcessSide, SideType::AppSide};
  const uint8_t which[] = {1, 2, 1};
  for (int i = 0; i < 3; i++) {
    auto v = static_cast<uint8_t>(sides[i]);
    EXPECT_EQ(v & SIDE_TYPE_MASK, static_cast<uint8_t>(types[i]));
    EXPECT_EQ(v & CLIENT_SERVER_MASK, which[i]);
  }
}

}  // namespace
}  // namespace ombrix::flow_metrics
