/*
 * Checks Cache eviction after inserts, which calls refresh the order, how AddOrGet differs from
 * Add, and zero-capacity and empty caches.
 */
#include "server/libs/lru/lru.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix::lru {
namespace {

using S = std::vector<std::string>;

TEST(Cache, EvictsTheLeastRecentlyUsedAfterInsert) {
  Cache<std::string, int> c(2);
  c.Add("a", 1);
  c.Add("b", 2);
  c.Add("c", 3);
  EXPECT_EQ(c.Keys(), (S{"b", "c"}));
  // Get makes b the most recent, so adding d evicts c.
  EXPECT_EQ(c.Get("b"), (std::pair{2, true}));
  c.Add("d", 4);
  EXPECT_EQ(c.Keys(), (S{"b", "d"}));
  EXPECT_EQ(c.Values(), (std::vector<int>{2, 4}));

  // Peek and Contain leave the order; Get protects.
  EXPECT_TRUE(c.Contain("b"));
  EXPECT_EQ(c.Peek("b"), (std::pair{2, true}));
  // Peek left b the least recent, so inserting e evicts it.
  c.Add("e", 5);
  EXPECT_EQ(c.Keys(), (S{"d", "e"}));
}

TEST(Cache, AddOrGetKeepsAddOverwrites) {
  Cache<std::string, int> c(3);
  EXPECT_EQ(c.AddOrGet("a", 1), (std::pair{1, false}));
  c.Add("b", 2);
  // A present key keeps its value 1 and becomes the most recent: order b, a.
  EXPECT_EQ(c.AddOrGet("a", 9), (std::pair{1, true}));
  EXPECT_EQ(c.Keys(), (S{"b", "a"}));
  c.Add("a", 7);
  EXPECT_EQ(c.Peek("a"), (std::pair{7, true}));
  c.Remove("a");
  c.Remove("zz");
  EXPECT_EQ(c.Len(), 1);
  EXPECT_FALSE(c.Contain("a"));
}

TEST(Cache, ZeroCapacityAndEmptyStates) {
  Cache<int, int> z(0);
  // Each key is evicted by its own insertion, yet AddOrGet still returns the given value and
  // false.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(z.AddOrGet(i, 5), (std::pair{5, false}));
  EXPECT_EQ(z.Len(), 0);

  Cache<int, int> c(2);
  auto check = [](Cache<int, int>& e) {
    EXPECT_EQ(e.Get(1), (std::pair{0, false}));
    EXPECT_EQ(e.Peek(1), (std::pair{0, false}));
    EXPECT_FALSE(e.Contain(1));
    e.Remove(1);
    EXPECT_EQ(e.Len(), 0);
    EXPECT_TRUE(e.Keys().empty());
    EXPECT_TRUE(e.Values().empty());
    e.Clear();
  };
  // Runs on a cache before any insert, and again after Clear.
  check(c);
  c.Add(1, 1);
  c.Clear();
  check(c);
  c.Add(2, 2);
  EXPECT_EQ(c.Keys(), (std::vector<int>{2}));
}

}  // namespace
}  // namespace ombrix::lru
