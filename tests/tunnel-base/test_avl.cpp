#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "base/BAVL.h"

namespace {

struct Item {
  int key;
  BAVLNode node;
  bool inTree = false;
};

int itemCompare(const BAVLNode *a, const BAVLNode *b)
{
  const Item *ia = BAVL_CONTAINER(const_cast<BAVLNode *>(a), Item, node);
  const Item *ib = BAVL_CONTAINER(const_cast<BAVLNode *>(b), Item, node);
  if (ia->key != ib->key) {
    return ia->key < ib->key ? -1 : 1;
  }
  return ia == ib ? 0 : (ia < ib ? -1 : 1);
}

} // namespace

// The timer store and the fair queue rest on this tree: check it against an ordered set under a long
// random sequence of inserts and removals.
TEST(IntrusiveTree, MatchesAnOrderedSetUnderRandomOperations)
{
  std::mt19937 rng(12345);
  std::vector<Item> items(600);
  for (size_t i = 0; i < items.size(); i++) {
    items[i].key = static_cast<int>(rng() % 200); // many equal keys: ordered by address then
  }
  BAVL tree;
  BAVL_Init(&tree, itemCompare);
  auto less = [](const Item *a, const Item *b) { return a->key != b->key ? a->key < b->key : a < b; };
  std::set<Item *, decltype(less)> ref(less);

  for (int step = 0; step < 20000; step++) {
    Item &it = items[rng() % items.size()];
    if (it.inTree) {
      BAVL_Remove(&tree, &it.node);
      ref.erase(&it);
      it.inTree = false;
    } else {
      ASSERT_TRUE(BAVL_Insert(&tree, &it.node));
      ref.insert(&it);
      it.inTree = true;
    }
    if (step % 97 == 0) {
      ASSERT_TRUE(BAVL_Verify(&tree)) << "step " << step;
      std::vector<Item *> walked;
      for (BAVLNode *n = BAVL_First(&tree); n; n = BAVL_Next(n)) {
        walked.push_back(BAVL_CONTAINER(n, Item, node));
      }
      ASSERT_EQ(walked, std::vector<Item *>(ref.begin(), ref.end())) << "step " << step;
    }
  }
  // An equal key (the same object) is refused.
  for (Item &it : items) {
    if (it.inTree) {
      EXPECT_FALSE(BAVL_Insert(&tree, &it.node));
      break;
    }
  }
}
