// Intrusive balanced search tree (AVL) with parent links.
//
// The node lives inside the object it orders, so inserting and removing never allocate. Keys must be
// unique: callers order by (value, object address), so two distinct objects never compare equal.
#pragma once

#include <cstddef>
#include <cstdint>

struct BAVLNode {
  BAVLNode *child[2];
  BAVLNode *parent;
  int8_t height;
};

// Returns <0, 0 or >0 as a orders before, equal to or after b.
using BAVL_comparator = int (*)(const BAVLNode *a, const BAVLNode *b);

struct BAVL {
  BAVLNode *root;
  BAVL_comparator cmp;
};

void BAVL_Init(BAVL *t, BAVL_comparator cmp);
// Inserts a node that is not in the tree. Returns 0 (and leaves the tree unchanged) if an equal key exists.
int BAVL_Insert(BAVL *t, BAVLNode *n);
void BAVL_Remove(BAVL *t, BAVLNode *n);
BAVLNode *BAVL_First(const BAVL *t);
BAVLNode *BAVL_Next(const BAVLNode *n);
int BAVL_IsEmpty(const BAVL *t);
// Checks heights, balance, parent links and order; 1 if consistent (tests).
int BAVL_Verify(const BAVL *t);

#define BAVL_CONTAINER(ptr, type, member) \
  (reinterpret_cast<type *>(reinterpret_cast<char *>(ptr) - offsetof(type, member)))
