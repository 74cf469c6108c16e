// The stack's memory layer: a heap over the system allocator and nine typed pools on top of it.
#pragma once

#include "ipstack_defs.h"

// Heap. Every block is counted against a byte budget so that a remote peer cannot make the stack grow
// without bound, and so that the stack's out-of-memory paths (eviction, E_NOMEM) really run.
void mem_init(void);
void* mem_malloc(size_t size);
void* mem_calloc(size_t count, size_t size);
void mem_free(void* rmem);
void* mem_trim(void* rmem, size_t new_size);

// Default heap budget of the stack in bytes.
#define IPSTACK_MEM_BUDGET_DEFAULT (64u * 1024u * 1024u)

// Owner and test controls of the heap.
void ipstack_mem_set_budget(size_t bytes);
size_t ipstack_mem_budget(void);
size_t ipstack_mem_used(void);        // bytes currently allocated (requested sizes)
size_t ipstack_mem_live_blocks(void); // blocks currently allocated
// Makes the n-th allocation from now on fail (1 = the next one), and every later one while
// `sticky` is set; 0 turns it off. Used by tests to step a failure over every allocation site.
void ipstack_mem_fail_after(unsigned n, bool sticky);

// Typed pools, in index order.
typedef enum {
  MEMP_TCP_PCB = 0,
  MEMP_TCP_PCB_LISTEN,
  MEMP_TCP_SEG,
  MEMP_REASSDATA,
  MEMP_FRAG_PBUF,
  MEMP_ND6_QUEUE,
  MEMP_IP6_REASSDATA,
  MEMP_PBUF,
  MEMP_PBUF_POOL,
  MEMP_MAX
} memp_t;

struct memp_desc {
  const char* desc;
  uint16_t size;
};

extern const memp_desc* const memp_pools[MEMP_MAX];

// Element sizes of the pools whose records live above this layer. The owning modules check at compile
// time that their record fits.
#define MEMP_SIZE_TCP_PCB 256
#define MEMP_SIZE_TCP_PCB_LISTEN 128
#define MEMP_SIZE_TCP_SEG 64

void memp_init(void);
void memp_init_pool(const memp_desc* desc);
void* memp_malloc(memp_t type);
void memp_free(memp_t type, void* mem);
void* memp_malloc_pool(const memp_desc* desc);
void memp_free_pool(const memp_desc* desc, void* mem);

// Small text helpers of the stack.
char* ipstack_strnstr(const char* buffer, const char* token, size_t n);
int ipstack_stricmp(const char* str1, const char* str2);
int ipstack_strnicmp(const char* str1, const char* str2, size_t len);
void ipstack_itoa(char* result, size_t bufsize, int number);
