/*
 * Serves the stack's dynamic memory from the system allocator under a byte budget, with forced
 * failures available for tests. Pool requests look up a fixed element size and then go through the
 * same heap path, so pool elements and plain blocks share one set of usage counters and one
 * failure switch. The size stored ahead of the caller's pointer is what lets a free update those
 * counters without being told a length. A few bounded text helpers sit at the end. The counters
 * are plain globals with no locking here, so calls must not overlap.
 */
#include "mem.h"

#include "ipv4/ip4_frag.h"
#include "ipv6/ip6_frag.h"
#include "ipv6/nd6.h"
#include "pbuf.h"

// Each heap block carries its requested size in front of the caller's memory so that freeing can give
// the bytes back to the budget. 16 bytes keep the caller's memory as aligned as the system allocator's.
namespace {
constexpr size_t kHeader = 16;
size_t g_budget = IPSTACK_MEM_BUDGET_DEFAULT;
size_t g_used = 0;
size_t g_blocks = 0;
unsigned g_fail_countdown = 0;
bool g_fail_sticky = false;
bool g_failing = false;

// A forced failure is decided before the budget is looked at. With a countdown of 3, two calls
// pass on to the budget test and the third fails. If the sticky flag is set, that third call also
// sets g_failing, so later calls fail at the first line until the countdown is set again.
bool allocation_should_fail(size_t size) {
  if (g_failing) return true;
  if (g_fail_countdown > 0 && --g_fail_countdown == 0) {
    g_failing = g_fail_sticky;
    return true;
  }
  // Testing size against the budget first keeps the subtraction from wrapping. With a budget of
  // 100 and 90 used, a request for 10 passes (90 > 90 is false) and one for 11 is refused (90 >
  // 89).
  return size > g_budget || g_used > g_budget - size;
}
}  // namespace

ipstack_counters ipstack_stats;

void ipstack_assert_fail(const char* func, const char* text) {
  fprintf(stderr, "%s: ipstack assertion failure: %s\n", func, text);
  fflush(stderr);
  abort();
}

void stats_init(void) {}
void mem_init(void) {}

// Lowering the budget below what is in use frees nothing; it only makes new requests fail until
// enough has been given back.
void ipstack_mem_set_budget(size_t bytes) { g_budget = bytes; }
size_t ipstack_mem_budget(void) { return g_budget; }
size_t ipstack_mem_used(void) { return g_used; }
size_t ipstack_mem_live_blocks(void) { return g_blocks; }
void ipstack_mem_fail_after(unsigned n, bool sticky) {
  g_fail_countdown = n;
  g_fail_sticky = sticky;
  g_failing = false;
}

// Only the requested size is charged, not the 16 header bytes. The counters change after malloc()
// has succeeded, so a failed request leaves them as they were. A size of 0 still yields a distinct
// block that has to be freed.
void* mem_malloc(size_t size) {
  if (size > SIZE_MAX - kHeader || allocation_should_fail(size)) return nullptr;
  uint8_t* block = (uint8_t*)malloc(kHeader + size);
  if (block == nullptr) return nullptr;
  IPSTACK_ASSERT("malloc() must return aligned memory", ((uintptr_t)block % MEM_ALIGNMENT) == 0);
  memcpy(block, &size, sizeof size);
  g_used += size;
  g_blocks++;
  return block + kHeader;
}

void* mem_calloc(size_t count, size_t size) {
  // The division catches a product that would wrap and produce a block smaller than the caller
  // expects.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* p = mem_malloc(count * size);
  if (p != nullptr) memset(p, 0, count * size);
  return p;
}

// Accepts only pointers returned by mem_malloc or mem_calloc, because it steps back to the header
// they wrote. Null asserts here, whereas the pool frees let it through.
void mem_free(void* rmem) {
  IPSTACK_ASSERT("rmem != NULL", rmem != nullptr);
  IPSTACK_ASSERT("rmem == MEM_ALIGN(rmem)", ((uintptr_t)rmem % MEM_ALIGNMENT) == 0);
  uint8_t* block = (uint8_t*)rmem - kHeader;
  size_t size;
  memcpy(&size, block, sizeof size);
  g_used -= size;
  g_blocks--;
  free(block);
}

void* mem_trim(void* rmem, size_t) { return rmem; }

// Pools: one descriptor per type, elements allocated one at a time from the heap.
static const memp_desc memp_TCP_PCB = {"TCP_PCB", MEMP_SIZE_TCP_PCB};
static const memp_desc memp_TCP_PCB_LISTEN = {"TCP_PCB_LISTEN", MEMP_SIZE_TCP_PCB_LISTEN};
static const memp_desc memp_TCP_SEG = {"TCP_SEG", MEMP_SIZE_TCP_SEG};
static const memp_desc memp_REASSDATA = {"REASSDATA", (uint16_t)sizeof(ip_reassdata)};
static const memp_desc memp_FRAG_PBUF = {"FRAG_PBUF", (uint16_t)sizeof(pbuf_custom_ref)};
static const memp_desc memp_ND6_QUEUE = {"ND6_QUEUE", (uint16_t)sizeof(nd6_q_entry)};
static const memp_desc memp_IP6_REASSDATA = {"IP6_REASSDATA", (uint16_t)sizeof(ip6_reassdata)};
static const memp_desc memp_PBUF = {"PBUF", (uint16_t)sizeof(pbuf)};
static const memp_desc memp_PBUF_POOL = {"PBUF_POOL",
                                         (uint16_t)(MEM_ALIGN_SIZE(sizeof(pbuf)) + PBUF_POOL_BUFSIZE)};

// Indexed directly by memp_t, so the order must match that enum; a swapped pair would hand out
// elements of the wrong size.
const memp_desc* const memp_pools[MEMP_MAX] = {
    &memp_TCP_PCB, &memp_TCP_PCB_LISTEN, &memp_TCP_SEG,     &memp_REASSDATA, &memp_FRAG_PBUF,
    &memp_ND6_QUEUE, &memp_IP6_REASSDATA, &memp_PBUF, &memp_PBUF_POOL,
};

void memp_init(void) {}
void memp_init_pool(const memp_desc*) {}

static void* do_memp_malloc_pool(const memp_desc* desc) {
  void* mem = mem_malloc(MEM_ALIGN_SIZE(desc->size));
  if (mem != nullptr) {
    IPSTACK_ASSERT("memp_malloc: memp properly aligned", ((uintptr_t)mem % MEM_ALIGNMENT) == 0);
  }
  return mem;
}

static void do_memp_free_pool(const memp_desc*, void* mem) {
  IPSTACK_ASSERT("memp_free: mem properly aligned", ((uintptr_t)mem % MEM_ALIGNMENT) == 0);
  mem_free(mem);
}

void* memp_malloc_pool(const memp_desc* desc) {
  IPSTACK_ASSERT("invalid pool desc", desc != nullptr);
  return do_memp_malloc_pool(desc);
}

// The descriptor is not needed to find the size, since mem_free reads it from the block's header.
void memp_free_pool(const memp_desc* desc, void* mem) {
  IPSTACK_ASSERT("invalid pool desc", desc != nullptr);
  if (mem == nullptr) return;
  do_memp_free_pool(desc, mem);
}

void* memp_malloc(memp_t type) {
  IPSTACK_ASSERT("memp_malloc: type < MEMP_MAX", (unsigned)type < MEMP_MAX);
  return do_memp_malloc_pool(memp_pools[type]);
}

void memp_free(memp_t type, void* mem) {
  IPSTACK_ASSERT("memp_free: type < MEMP_MAX", (unsigned)type < MEMP_MAX);
  if (mem == nullptr) return;
  do_memp_free_pool(memp_pools[type], mem);
}

// Finds token only where it lies wholly within the first n bytes and before a terminator. With n =
// 5 and a 3-byte token, the last start tried is offset 2. An empty token matches at the start.
char* ipstack_strnstr(const char* buffer, const char* token, size_t n) {
  size_t tokenlen = strlen(token);
  if (tokenlen == 0) return (char*)buffer;
  for (const char* p = buffer; *p && (p + tokenlen <= buffer + n); p++) {
    if (*p == *token && strncmp(p, token, tokenlen) == 0) return (char*)p;
  }
  return nullptr;
}

static int ascii_lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Returns 0 for equal and 1 for different, so the result cannot be used for sorting.
int ipstack_stricmp(const char* str1, const char* str2) {
  for (;; str1++, str2++) {
    int c1 = ascii_lower((unsigned char)*str1), c2 = ascii_lower((unsigned char)*str2);
    if (c1 != c2) return 1;
    if (c1 == 0) return 0;
  }
}

int ipstack_strnicmp(const char* str1, const char* str2, size_t len) {
  for (; len > 0; len--, str1++, str2++) {
    int c1 = ascii_lower((unsigned char)*str1), c2 = ascii_lower((unsigned char)*str2);
    if (c1 != c2) return 1;
    if (c1 == 0) return 0;
  }
  return 0;
}

// Digits come out lowest first and are then copied in reverse: -120 is collected as 0, 2, 1 and
// written as "-120". A short buffer keeps the leading characters, so -120 with bufsize 3 gives
// "-1", still terminated.
void ipstack_itoa(char* result, size_t bufsize, int number) {
  if (bufsize == 0) return;
  char digits[12];
  size_t n = 0;
  // Work on the magnitude as unsigned so that INT_MIN does not overflow.
  unsigned int magnitude = number < 0 ? 0u - (unsigned int)number : (unsigned int)number;
  do {
    digits[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t out = 0;
  if (number < 0 && out + 1 < bufsize) result[out++] = '-';
  while (n > 0 && out + 1 < bufsize) result[out++] = digits[--n];
  result[out] = '\0';
}
