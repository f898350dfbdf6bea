/*
 * Pins Jenkins128 to fixed outputs and checks that equal halves give 0 and swapped halves give the
 * same hash.
 */
#include <gtest/gtest.h>

#include "server/libs/hmap/keyhash/jenkins.h"

namespace ombrix::keyhash {
namespace {

TEST(Jenkins128, KnownValues) {
  EXPECT_EQ(static_cast<uint32_t>(Jenkins128(1, 0)), 0x478F325Eu);
  EXPECT_EQ(static_cast<uint32_t>(Jenkins128(1, 2)), 0xD8BEFEBAu);
  // Its top bit is set, so the signed result is negative.
  EXPECT_LT(Jenkins128(1, 2), 0);
  // Equal halves cancel out.
  for (uint64_t k : {uint64_t{0}, uint64_t{1}, uint64_t{0xdeadbeef}, ~uint64_t{0}}) {
    EXPECT_EQ(Jenkins128(k, k), 0) << k;
  }
  static_assert(Jenkins128(1, 0) == Jenkins128(0, 1));
}

}  // namespace
}  // namespace ombrix::keyhash
