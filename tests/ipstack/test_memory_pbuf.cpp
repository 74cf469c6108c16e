// Memory layer and packet buffers.
#include "stack_fixture.h"

using namespace ipkit;

namespace {

// Neither fixture adds an interface, so a test starts without live blocks and can count its own
// allocations exactly.
class MemoryTest : public StackTest {};
class PbufTest : public StackTest {};

TEST_F(MemoryTest, EveryPoolReturnsNullWhenTheAllocatorFailsAndFreeOfNullIsIgnored) {
  for (int t = 0; t < MEMP_MAX; t++) {
    // Makes the next allocation fail, once: the first argument counts allocations up to the
    // failing one, and false keeps the later ones working.
    ipstack_mem_fail_after(1, false);
    EXPECT_EQ(memp_malloc((memp_t)t), nullptr) << "pool " << t;
    void* ok = memp_malloc((memp_t)t);  // the failure was one-shot
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ((uintptr_t)ok % MEM_ALIGNMENT, 0u);
    memp_free((memp_t)t, ok);
    memp_free((memp_t)t, nullptr);
  }
}

// Trimming must not move the block, since callers keep their old pointer. Byte 63, far beyond the
// new size of 8, still holds its value.
TEST_F(MemoryTest, TrimKeepsTheSameMemory) {
  uint8_t* m = (uint8_t*)mem_malloc(64);
  ASSERT_NE(m, nullptr);
  std::memset(m, 0xAB, 64);
  EXPECT_EQ(mem_trim(m, 8), m);
  EXPECT_EQ(m[63], 0xAB);
  mem_free(m);
}

// The budget counts the bytes asked for: after 600 of 1000 a second 600 is refused and leaves the
// count at 600. Once the first block is freed, a request for exactly 1000 fits.
TEST_F(MemoryTest, BudgetRefusesAllocationsBeyondItAndGivesBytesBack) {
  ipstack_mem_set_budget(1000);
  void* a = mem_malloc(600);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(mem_malloc(600), nullptr);
  EXPECT_EQ(ipstack_mem_used(), 600u);
  mem_free(a);
  void* b = mem_malloc(1000);
  EXPECT_NE(b, nullptr);
  mem_free(b);
  EXPECT_EQ(mem_calloc(SIZE_MAX / 2, 4), nullptr);  // overflowing size
}

// The other fixtures build on this state, adding their interface to an empty list.
TEST_F(MemoryTest, InitLeavesNoInterfaceAndNothingAllocated) {
  EXPECT_EQ(netif_list, nullptr);
  EXPECT_EQ(netif_default, nullptr);
  EXPECT_EQ(ipstack_mem_live_blocks(), 0u);
}

TEST_F(MemoryTest, TextHelpers) {
  char buf[8];
  ipstack_itoa(buf, sizeof buf, 0);
  EXPECT_STREQ(buf, "0");
  ipstack_itoa(buf, sizeof buf, -42);
  EXPECT_STREQ(buf, "-42");
  // A size of 3 holds two digits and the terminator, so the number is cut off after "12".
  ipstack_itoa(buf, 3, 12345);
  EXPECT_STREQ(buf, "12");  // always terminated within the size
  const char* text = "hello world";
  // "world" covers offsets 6 to 10, so a limit of 11 just includes it, while 10 cuts off its last
  // letter. An empty search text is found at the start.
  EXPECT_EQ(ipstack_strnstr(text, "world", 11), text + 6);
  EXPECT_EQ(ipstack_strnstr(text, "world", 10), nullptr);
  EXPECT_EQ(ipstack_strnstr(text, "", 3), text);
  EXPECT_EQ(ipstack_stricmp("Ho0", "hO0"), 0);
  // The result only tells equal from different: it is 1 although '0' sorts before '1'.
  EXPECT_EQ(ipstack_stricmp("ho0", "ho1"), 1);
  EXPECT_EQ(ipstack_strnicmp("HOx", "hoy", 2), 0);
}

// One pool buffer holds 1516 bytes, and only the first of a chain gives up room for headers. For
// PBUF_TRANSPORT that leaves 1516 - 76 = 1440, so 1500 bytes split into 1440 and 60. A length of
// zero still yields one buffer.
TEST_F(PbufTest, PoolChainsSplitAt1516BytesAfterTheLayerRoom) {
  struct Case {
    pbuf_layer layer;
    uint16_t len;
    std::vector<uint16_t> pieces;
  } cases[] = {
      {PBUF_RAW, 1500, {1500}},
      {PBUF_RAW, 1517, {1516, 1}},
      {PBUF_TRANSPORT, 1500, {1440, 60}},  // room 74 rounded to 76
      {PBUF_IP, 1460, {1460}},             // room 56
      {PBUF_IP, 1461, {1460, 1}},
      {PBUF_RAW, 0, {0}},
  };
  for (const Case& c : cases) {
    pbuf* p = pbuf_alloc(c.layer, c.len, PBUF_POOL);
    ASSERT_NE(p, nullptr);
    std::vector<uint16_t> got;
    // In each buffer tot_len counts its own bytes and those behind it: for 1517 bytes it is 1517
    // in the first buffer and 1 in the second.
    uint16_t expect_tot = c.len;
    for (pbuf* q = p; q; q = q->next) {
      got.push_back(q->len);
      EXPECT_EQ(q->tot_len, expect_tot);
      EXPECT_EQ(q->ref, 1);
      EXPECT_EQ(q->type_internal, 0x82);
      EXPECT_EQ((uintptr_t)q->payload % 4, 0u);
      expect_tot = (uint16_t)(expect_tot - q->len);
    }
    EXPECT_EQ(got, c.pieces) << "layer " << c.layer << " len " << c.len;
    pbuf_free(p);
  }
}

TEST_F(PbufTest, AllocationFailureInTheMiddleOfAChainFreesThePartBuilt) {
  // 5000 bytes need four pool buffers. The third allocation fails, and the two buffers already
  // chained must be given back, which the live block count shows.
  ipstack_mem_fail_after(3, false);
  EXPECT_EQ(pbuf_alloc(PBUF_RAW, 5000, PBUF_POOL), nullptr);
  EXPECT_EQ(ipstack_mem_live_blocks(), 0u);
  EXPECT_EQ(pbuf_alloc(PBUF_RAW, 65535, PBUF_RAM), nullptr);  // room + length rounded passes 65535
}

TEST_F(PbufTest, FreeStopsAtABufferWithAnotherReference) {
  // Two buffers, of 1516 and 1484 bytes.
  pbuf* p = pbuf_alloc(PBUF_RAW, 3000, PBUF_POOL);
  ASSERT_NE(p, nullptr);
  pbuf* second = p->next;
  pbuf_ref(second);
  // The result is the number of buffers released. The second one loses the chain's reference but
  // keeps the one taken above, so it stays alive and must be freed on its own.
  EXPECT_EQ(pbuf_free(p), 1);
  EXPECT_EQ(second->ref, 1);
  EXPECT_EQ(pbuf_free(second), 1);
  pbuf_ref(nullptr);
}

TEST_F(PbufTest, HeaderRoomOnlyWhereReserved) {
  pbuf* raw = pbuf_alloc(PBUF_RAW, 100, PBUF_RAM);
  void* before = raw->payload;
  // A result of 1 means failure, and the buffer must be left as it was, in payload and in length.
  EXPECT_EQ(pbuf_add_header(raw, 20), 1);
  EXPECT_EQ(raw->payload, before);
  EXPECT_EQ(raw->len, 100);
  pbuf* ip = pbuf_alloc(PBUF_IP, 100, PBUF_RAM);
  EXPECT_EQ(pbuf_add_header(ip, 20), 0);
  EXPECT_EQ(ip->len, 120);
  EXPECT_EQ(ip->tot_len, 120);
  EXPECT_EQ(pbuf_add_header(ip, 0), 0);
  // Only 36 bytes of room are left, so 40 are refused.
  EXPECT_EQ(pbuf_add_header(ip, 40), 1);  // 56 of room, 20 already used
  EXPECT_EQ(pbuf_remove_header(ip, 20), 0);
  EXPECT_EQ(ip->len, 100);
  // Data living elsewhere: only the forced form moves back.
  static uint8_t ext[64];
  // A buffer that refers to outside memory cannot know what lies in front of its data. The forced
  // form takes the caller's word for it: here 20 bytes of ext lie before the data, and 4 are used.
  pbuf* ref = pbuf_alloc_reference(ext + 20, 10, PBUF_REF);
  EXPECT_EQ(pbuf_add_header(ref, 4), 1);
  EXPECT_EQ(pbuf_add_header_force(ref, 4), 0);
  EXPECT_EQ(ref->payload, ext + 16);
  pbuf_free(raw);
  pbuf_free(ip);
  pbuf_free(ref);
}

TEST_F(PbufTest, ReallocInsideTheSecondBufferDropsTheThird) {
  // Cuts at 100 and 200 give three buffers of 100 bytes. Shortening to 150 keeps the first, halves
  // the second and frees the third.
  pbuf* p = to_pbuf(Bytes(300, 7), {100, 200});
  ASSERT_EQ(pbuf_clen(p), 3);
  pbuf_realloc(p, 150);
  EXPECT_EQ(pbuf_clen(p), 2);
  EXPECT_EQ(p->tot_len, 150);
  EXPECT_EQ(p->next->len, 50);
  EXPECT_EQ(p->next->tot_len, 50);
  pbuf_realloc(p, 400);  // never grows
  EXPECT_EQ(p->tot_len, 150);
  pbuf_free(p);
}

TEST_F(PbufTest, CopyPartialTakeAndByteAccess) {
  Bytes data(50);
  // Each byte holds its own offset, so a value read back tells where it came from.
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)i;
  // Buffers of 7, 24 and 19 bytes. Copying 30 bytes from offset 5 crosses both cuts.
  pbuf* p = to_pbuf(data, {7, 31});
  uint8_t out[64] = {};
  EXPECT_EQ(pbuf_copy_partial(p, out, 10, 60), 0);  // offset beyond the end
  EXPECT_EQ(pbuf_copy_partial(p, out, 0, 3), 0);
  EXPECT_EQ(pbuf_copy_partial(p, out, 30, 5), 30);
  EXPECT_EQ(std::memcmp(out, &data[5], 30), 0);
  EXPECT_EQ(pbuf_copy_partial(p, out, 64, 40), 10);  // the chain ends first
  EXPECT_EQ(pbuf_get_at(p, 31), 31);
  // Beyond the end this gives 0, just as a real zero byte would. pbuf_try_get_at gives -1 there
  // and keeps the two cases apart.
  EXPECT_EQ(pbuf_get_at(p, 50), 0);
  EXPECT_EQ(pbuf_try_get_at(p, 50), -1);
  pbuf_put_at(p, 8, 0xEE);
  pbuf_put_at(p, 99, 0xEE);  // nothing beyond the end
  EXPECT_EQ(pbuf_get_at(p, 8), 0xEE);
  const uint8_t patch[] = {0xA1, 0xA2, 0xA3, 0xA4};
  EXPECT_EQ(pbuf_take_at(p, patch, 4, 5), E_OK);  // straddles the first cut
  EXPECT_EQ(pbuf_get_at(p, 7), 0xA3);
  // 48 + 4 passes the end at 50, so the write is refused; the comparison at the same offset gives
  // 0xFFFF.
  EXPECT_EQ(pbuf_take_at(p, patch, 4, 48), E_NOMEM);
  EXPECT_EQ(pbuf_memcmp(p, 5, patch, 4), 0);
  EXPECT_EQ(pbuf_memcmp(p, 48, patch, 4), 0xFFFF);
  EXPECT_EQ(pbuf_memfind(p, patch, 4, 0), 5);
  EXPECT_EQ(pbuf_memfind(p, patch, 4, 6), 0xFFFF);
  uint8_t tmp[8];
  uint8_t* c = (uint8_t*)pbuf_get_contiguous(p, tmp, sizeof tmp, 4, 5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c, tmp);  // crossed buffers, so copied
  EXPECT_EQ(pbuf_get_contiguous(p, tmp, sizeof tmp, 8, 45), nullptr);
  // The chain becomes a single buffer. From here on only the returned one is used and freed, not
  // p.
  pbuf* one = pbuf_coalesce(p, PBUF_RAW);
  EXPECT_EQ(pbuf_clen(one), 1);
  EXPECT_EQ(pbuf_get_at(one, 7), 0xA3);
  pbuf_free(one);
}

TEST_F(PbufTest, CatChainDechainAndFreeHeader) {
  pbuf* a = to_pbuf(Bytes(10, 1));
  pbuf* b = to_pbuf(Bytes(20, 2));
  pbuf_chain(a, b);  // a keeps a reference to b, the caller keeps its own
  EXPECT_EQ(a->tot_len, 30);
  EXPECT_EQ(b->ref, 2);
  // Drops the reference that a held. The rest is returned because the caller's own reference keeps
  // it alive, and the caller still has to free it.
  pbuf* rest = pbuf_dechain(a);
  EXPECT_EQ(rest, b);  // still alive through the caller's reference
  EXPECT_EQ(a->tot_len, 10);
  pbuf_free(b);
  pbuf* c = to_pbuf(Bytes(30, 3), {10, 20});
  // c has three buffers of 10 bytes. Dropping 15 frees the first and takes 5 from the second,
  // leaving 5 + 10. The result is the new head and c must not be used again. Dropping all that is
  // left gives null, with nothing more to free.
  pbuf* d = pbuf_free_header(c, 15);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->tot_len, 15);
  EXPECT_EQ(pbuf_clen(d), 2);
  EXPECT_EQ(pbuf_free_header(d, 15), nullptr);
  pbuf* e = to_pbuf(Bytes(5, 4));
  pbuf* clone = pbuf_clone(PBUF_RAW, PBUF_POOL, e);
  EXPECT_EQ(flatten(clone), Bytes(5, 4));
  // An empty search text is not found here, unlike in ipstack_strnstr.
  EXPECT_EQ(pbuf_strstr(clone, ""), 0xFFFF);
  pbuf_free(clone);
  pbuf_free(e);
  pbuf_free(a);
}

TEST_F(PbufTest, CustomBufferOverCallerMemory) {
  // Static, so that the free function below, a lambda without captures, can reach it.
  static int freed;
  freed = 0;  // the count of this run (a repeated run starts again)
  struct Holder {
    pbuf_custom pc;
    uint8_t mem[128];
  };
  Holder h{};
  EXPECT_EQ(pbuf_alloced_custom(PBUF_IP, 100, PBUF_REF, &h.pc, h.mem, sizeof h.mem), nullptr);  // 56 + 100 > 128
  // The link layer's room is 16 bytes, and 16 + 100 fits into 128.
  pbuf* p = pbuf_alloced_custom(PBUF_LINK, 100, PBUF_REF, &h.pc, h.mem, sizeof h.mem);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->payload, h.mem + 16);
  EXPECT_EQ(p->flags, PBUF_FLAG_IS_CUSTOM);
  // The record belongs to the caller, so the last pbuf_free calls this function in place of
  // releasing memory. It must be set before that free.
  h.pc.custom_free_function = [](pbuf*) { freed++; };
  EXPECT_EQ(pbuf_free(p), 1);
  EXPECT_EQ(freed, 1);

  // The data lies in the caller's memory, not with the record, even for the RAM kind: no header can be
  // put in front of it (the room there is the caller's to vouch for, through the forced form).
  pbuf* q = pbuf_alloced_custom(PBUF_LINK, 100, PBUF_RAM, &h.pc, h.mem, sizeof h.mem);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(pbuf_add_header(q, 8), 1);
  EXPECT_EQ(q->payload, h.mem + 16);
  EXPECT_EQ(pbuf_add_header_force(q, 8), 0);
  EXPECT_EQ(q->payload, h.mem + 8);
  EXPECT_EQ(q->tot_len, 108);
  EXPECT_EQ(pbuf_free(q), 1);
  EXPECT_EQ(freed, 2);
}

using PbufDeathTest = PbufTest;

TEST_F(PbufDeathTest, BrokenContractsAbortWithTheStacksMessage) {
  // In this style the child process runs the test again from its start, not from a fork in the
  // middle of it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child process, so the buffer it allocates and the abort leave this
  // process untouched.
  EXPECT_DEATH(
      {
        pbuf* p = pbuf_alloc(PBUF_RAW, 10, PBUF_RAM);
        pbuf_remove_header(p, 11);
      },
      "pbuf_remove_header: ipstack assertion failure: increment_magnitude <= p->len");
  EXPECT_DEATH(pbuf_alloc(PBUF_RAW, 10, (pbuf_type)0x77), "ipstack assertion failure: pbuf_alloc: erroneous type");
  // Relies on 9 not being a valid pool number. Should MEMP_MAX grow beyond 9, this call would no
  // longer abort.
  EXPECT_DEATH(memp_malloc((memp_t)9), "ipstack assertion failure: memp_malloc: type < MEMP_MAX");
}

}  // namespace
