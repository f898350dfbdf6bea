#include "server/libs/eventapi/eventapi.h"

#include <gtest/gtest.h>

namespace ombrix::eventapi {
namespace {

TEST(ResourceEvent, ReleaseClearsAndPoolsIgnoringNull) {
  ReleaseResourceEvent(nullptr);
  auto& counter = PoolResourceEvent().counter();
  EXPECT_EQ(counter.Name, "eventapi.ResourceEvent");
  auto before = counter.InUseObjects();
  ResourceEvent* e = PoolResourceEvent().Get();
  e->Type = "vm-created";
  e->AttributeIPs = {"10.0.0.1"};
  e->PodGroupType = 3;
  e->TeamID = 9;
  EXPECT_EQ(counter.InUseObjects(), before + 1);
  e->Release();
  EXPECT_EQ(counter.InUseObjects(), before);
  // The pool still holds the record: look at what it was given back as.
  EXPECT_TRUE(e->Type.empty());
  EXPECT_TRUE(e->AttributeIPs.empty());
  EXPECT_EQ(e->PodGroupType, 0);
  EXPECT_EQ(e->TeamID, 0);
}

}  // namespace
}  // namespace ombrix::eventapi
