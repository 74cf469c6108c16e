/*
 * Holds packets as chains of reference-counted buffers and offers ways to build, trim, join, copy
 * and search them. In a packet's chain, tot_len in each buffer is its own len plus the lengths of
 * those after it, so the last one has the two equal; most functions rely on this and those that
 * change a chain restore it. Allocation hands the caller one reference, and pbuf_free gives it
 * back, passing each buffer to the allocator or callback it came from. Reference counts and
 * lengths are changed without locking here.
 */
#include "pbuf.h"

#include "mem.h"

// Rounded up so that data placed directly behind the struct starts on an aligned address.
#define SIZEOF_STRUCT_PBUF MEM_ALIGN_SIZE(sizeof(pbuf))
#define PBUF_POOL_BUFSIZE_ALIGNED MEM_ALIGN_SIZE(PBUF_POOL_BUFSIZE)

// The initial count of 1 is the reference the caller now owns.
static void pbuf_init_alloced(pbuf* p, void* payload, uint16_t tot_len, uint16_t len, pbuf_type type,
                              uint8_t flags) {
  p->next = nullptr;
  p->payload = payload;
  p->tot_len = tot_len;
  p->len = len;
  p->type_internal = (uint8_t)type;
  p->flags = flags;
  p->ref = 1;
  p->if_idx = 0;
}

static bool pbuf_contiguous(const pbuf* p) { return (p->type_internal & PBUF_TYPE_FLAG_STRUCT_DATA_CONTIGUOUS) != 0; }

// The numeric value of layer is the room left in front of the payload, so lower layers can prepend
// headers later without copying. Returns null when memory runs out.
pbuf* pbuf_alloc(pbuf_layer layer, uint16_t length, pbuf_type type) {
  uint16_t offset = (uint16_t)layer;
  switch (type) {
    // These types own no data memory: the payload starts as null for the caller to set, and layer
    // has no effect.
    case PBUF_REF:
    case PBUF_ROM:
      return pbuf_alloc_reference(nullptr, length, type);
    case PBUF_POOL: {
      pbuf* head = nullptr;
      pbuf* last = nullptr;
      uint16_t rem_len = length;
      // Runs at least once, so a length of 0 still gives a single empty buffer.
      do {
        pbuf* q = (pbuf*)memp_malloc(MEMP_PBUF_POOL);
        if (q == nullptr) {
          // Releases the part already built, so a failure midway does not leak buffers.
          if (head != nullptr) pbuf_free(head);
          return nullptr;
        }
        size_t room = MEM_ALIGN_SIZE(offset);
        // Only the first buffer loses space to headers. If an aligned buffer held 1000 bytes and
        // the room were 40, a length of 2500 would split into 960, 1000 and 540, with tot_len
        // 2500, 1540 and 540.
        uint16_t qlen = (uint16_t)(rem_len < PBUF_POOL_BUFSIZE_ALIGNED - room ? rem_len
                                                                             : PBUF_POOL_BUFSIZE_ALIGNED - room);
        pbuf_init_alloced(q, (uint8_t*)q + SIZEOF_STRUCT_PBUF + room, rem_len, qlen, type, 0);
        if (head == nullptr) {
          head = q;
        } else {
          last->next = q;
        }
        last = q;
        rem_len = (uint16_t)(rem_len - qlen);
        offset = 0;
      } while (rem_len > 0);
      return head;
    }
    case PBUF_RAM: {
      size_t payload_len = MEM_ALIGN_SIZE(offset) + MEM_ALIGN_SIZE((size_t)length);
      // Limits header room and data together, after rounding, to what 16 bits can hold.
      if (payload_len > 0xFFFF) return nullptr;
      pbuf* p = (pbuf*)mem_malloc(SIZEOF_STRUCT_PBUF + payload_len);
      if (p == nullptr) return nullptr;
      pbuf_init_alloced(p, (uint8_t*)p + SIZEOF_STRUCT_PBUF + MEM_ALIGN_SIZE(offset), length, length, type, 0);
      return p;
    }
    default:
      IPSTACK_FAIL("pbuf_alloc: erroneous type");
  }
}

// The payload is referenced, not copied, and freeing the pbuf does not free it; the memory must
// last as long as the pbuf does.
pbuf* pbuf_alloc_reference(void* payload, uint16_t length, pbuf_type type) {
  IPSTACK_ASSERT("invalid pbuf_type", type == PBUF_REF || type == PBUF_ROM);
  pbuf* p = (pbuf*)memp_malloc(MEMP_PBUF);
  if (p == nullptr) return nullptr;
  pbuf_init_alloced(p, payload, length, length, type, 0);
  return p;
}

// Sets up a struct the caller supplies, so nothing is allocated. The length check includes the
// aligned header room. custom_free_function is not set here and must be in place before the last
// reference goes.
pbuf* pbuf_alloced_custom(pbuf_layer l, uint16_t length, pbuf_type type, pbuf_custom* p, void* payload_mem,
                          uint16_t payload_mem_len) {
  size_t offset = MEM_ALIGN_SIZE((size_t)l);
  if (offset + length > payload_mem_len) return nullptr;
  void* payload = payload_mem != nullptr ? (uint8_t*)payload_mem + offset : nullptr;
  pbuf_init_alloced(&p->p, payload, length, length, type, PBUF_FLAG_IS_CUSTOM);
  return &p->p;
}

// Drops one reference from the first buffer and moves on only while counts reach zero. For a chain
// with counts 1, 1, 2, 1 it frees two, lowers the third to 1, stops there and returns 2: the third
// buffer's other holder still needs the rest.
uint8_t pbuf_free(pbuf* p) {
  IPSTACK_ASSERT("p != NULL", p != nullptr);
  uint8_t count = 0;
  while (p != nullptr) {
    IPSTACK_ASSERT("pbuf_free: p->ref > 0", p->ref > 0);
    if (--p->ref > 0) break;
    // Read before the buffer is released, since p is gone afterwards.
    pbuf* q = p->next;
    if (p->flags & PBUF_FLAG_IS_CUSTOM) {
      // The cast relies on the pbuf being the first member of pbuf_custom.
      pbuf_custom* pc = (pbuf_custom*)p;
      IPSTACK_ASSERT("pc->custom_free_function != NULL", pc->custom_free_function != nullptr);
      pc->custom_free_function(p);
    } else {
      switch (p->type_internal & PBUF_TYPE_ALLOC_SRC_MASK) {
        case PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF_POOL:
          memp_free(MEMP_PBUF_POOL, p);
          break;
        case PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF:
          memp_free(MEMP_PBUF, p);
          break;
        case PBUF_TYPE_ALLOC_SRC_MASK_STD_HEAP:
          mem_free(p);
          break;
        default:
          IPSTACK_FAIL("invalid pbuf type");
      }
    }
    count++;
    p = q;
  }
  return count;
}

void pbuf_ref(pbuf* p) {
  if (p == nullptr) return;
  // Stops at 255 because one more would wrap the counter to 0 and let a buffer in use be freed.
  IPSTACK_ASSERT("pbuf ref overflow", p->ref < 255);
  p->ref++;
}

// Moves the payload start back over space already reserved; the new bytes are not initialised. A
// return of 1 leaves the pbuf unchanged. Only this buffer's lengths grow, so it must be the head
// of its chain or the tot_len of those before it goes stale.
static uint8_t pbuf_add_header_impl(pbuf* p, size_t header_size_increment, bool force) {
  if (p == nullptr || header_size_increment == 0 || header_size_increment > 0xFFFF) return 0;
  if ((size_t)p->tot_len + header_size_increment > 0xFFFF) return 1;
  uint8_t* payload;
  if (pbuf_contiguous(p) && !(p->flags & PBUF_FLAG_IS_CUSTOM)) {
    payload = (uint8_t*)p->payload - header_size_increment;
    // The header may use up the reserved room but must not run into the struct itself. The force
    // variant is held to this limit as well.
    if (payload < (uint8_t*)p + SIZEOF_STRUCT_PBUF) return 1;
  } else if (force) {
    // There is no limit to check for external or custom memory, so the caller must know that the
    // bytes before the payload belong to it.
    payload = (uint8_t*)p->payload - header_size_increment;
  } else {
    return 1;
  }
  p->payload = payload;
  p->len = (uint16_t)(p->len + header_size_increment);
  p->tot_len = (uint16_t)(p->tot_len + header_size_increment);
  return 0;
}

uint8_t pbuf_add_header(pbuf* p, size_t header_size_increment) {
  return pbuf_add_header_impl(p, header_size_increment, false);
}

uint8_t pbuf_add_header_force(pbuf* p, size_t header_size_increment) {
  return pbuf_add_header_impl(p, header_size_increment, true);
}

// Works within one buffer only and asserts if the header is longer than it; pbuf_free_header
// handles a span over several. The bytes stay in memory, so pbuf_add_header can expose them again.
uint8_t pbuf_remove_header(pbuf* p, size_t header_size_decrement) {
  if (p == nullptr || header_size_decrement == 0 || header_size_decrement > 0xFFFF) return 0;
  IPSTACK_ASSERT("increment_magnitude <= p->len", header_size_decrement <= p->len);
  p->payload = (uint8_t*)p->payload + header_size_decrement;
  p->len = (uint16_t)(p->len - header_size_decrement);
  p->tot_len = (uint16_t)(p->tot_len - header_size_decrement);
  return 0;
}

uint8_t pbuf_header(pbuf* p, int16_t header_size_increment) {
  // Widening to int before negating matters for -32768, whose positive value does not fit in
  // int16_t.
  if (header_size_increment < 0) return pbuf_remove_header(p, (size_t)(-(int)header_size_increment));
  return pbuf_add_header(p, (size_t)header_size_increment);
}

uint8_t pbuf_header_force(pbuf* p, int16_t header_size_increment) {
  if (header_size_increment < 0) return pbuf_remove_header(p, (size_t)(-(int)header_size_increment));
  return pbuf_add_header_force(p, (size_t)header_size_increment);
}

// Strips size bytes from the front, freeing buffers that are used up, and returns the new head.
// With lengths 10 and 20 and size 15, the first is freed and the second starts 5 bytes later with
// 15 left. Returns null when nothing remains, so the caller must drop the old pointer.
pbuf* pbuf_free_header(pbuf* q, uint16_t size) {
  pbuf* p = q;
  uint16_t free_left = size;
  while (free_left && p) {
    if (free_left >= p->len) {
      pbuf* f = p;
      free_left = (uint16_t)(free_left - p->len);
      p = p->next;
      // Detached first, so that pbuf_free releases this buffer alone and not the rest of the
      // chain.
      f->next = nullptr;
      pbuf_free(f);
    } else {
      pbuf_remove_header(p, free_left);
      free_left = 0;
    }
  }
  return p;
}

// Only shortens. Cutting 100 + 100 + 100 to 150 gives shrink = 150: the first tot_len drops from
// 300 to 150, the second buffer keeps 50 bytes and the third is freed.
void pbuf_realloc(pbuf* p, uint16_t new_len) {
  IPSTACK_ASSERT("pbuf_realloc: p != NULL", p != nullptr);
  if (new_len >= p->tot_len) return;
  uint16_t shrink = (uint16_t)(p->tot_len - new_len);
  uint16_t rem_len = new_len;
  pbuf* q = p;
  // The strict comparison ends the packet at a buffer that fits exactly, rather than keeping an
  // empty one after it. A new_len of 0 leaves the first buffer with no data.
  while (rem_len > q->len) {
    rem_len = (uint16_t)(rem_len - q->len);
    q->tot_len = (uint16_t)(q->tot_len - shrink);
    q = q->next;
    IPSTACK_ASSERT("pbuf_realloc: q != NULL", q != nullptr);
  }
  // Heap buffers are not shrunk in memory (mem_trim keeps the block).
  if ((q->type_internal & PBUF_TYPE_ALLOC_SRC_MASK) == PBUF_TYPE_ALLOC_SRC_MASK_STD_HEAP &&
      !(q->flags & PBUF_FLAG_IS_CUSTOM) && pbuf_contiguous(q)) {
    mem_trim(q, (size_t)((uint8_t*)q->payload - (uint8_t*)q) + rem_len);
  }
  q->len = rem_len;
  q->tot_len = q->len;
  if (q->next != nullptr) pbuf_free(q->next);
  q->next = nullptr;
}

// Takes over the caller's reference to t, which must not be freed separately afterwards. Appending
// 5 bytes to a chain with tot_len 30 and 10 gives 35 and 15.
void pbuf_cat(pbuf* h, pbuf* t) {
  IPSTACK_ASSERT("(h != NULL) && (t != NULL) (programmer violates API)", h != nullptr && t != nullptr);
  pbuf* p = h;
  for (; p->next != nullptr; p = p->next) p->tot_len = (uint16_t)(p->tot_len + t->tot_len);
  IPSTACK_ASSERT("p->tot_len == p->len (of last pbuf in chain)", p->tot_len == p->len);
  p->tot_len = (uint16_t)(p->tot_len + t->tot_len);
  p->next = t;
}

// The extra reference lets the caller go on holding t and free it later, unlike after pbuf_cat.
void pbuf_chain(pbuf* h, pbuf* t) {
  pbuf_cat(h, t);
  pbuf_ref(t);
}

// Splits off everything after the first buffer and gives up the reference p held on it. Returns
// the tail if someone else still holds it, as after pbuf_chain, or null if that was the last
// reference.
pbuf* pbuf_dechain(pbuf* p) {
  pbuf* q = p->next;
  if (q != nullptr) {
    IPSTACK_ASSERT("p->tot_len == p->len + q->tot_len", q->tot_len == p->tot_len - p->len);
    // Set before the free, so a tail that survives is a consistent packet of its own.
    q->tot_len = (uint16_t)(p->tot_len - p->len);
    p->next = nullptr;
    p->tot_len = p->len;
    uint8_t freed = pbuf_free(q);
    if (freed > 0) q = nullptr;
  }
  IPSTACK_ASSERT("p->tot_len == p->len", p->tot_len == p->len);
  return q;
}

uint16_t pbuf_clen(const pbuf* p) {
  uint16_t len = 0;
  while (p != nullptr) {
    ++len;
    p = p->next;
  }
  return len;
}

// Copies chains whose buffers are divided differently, taking the smaller remainder of the two
// sides each time. From 100 + 50 into 60 + 90 it copies 60, 40 and 50. The target may be longer;
// its lengths are not adjusted.
err_t pbuf_copy(pbuf* p_to, const pbuf* p_from) {
  IPSTACK_ASSERT("pbuf_copy: target not big enough to hold source",
                 p_to != nullptr && p_from != nullptr && p_to->tot_len >= p_from->tot_len);
  size_t offset_to = 0, offset_from = 0;
  do {
    size_t len = p_to->len - offset_to;
    if (p_from->len - offset_from < len) len = p_from->len - offset_from;
    memcpy((uint8_t*)p_to->payload + offset_to, (const uint8_t*)p_from->payload + offset_from, len);
    offset_to += len;
    offset_from += len;
    if (offset_from >= p_from->len) {
      offset_from = 0;
      p_from = p_from->next;
    }
    if (offset_to == p_to->len) {
      offset_to = 0;
      p_to = p_to->next;
      IPSTACK_ASSERT("p_to != NULL", p_to != nullptr || p_from == nullptr);
    }
    // Equal len and tot_len mark the end of a packet, so a following buffer would belong to
    // another packet in a queue.
    if (p_from != nullptr && p_from->len == p_from->tot_len) {
      IPSTACK_ASSERT("pbuf_copy() does not allow packet queues!", p_from->next == nullptr);
    }
    if (p_to != nullptr && p_to->len == p_to->tot_len) {
      IPSTACK_ASSERT("pbuf_copy() does not allow packet queues!", p_to->next == nullptr);
    }
  } while (p_from != nullptr);
  return E_OK;
}

// Returns the number of bytes copied, which is less than len if the chain ends first. With buffers
// of 10 and 20, offset 12 and len 30, the first is skipped, 18 bytes are copied from the second
// and 18 is returned.
uint16_t pbuf_copy_partial(const pbuf* buf, void* dataptr, uint16_t len, uint16_t offset) {
  IPSTACK_ASSERT("pbuf_copy_partial: invalid buf", buf != nullptr);
  IPSTACK_ASSERT("pbuf_copy_partial: invalid dataptr", dataptr != nullptr);
  uint16_t copied_total = 0;
  for (const pbuf* p = buf; len != 0 && p != nullptr; p = p->next) {
    if (offset != 0 && offset >= p->len) {
      offset = (uint16_t)(offset - p->len);
      continue;
    }
    uint16_t buf_copy_len = (uint16_t)(p->len - offset);
    if (buf_copy_len > len) buf_copy_len = len;
    memcpy((uint8_t*)dataptr + copied_total, (const uint8_t*)p->payload + offset, buf_copy_len);
    copied_total = (uint16_t)(copied_total + buf_copy_len);
    len = (uint16_t)(len - buf_copy_len);
    // The offset applies only to the first buffer copied from; later ones are read from their
    // start.
    offset = 0;
  }
  return copied_total;
}

// Overwrites the first len bytes in place and leaves the lengths alone; a len of 0 writes nothing.
err_t pbuf_take(pbuf* buf, const void* dataptr, uint16_t len) {
  IPSTACK_ASSERT("pbuf_take: invalid buf", buf != nullptr);
  IPSTACK_ASSERT("pbuf_take: invalid dataptr", dataptr != nullptr);
  IPSTACK_ASSERT("pbuf_take: buf not large enough", buf->tot_len >= len);
  size_t copied_total = 0;
  size_t total_copy_len = len;
  for (pbuf* p = buf; total_copy_len != 0; p = p->next) {
    IPSTACK_ASSERT("pbuf_take: invalid pbuf", p != nullptr);
    size_t buf_copy_len = total_copy_len < p->len ? total_copy_len : p->len;
    memcpy(p->payload, (const uint8_t*)dataptr + copied_total, buf_copy_len);
    total_copy_len -= buf_copy_len;
    copied_total += buf_copy_len;
  }
  return E_OK;
}

pbuf* pbuf_skip(pbuf* in, uint16_t in_offset, uint16_t* out_offset) {
  uint16_t offset_left = in_offset;
  pbuf* q = in;
  // An offset equal to the length belongs to the next buffer: with 10 and 20, offset 10 gives the
  // second buffer at 0. Past the end the result is null and out_offset holds what was left over.
  while (q != nullptr && q->len <= offset_left) {
    offset_left = (uint16_t)(offset_left - q->len);
    q = q->next;
  }
  if (out_offset != nullptr) *out_offset = offset_left;
  return q;
}

static const pbuf* pbuf_skip_const(const pbuf* in, uint16_t in_offset, uint16_t* out_offset) {
  return pbuf_skip(const_cast<pbuf*>(in), in_offset, out_offset);
}

err_t pbuf_take_at(pbuf* buf, const void* dataptr, uint16_t len, uint16_t offset) {
  uint16_t target_offset;
  pbuf* q = pbuf_skip(buf, offset, &target_offset);
  // q->tot_len covers everything from q onwards, so this one test proves the whole write fits
  // before a byte is changed. An offset at the very end is refused even for a len of 0.
  if (q == nullptr || q->tot_len < target_offset + len) return E_NOMEM;
  uint16_t remaining_len = len;
  const uint8_t* src = (const uint8_t*)dataptr;
  uint16_t first_copy_len = (uint16_t)(q->len - target_offset);
  if (first_copy_len > len) first_copy_len = len;
  memcpy((uint8_t*)q->payload + target_offset, dataptr, first_copy_len);
  remaining_len = (uint16_t)(remaining_len - first_copy_len);
  src += first_copy_len;
  if (remaining_len > 0) return pbuf_take(q->next, src, remaining_len);
  return E_OK;
}

// The type must be one that brings its own data memory, PBUF_RAM or PBUF_POOL, because the bytes
// are copied into it. The source keeps its reference.
pbuf* pbuf_clone(pbuf_layer layer, pbuf_type type, pbuf* p) {
  pbuf* q = pbuf_alloc(layer, p->tot_len, type);
  if (q == nullptr) return nullptr;
  pbuf_copy(q, p);
  return q;
}

// Returns -1 past the end, which tells a missing byte from a zero one; pbuf_get_at returns 0 for
// both.
int pbuf_try_get_at(const pbuf* p, uint16_t offset) {
  uint16_t q_idx;
  const pbuf* q = pbuf_skip_const(p, offset, &q_idx);
  if (q != nullptr && q->len > q_idx) return ((const uint8_t*)q->payload)[q_idx];
  return -1;
}

uint8_t pbuf_get_at(const pbuf* p, uint16_t offset) {
  int ret = pbuf_try_get_at(p, offset);
  return ret >= 0 ? (uint8_t)ret : 0;
}

// A position past the end is ignored without notice.
void pbuf_put_at(pbuf* p, uint16_t offset, uint8_t data) {
  uint16_t q_idx;
  pbuf* q = pbuf_skip(p, offset, &q_idx);
  if (q != nullptr && q->len > q_idx) ((uint8_t*)q->payload)[q_idx] = data;
}

// Returns a pointer straight into the packet when the range lies in one buffer, and otherwise
// gathers it into the caller's buffer. That buffer must be large enough even if it ends up unused.
// A direct pointer is good only while the pbuf lives and keeps its data.
void* pbuf_get_contiguous(const pbuf* p, void* buffer, size_t bufsize, uint16_t len, uint16_t offset) {
  if (p == nullptr || buffer == nullptr || bufsize < len) return nullptr;
  uint16_t out_offset;
  const pbuf* q = pbuf_skip_const(p, offset, &out_offset);
  if (q == nullptr || q->tot_len < out_offset + len) return nullptr;
  if (q->len >= out_offset + len) return (uint8_t*)q->payload + out_offset;
  uint16_t copied = pbuf_copy_partial(q, buffer, len, out_offset);
  return copied == len ? buffer : nullptr;
}

pbuf* pbuf_coalesce(pbuf* p, pbuf_layer layer) {
  if (p->next == nullptr) return p;
  pbuf* q = pbuf_clone(layer, PBUF_RAM, p);
  // On failure the original chain comes back still owned by the caller, who can tell by its next
  // pointer. On success the old reference is gone and only the returned pointer may be used.
  if (q == nullptr) return p;
  pbuf_free(p);
  return q;
}

// Returns 0 for a match, otherwise the position of the first difference plus one: "abcd" against
// "abxd" gives 3. A range that does not fit in the packet gives 0xffff.
uint16_t pbuf_memcmp(const pbuf* p, uint16_t offset, const void* s2, uint16_t n) {
  if ((uint32_t)offset + n > p->tot_len) return 0xffff;
  uint16_t start = offset;
  const pbuf* q = p;
  // Skipping whole buffers once up front saves pbuf_get_at from walking them again for each byte.
  while (q != nullptr && q->len <= start) {
    start = (uint16_t)(start - q->len);
    q = q->next;
  }
  for (uint16_t i = 0; i < n; i++) {
    uint8_t a = pbuf_get_at(q, (uint16_t)(start + i));
    uint8_t b = ((const uint8_t*)s2)[i];
    if (a != b) return (uint16_t)((i + 1u) > 0xFFFEu ? 0xFFFFu : i + 1u);
  }
  return 0;
}

uint16_t pbuf_memfind(const pbuf* p, const void* mem, uint16_t mem_len, uint16_t start_offset) {
  if ((uint32_t)p->tot_len >= (uint32_t)mem_len + start_offset) {
    uint16_t max_cmp_start = (uint16_t)(p->tot_len - mem_len);
    // With a packet of 10 bytes and a pattern of 4, the last start tried is 6. The 32-bit counter
    // can pass 0xFFFF, where a 16-bit one would wrap and never end the loop.
    for (uint32_t i = start_offset; i <= max_cmp_start; i++) {
      if (pbuf_memcmp(p, (uint16_t)i, mem, mem_len) == 0) return (uint16_t)i;
    }
  }
  return 0xFFFF;
}

// Searches for the characters without their terminator, so the text in the packet need not be
// terminated. The result is an offset, or 0xFFFF if there is none.
uint16_t pbuf_strstr(const pbuf* p, const char* substr) {
  if (substr == nullptr || substr[0] == 0 || p->tot_len == 0xFFFF) return 0xFFFF;
  size_t substr_len = strlen(substr);
  if (substr_len >= 0xFFFF) return 0xFFFF;
  return pbuf_memfind(p, substr, (uint16_t)substr_len, 0);
}
