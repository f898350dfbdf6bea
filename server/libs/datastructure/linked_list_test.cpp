/*
 * Tests that LinkedList::Remove calls its filter once per element, head to tail, and leaves head,
 * tail, order and length right. A second test checks that nodes go back to the shared element pool
 * while the values they pointed at stay untouched.
 */
#include "server/libs/datastructure/linked_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace ombrix::datastructure {
namespace {

// Walks the list from head to tail with the iterator and collects the values the stored pointers
// point at.
std::vector<int> values(const LinkedList<int>& l) {
  std::vector<int> out;
  for (auto it = l.Iterator(); !it.Empty(); it.Next()) out.push_back(*it.Value());
  return out;
}

// Each case builds a fresh list over the same five ints, so the cases cannot affect one another.
TEST(LinkedList, RemoveKeepsHeadTailAndOrder) {
  int v[5] = {0, 1, 2, 3, 4};
  struct Case {
    const char* name;
    bool (*filter)(int*);
    std::vector<int> left;
  };
  const Case cases[] = {
      {"everything", [](int*) { return true; }, {}},
      {"nothing", [](int*) { return false; }, {0, 1, 2, 3, 4}},
      {"only the last", [](int* x) { return *x == 4; }, {0, 1, 2, 3}},
      {"only the first", [](int* x) { return *x == 0; }, {1, 2, 3, 4}},
      {"odd ones", [](int* x) { return *x % 2 == 1; }, {0, 2, 4}},
      {"a run at the end", [](int* x) { return *x >= 2; }, {0, 1}},
  };
  for (const Case& c : cases) {
    LinkedList<int> l;
    for (int& x : v) l.PushBack(&x);
    std::vector<int> seen;
    l.Remove([&](int* x) {
      seen.push_back(*x);
      return c.filter(x);
    });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4})) << c.name;
    EXPECT_EQ(values(l), c.left) << c.name;
    EXPECT_EQ(l.Len(), static_cast<int64_t>(c.left.size())) << c.name;
    // head and tail must still be right: appending lands after the last kept.
    int extra = 9;
    l.PushBack(&extra);
    auto want = c.left;
    want.push_back(9);
    EXPECT_EQ(values(l), want) << c.name;
  }
}

// The element pool is process-wide, so in-use counts are compared against the count taken at the
// start, not against zero. The list's destructor must give back the last node.
TEST(LinkedList, NodesGoBackToThePoolValuesAreUntouched) {
  auto before = ElementPool().counter().InUseObjects();
  int a = 1, b = 2;
  {
    LinkedList<int> l;
    l.PushBack(&a);
    l.PushBack(&b);
    EXPECT_EQ(ElementPool().counter().InUseObjects(), before + 2);
    l.Remove([](int* x) { return *x == 1; });
    EXPECT_EQ(ElementPool().counter().InUseObjects(), before + 1);
  }
  EXPECT_EQ(ElementPool().counter().InUseObjects(), before);
  EXPECT_EQ(a + b, 3);
}

}  // namespace
}  // namespace ombrix::datastructure
