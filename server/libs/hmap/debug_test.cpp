/*
 * Checks that Debugger::Deregister removes one matching entry per argument, earliest first, using
 * a map stub whose inspection methods do nothing.
 */
#include <gtest/gtest.h>

#include "server/libs/hmap/debug.h"

namespace ombrix::hmap {
namespace {

class FakeMap : public Debug {
 public:
  std::vector<uint8_t> GetCollisionChain() override { return {}; }
  std::string ID() const override { return "fake"; }
  int KeySize() const override { return 16; }
  void SetCollisionChainDebugThreshold(int) override {}
};

TEST(Debugger, DeregisterRemovesOneEntryPerArgument) {
  Debugger d;
  FakeMap a, b, c;
  d.Register({&a, &b, &a, &c, &a});
  // The two a arguments remove the first and second registered a, leaving the last one after b and
  // c.
  d.Deregister({&a, &a});
  EXPECT_EQ(d.Items(), (std::vector<Debug*>{&b, &c, &a}));
  d.Deregister({&c, &c, &b});  // the second c is not there any more: skipped
  EXPECT_EQ(d.Items(), (std::vector<Debug*>{&a}));
  d.Deregister({});
  d.Deregister({&a});
  EXPECT_TRUE(d.Items().empty());
}

}  // namespace
}  // namespace ombrix::hmap
