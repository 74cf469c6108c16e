/*
 * Keeps a binary search tree height-balanced using parent-linked nodes that the caller supplies.
 * Insertion and removal relink nodes at one spot, then climb from there to the root, recomputing
 * heights and rotating wherever the two sides differ by more than one. First and Next walk in
 * ascending order by links alone. Only insertion and verification call the comparator, so a node's
 * key must keep its order while the node is in the tree.
 */
#include "base/BAVL.h"

#include <cstddef>

#include "base/debug.h"

namespace {

int height(const BAVLNode *n)
{
  return n ? n->height : 0;
}

void updateHeight(BAVLNode *n)
{
  int l = height(n->child[0]);
  int r = height(n->child[1]);
  n->height = static_cast<int8_t>((l > r ? l : r) + 1);
}

int balanceOf(const BAVLNode *n)
{
  return height(n->child[1]) - height(n->child[0]);
}

// A null parent means oldChild was the root, so the tree's root pointer changes instead; a null
// newChild just cuts the link.
void replaceChild(BAVL *t, BAVLNode *parent, BAVLNode *oldChild, BAVLNode *newChild)
{
  if (!parent) {
    t->root = newChild;
  } else if (parent->child[0] == oldChild) {
    parent->child[0] = newChild;
  } else {
    parent->child[1] = newChild;
  }
  if (newChild) {
    newChild->parent = parent;
  }
}

// Rotates n down in direction dir (0: left rotation lifts the right child). Returns the new subtree root.
BAVLNode *rotate(BAVL *t, BAVLNode *n, int dir)
{
  int other = 1 - dir;
  BAVLNode *c = n->child[other];
  BAVLNode *parent = n->parent;
  n->child[other] = c->child[dir];
  if (c->child[dir]) {
    c->child[dir]->parent = n;
  }
  c->child[dir] = n;
  n->parent = c;
  replaceChild(t, parent, n, c);
  // n now hangs below c, so its height must be right before c's is derived from it.
  updateHeight(n);
  updateHeight(c);
  return c;
}

BAVLNode *rebalanceNode(BAVL *t, BAVLNode *n)
{
  updateHeight(n);
  int b = balanceOf(n);
  if (b > 1) {
    // With heights 1 left and 3 right, b is 2. If the right child leans left, a single rotation
    // would only move the excess to the other side, so that child is rotated right first.
    if (balanceOf(n->child[1]) < 0) {
      rotate(t, n->child[1], 1);
    }
    return rotate(t, n, 0);
  }
  if (b < -1) {
    if (balanceOf(n->child[0]) > 0) {
      rotate(t, n->child[0], 0);
    }
    return rotate(t, n, 1);
  }
  return n;
}

// Goes all the way to the root without stopping early; a null start does nothing.
void retrace(BAVL *t, BAVLNode *n)
{
  while (n) {
    n = rebalanceNode(t, n);
    n = n->parent;
  }
}

// Recomputes each height from the leaves up and compares it with the stored one, so a stale height
// fails even where the balance is fine. *h is meaningful only when 1 is returned.
int verifyNode(const BAVL *t, const BAVLNode *n, const BAVLNode *parent, int *h)
{
  if (!n) {
    *h = 0;
    return 1;
  }
  if (n->parent != parent) {
    return 0;
  }
  int lh, rh;
  if (!verifyNode(t, n->child[0], n, &lh) || !verifyNode(t, n->child[1], n, &rh)) {
    return 0;
  }
  if (n->child[0] && t->cmp(n->child[0], n) >= 0) {
    return 0;
  }
  if (n->child[1] && t->cmp(n->child[1], n) <= 0) {
    return 0;
  }
  int d = rh - lh;
  if (d < -1 || d > 1) {
    return 0;
  }
  *h = (lh > rh ? lh : rh) + 1;
  return n->height == *h;
}

} // namespace

void BAVL_Init(BAVL *t, BAVL_comparator cmp)
{
  t->root = nullptr;
  t->cmp = cmp;
}

int BAVL_Insert(BAVL *t, BAVLNode *n)
{
  BAVLNode *parent = nullptr;
  BAVLNode *cur = t->root;
  int dir = 0;
  while (cur) {
    int c = t->cmp(n, cur);
    if (c == 0) {
      // No field of n has been written yet, so a rejected node is untouched too.
      return 0;
    }
    parent = cur;
    dir = c > 0 ? 1 : 0;
    cur = cur->child[dir];
  }
  n->child[0] = n->child[1] = nullptr;
  n->height = 1;
  n->parent = parent;
  if (!parent) {
    t->root = n;
  } else {
    parent->child[dir] = n;
  }
  retrace(t, parent);
  return 1;
}

void BAVL_Remove(BAVL *t, BAVLNode *n)
{
  BAVLNode *start;
  if (n->child[0] && n->child[1]) {
    // Swap in the in-order successor, which has no left child.
    BAVLNode *s = n->child[1];
    while (s->child[0]) {
      s = s->child[0];
    }
    BAVLNode *sParent = s->parent;
    BAVLNode *sRight = s->child[1];
    if (sParent == n) {
      // s keeps its own right subtree and gains n's left one, making it the lowest node whose
      // height can change.
      start = s;
    } else {
      start = sParent;
      sParent->child[0] = sRight;
      if (sRight) {
        sRight->parent = sParent;
      }
      s->child[1] = n->child[1];
      s->child[1]->parent = s;
    }
    s->child[0] = n->child[0];
    s->child[0]->parent = s;
    // Provisional: the climb from start passes through s and recomputes it.
    s->height = n->height;
    replaceChild(t, n->parent, n, s);
  } else {
    BAVLNode *c = n->child[0] ? n->child[0] : n->child[1];
    start = n->parent;
    replaceChild(t, n->parent, n, c);
  }
  n->child[0] = n->child[1] = n->parent = nullptr;
  retrace(t, start);
}

BAVLNode *BAVL_First(const BAVL *t)
{
  BAVLNode *n = t->root;
  if (!n) {
    return nullptr;
  }
  while (n->child[0]) {
    n = n->child[0];
  }
  return n;
}

BAVLNode *BAVL_Next(const BAVLNode *n)
{
  if (n->child[1]) {
    const BAVLNode *c = n->child[1];
    while (c->child[0]) {
      c = c->child[0];
    }
    return const_cast<BAVLNode *>(c);
  }
  const BAVLNode *p = n->parent;
  // Coming up from a right child means p was already visited. The first ancestor reached from its
  // left side is next; running off the root gives null, the end of the walk.
  while (p && p->child[1] == n) {
    n = p;
    p = p->parent;
  }
  return const_cast<BAVLNode *>(p);
}

int BAVL_IsEmpty(const BAVL *t)
{
  return t->root == nullptr;
}

int BAVL_Verify(const BAVL *t)
{
  int h;
  if (t->root && t->root->parent) {
    return 0;
  }
  return verifyNode(t, t->root, nullptr, &h);
}
