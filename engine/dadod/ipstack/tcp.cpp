// TCP control blocks: creation and eviction, binding (to a port or to an interface by name), listening,
// callbacks, closing, aborting, receive-window updates, active open, ports and initial sequence numbers.
#include "tcp.h"

#include <sys/random.h>
#include <time.h>

#include "ipstack_testing.h"
#include "tcp_priv.h"

// The pools hand out blocks of fixed size and tcp_alloc clears sizeof(tcp_pcb) bytes, so a
// structure that outgrew its pool would overwrite the neighbouring block.
static_assert(sizeof(tcp_pcb) <= MEMP_SIZE_TCP_PCB, "tcp_pcb fits its pool");
static_assert(sizeof(tcp_listen_pcb) <= MEMP_SIZE_TCP_PCB_LISTEN, "tcp_listen_pcb fits its pool");
static_assert(sizeof(tcp_seg) <= MEMP_SIZE_TCP_SEG, "tcp_seg fits its pool");

// Indexed directly by the tcp_state value, so the order must follow the enum and TIME_WAIT must
// stay last for the range check in tcp_debug_state_str.
const char* const tcp_state_str[] = {"CLOSED",      "LISTEN",     "SYN_SENT",   "SYN_RCVD",
                                     "ESTABLISHED", "FIN_WAIT_1", "FIN_WAIT_2", "CLOSE_WAIT",
                                     "CLOSING",     "LAST_ACK",   "TIME_WAIT"};

const uint8_t tcp_backoff[13] = {1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7};
const uint8_t tcp_persist_backoff[7] = {3, 6, 12, 24, 48, 96, 120};

uint32_t tcp_ticks;
uint8_t tcp_timer;
uint8_t tcp_timer_ctr;
uint8_t tcp_active_pcbs_changed;
tcp_pcb* tcp_listen_pcbs;
tcp_pcb* tcp_bound_pcbs;
tcp_pcb* tcp_active_pcbs;
tcp_pcb* tcp_tw_pcbs;
// Block whose segment is being processed. tcp_abandon clears it before freeing that block, and
// tcp_close_shutdown leaves the freeing to input when it matches.
tcp_pcb* tcp_input_pcb;
// The order is relied upon: tcp_bind_to_netif scans the first two entries (listening and bound),
// and closing a listener scans from index 1 to skip the other listeners.
tcp_pcb** const tcp_pcb_lists[4] = {&tcp_listen_pcbs, &tcp_bound_pcbs, &tcp_active_pcbs, &tcp_tw_pcbs};

static uint16_t tcp_port = 0xC000;
static unsigned tcp_max_half_open = TCP_MAX_HALF_OPEN_DEFAULT;
static unsigned tcp_max_pcbs = TCP_MAX_PCBS_DEFAULT;
// Raised in tcp_alloc_raw and lowered in tcp_free; compared with tcp_max_pcbs before each
// allocation.
static unsigned tcp_pcb_count;  // connection blocks allocated (listeners not counted)

// ---------------------------------------------------------------------------------------------------
// Randomness: the port start and the initial sequence numbers (keyed hash of the connection's addresses
// and ports plus a 4 µs clock, so that sequence numbers cannot be predicted from outside).

static uint64_t iss_key[2];
static bool iss_key_set;

// Fills the buffer in pieces: a short read just advances got, and a failed one takes up to eight
// bytes from the clock before getrandom is tried again for the rest.
static void fill_random(void* buf, size_t len) {
  uint8_t* b = (uint8_t*)buf;
  size_t got = 0;
  while (got < len) {
    ssize_t r = getrandom(b + got, len - got, 0);
    if (r > 0) {
      got += (size_t)r;
      continue;
    }
    // No entropy source: fall back to the clock (still unpredictable in its low bits to a remote peer).
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t v = (uint64_t)ts.tv_nsec * 0x9E3779B97F4A7C15ULL ^ (uint64_t)ts.tv_sec;
    size_t n = len - got < sizeof v ? len - got : sizeof v;
    memcpy(b + got, &v, n);
    got += n;
  }
}

// The count b must lie in 1..63, since a shift by 64 is undefined; the calls here use 13 to 32.
static inline uint64_t rotl64(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-2-4 over a short message.
static uint64_t siphash24(const uint64_t key[2], const uint8_t* m, size_t len) {
  uint64_t v0 = 0x736f6d6570736575ULL ^ key[0], v1 = 0x646f72616e646f6dULL ^ key[1];
  uint64_t v2 = 0x6c7967656e657261ULL ^ key[0], v3 = 0x7465646279746573ULL ^ key[1];
  auto round = [&]() {
    v0 += v1; v1 = rotl64(v1, 13); v1 ^= v0; v0 = rotl64(v0, 32);
    v2 += v3; v3 = rotl64(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl64(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl64(v1, 17); v1 ^= v2; v2 = rotl64(v2, 32);
  };
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w = 0;
    // Bytes are assembled lowest first by shifting, so the result does not depend on the host's
    // byte order or on the alignment of m.
    for (int k = 0; k < 8; k++) w |= (uint64_t)m[i + k] << (8 * k);
    v3 ^= w;
    round();
    round();
    v0 ^= w;
  }
  // The closing word carries the length in its top byte and the 0 to 7 leftover bytes below it.
  // For the 37-byte message of tcp_next_iss, four full words cover 32 bytes, five bytes remain and
  // the top byte is 37.
  uint64_t last = (uint64_t)(len & 0xff) << 56;
  for (size_t k = 0; i + k < len; k++) last |= (uint64_t)m[i + k] << (8 * k);
  v3 ^= last;
  round();
  round();
  v0 ^= last;
  v2 ^= 0xff;
  for (int r = 0; r < 4; r++) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// The hash gives each combination of addresses and ports its own fixed offset, and the clock moves
// it on by 250,000 a second, wrapping after about 4.8 hours. Both addresses and ports must be set
// before the call, because they are hashed.
uint32_t tcp_next_iss(tcp_pcb* pcb) {
  // Covers a first connection made before tcp_init. The key must then stay the same, or the
  // offsets of existing address pairs would jump.
  if (!iss_key_set) {
    fill_random(iss_key, sizeof iss_key);
    iss_key_set = true;
  }
  uint8_t m[16 + 16 + 2 + 2 + 1];
  memcpy(m, pcb->local_addr.addr, 16);
  memcpy(m + 16, pcb->remote_addr.addr, 16);
  ipstack_put16(m + 32, pcb->local_port);
  ipstack_put16(m + 34, pcb->remote_port);
  m[36] = pcb->local_addr.type;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint32_t clock4us = (uint32_t)(((uint64_t)ts.tv_sec * 1000000ULL + (uint64_t)ts.tv_nsec / 1000ULL) / 4ULL);
  return clock4us + (uint32_t)siphash24(iss_key, m, sizeof m);
}

// ---------------------------------------------------------------------------------------------------
// Start-up, lists and freeing.

void tcp_init(void) {
  uint16_t r;
  fill_random(&r, sizeof r);
  // Sets the top two bits and randomises the other fourteen: r = 0x1234 gives 0xD234, and the
  // first call of tcp_new_port then tries 0xD235.
  tcp_port = (uint16_t)(0xC000 | (r & 0x3FFF));
  fill_random(iss_key, sizeof iss_key);
  iss_key_set = true;
}

// New limits apply from the next check on; blocks already above them are not evicted here.
void tcp_set_limits(unsigned max_half_open, unsigned max_pcbs) {
  tcp_max_half_open = max_half_open;
  tcp_max_pcbs = max_pcbs;
}

// Pushes on the front in constant time. The block must not be on a list already, because its next
// pointer is overwritten.
void tcp_reg(tcp_pcb** list, tcp_pcb* pcb) {
  pcb->next = *list;
  *list = pcb;
}

void tcp_rmv(tcp_pcb** list, tcp_pcb* pcb) {
  if (*list == pcb) {
    *list = pcb->next;
  } else {
    for (tcp_pcb* t = *list; t != nullptr; t = t->next) {
      if (t->next == pcb) {
        t->next = pcb->next;
        break;
      }
    }
  }
  // Cleared even if the block was not found, so naming the wrong list would cut off everything
  // behind the block on the list it is really on.
  pcb->next = nullptr;
}

tcp_watch* tcp_watches;

// Last step of a block's life: the caller has already unlinked it and released its segments, as
// only refused data is freed here.
void tcp_free(tcp_pcb* pcb) {
  IPSTACK_ASSERT("tcp_free: LISTEN", pcb->state != LISTEN);
  // Callbacks can nest, so every watch up the outer chain that follows this block is marked; the
  // code that made the call can then tell that its pointer is dead.
  for (tcp_watch* w = tcp_watches; w != nullptr; w = w->outer) {
    if (w->pcb == pcb) w->freed = true;
  }
  // Data the application refused after the block reached TIME_WAIT (it came with the peer's FIN) is
  // never offered again; it goes with the block.
  if (pcb->refused_data != nullptr) {
    pbuf_free(pcb->refused_data);
    pcb->refused_data = nullptr;
  }
  if (tcp_pcb_count > 0) tcp_pcb_count--;
  memp_free(MEMP_TCP_PCB, pcb);
}

// Listeners come from their own pool and are not counted, so tcp_pcb_count stays as it is.
static void tcp_free_listen(tcp_pcb* pcb) {
  IPSTACK_ASSERT("tcp_free_listen: !LISTEN", pcb->state == LISTEN);
  memp_free(MEMP_TCP_PCB_LISTEN, pcb);
}

void tcp_seg_free(tcp_seg* seg) {
  if (seg == nullptr) return;
  if (seg->p != nullptr) pbuf_free(seg->p);
  memp_free(MEMP_TCP_SEG, seg);
}

void tcp_segs_free(tcp_seg* seg) {
  while (seg != nullptr) {
    // Read before the free, since the segment's memory must not be touched afterwards.
    tcp_seg* next = seg->next;
    tcp_seg_free(seg);
    seg = next;
  }
}

void tcp_free_ooseq(tcp_pcb* pcb) {
  if (pcb->ooseq != nullptr) {
    tcp_segs_free(pcb->ooseq);
    pcb->ooseq = nullptr;
  }
}

// A shallow copy: both segments share one pbuf, and the extra reference lets each be freed on its
// own. The copied next still points at the original's successor, so the caller must relink it.
tcp_seg* tcp_seg_copy(const tcp_seg* seg) {
  tcp_seg* cseg = (tcp_seg*)memp_malloc(MEMP_TCP_SEG);
  if (cseg == nullptr) return nullptr;
  *cseg = *seg;
  pbuf_ref(cseg->p);
  return cseg;
}

void tcp_pcb_purge(tcp_pcb* pcb) {
  // These states return untouched, so a caller that wants the queues emptied has to purge before
  // it changes the state; tcp_close_shutdown depends on that order.
  if (pcb->state == CLOSED || pcb->state == LISTEN || pcb->state == TIME_WAIT) return;
  if (pcb->refused_data != nullptr) {
    pbuf_free(pcb->refused_data);
    pcb->refused_data = nullptr;
  }
  tcp_free_ooseq(pcb);
  // The same idle value that tcp_alloc sets: no retransmission is being timed once the queues are
  // gone.
  pcb->rtx_timer = -1;
  tcp_segs_free(pcb->unsent);
  tcp_segs_free(pcb->unacked);
  pcb->unacked = pcb->unsent = nullptr;
  pcb->unsent_oversize = 0;
}

// Unlinks and empties the block but does not free it; the caller follows with tcp_free.
void tcp_pcb_remove(tcp_pcb** list, tcp_pcb* pcb) {
  tcp_rmv(list, pcb);
  tcp_pcb_purge(pcb);
  // The purge has already emptied the unsent queue, so this output carries the owed ACK and no
  // data. It must come before the state becomes CLOSED.
  if (pcb->state != TIME_WAIT && pcb->state != LISTEN && (pcb->flags & TF_DELAYED_ACK)) {
    tcp_ack_now(pcb);
    tcp_output(pcb);
  }
  if (pcb->state != LISTEN) {
    IPSTACK_ASSERT("unsent segments leaking", pcb->unsent == nullptr);
    IPSTACK_ASSERT("unacked segments leaking", pcb->unacked == nullptr);
    IPSTACK_ASSERT("ooseq segments leaking", pcb->ooseq == nullptr);
  }
  pcb->state = CLOSED;
  // With port 0 and no interface binding, a later close or abort takes the block as absent from
  // the bound list and does not try to unlink it.
  pcb->local_port = 0;
}

// ---------------------------------------------------------------------------------------------------
// Allocation with eviction.

static void tcp_kill_timewait(void) {
  tcp_pcb* inactive = nullptr;
  uint32_t inactivity = 0;
  for (tcp_pcb* pcb = tcp_tw_pcbs; pcb != nullptr; pcb = pcb->next) {
    // Unsigned subtraction survives the wrap of the tick counter: idle_since 0xFFFFFFFE and
    // tcp_ticks 3 give an age of 5. The >= lets a block of age 0 qualify, so a non-empty list
    // yields a victim.
    if ((uint32_t)(tcp_ticks - pcb->idle_since) >= inactivity) {
      inactivity = tcp_ticks - pcb->idle_since;
      inactive = pcb;
    }
  }
  if (inactive != nullptr) tcp_abort(inactive);
}

void tcp_kill_state(tcp_state state) {
  IPSTACK_ASSERT("invalid state", state == CLOSING || state == LAST_ACK);
  tcp_pcb* inactive = nullptr;
  uint32_t inactivity = 0;
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
    if (pcb->state == state && (uint32_t)(tcp_ticks - pcb->idle_since) >= inactivity) {
      inactivity = tcp_ticks - pcb->idle_since;
      inactive = pcb;
    }
  }
  // Passing 0 drops the block without sending a reset, but its error callback still runs.
  if (inactive != nullptr) tcp_abandon(inactive, 0);
}

// Both bounds tighten during the walk: a later block replaces the current pick only if its
// priority is no higher and it has been idle at least as long. Blocks of the same priority as the
// newcomer can be evicted too.
static void tcp_kill_prio(uint8_t prio) {
  uint8_t mprio = prio > TCP_PRIO_MAX ? TCP_PRIO_MAX : prio;
  tcp_pcb* inactive = nullptr;
  uint32_t inactivity = 0;
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
    if (pcb->prio <= mprio && (uint32_t)(tcp_ticks - pcb->idle_since) >= inactivity) {
      inactivity = tcp_ticks - pcb->idle_since;
      inactive = pcb;
      mprio = pcb->prio;
    }
  }
  if (inactive != nullptr) tcp_abort(inactive);
}

// Returns a block with undefined contents, or null at the cap or when the pool is empty; tcp_alloc
// does the clearing.
static tcp_pcb* tcp_alloc_raw(void) {
  if (tcp_pcb_count >= tcp_max_pcbs) return nullptr;
  tcp_pcb* pcb = (tcp_pcb*)memp_malloc(MEMP_TCP_PCB);
  if (pcb != nullptr) tcp_pcb_count++;
  return pcb;
}

// Evicts in order of least harm and retries after each step: the longest idle TIME_WAIT block,
// then one in LAST_ACK, then one in CLOSING, and at last a live connection. Error callbacks of
// evicted connections run before this returns, so callers must expect the lists to have changed.
tcp_pcb* tcp_alloc(uint8_t prio) {
  tcp_pcb* pcb = tcp_alloc_raw();
  if (pcb == nullptr) {
    tcp_kill_timewait();
    pcb = tcp_alloc_raw();
  }
  if (pcb == nullptr) {
    tcp_kill_state(LAST_ACK);
    pcb = tcp_alloc_raw();
  }
  if (pcb == nullptr) {
    tcp_kill_state(CLOSING);
    pcb = tcp_alloc_raw();
  }
  // Live connections are only evicted when memory itself runs short, never to make room under the
  // connection cap (a flood of new connections must not push out the ones in use).
  if (pcb == nullptr && tcp_pcb_count < tcp_max_pcbs) {
    tcp_kill_prio(prio);
    pcb = tcp_alloc_raw();
  }
  if (pcb == nullptr) return nullptr;
  // Pool memory may hold an earlier connection's data; the lines below set just those fields whose
  // starting value is not zero.
  memset(pcb, 0, sizeof *pcb);
  pcb->prio = prio;
  pcb->snd_space = TCP_SND_BUF;
  pcb->rcv_wnd = pcb->rcv_ann_wnd = TCP_WND;
  pcb->time_to_live = TCP_TTL;
  pcb->rttvar4 = 6;
  pcb->rto = 6;
  pcb->rtx_timer = -1;
  pcb->mss = TCP_DEFAULT_MSS;
  pcb->cwnd = 1;
  pcb->idle_since = tcp_ticks;
  pcb->last_tick_mark = tcp_timer_ctr;
  pcb->ssthresh = TCP_SND_BUF;
  // Until the owner installs its own callback, incoming data is acknowledged and dropped, and the
  // peer's FIN closes the connection.
  pcb->recv_fn = tcp_recv_null;
  pcb->keepalive_idle = TCP_KEEPIDLE_DEFAULT;
  pcb->state = CLOSED;
  return pcb;
}

bool tcp_half_open_cap_reached(void) {
  unsigned n = 0;
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
    if (pcb->state == SYN_RCVD && ++n >= tcp_max_half_open) return true;
  }
  // Matters for a cap of 0: the loop returns as soon as a positive cap is met, but with no
  // half-open block it never gets to compare.
  return n >= tcp_max_half_open;
}

tcp_pcb* tcp_new(void) { return tcp_alloc(TCP_PRIO_NORMAL); }

tcp_pcb* tcp_new_ip_type(uint8_t type) {
  tcp_pcb* pcb = tcp_alloc(TCP_PRIO_NORMAL);
  if (pcb != nullptr) {
    pcb->local_addr = type == ADDR_V6 ? ipaddr_v6_any() : ipaddr_v4_any();
    pcb->remote_addr = pcb->local_addr;
    // Put back after the wildcard is copied, because a type other than v4 or v6 also takes the v4
    // wildcard and would otherwise lose its own tag.
    pcb->local_addr.type = type;
    pcb->remote_addr.type = type;
  }
  return pcb;
}

// ---------------------------------------------------------------------------------------------------
// Callbacks.

void tcp_arg(tcp_pcb* pcb, void* arg) {
  if (pcb != nullptr) pcb->user_arg = arg;
}

void tcp_recv(tcp_pcb* pcb, tcp_recv_fn recv) {
  if (pcb == nullptr) return;
  // A listener is a tcp_listen_pcb seen through a tcp_pcb pointer, so fields that belong to
  // connections must not be written through it. The sent, error and poll setters check the same.
  IPSTACK_ASSERT("invalid socket state for recv callback", pcb->state != LISTEN);
  pcb->recv_fn = recv;
}

void tcp_sent(tcp_pcb* pcb, tcp_sent_fn sent) {
  if (pcb == nullptr) return;
  IPSTACK_ASSERT("invalid socket state for sent callback", pcb->state != LISTEN);
  pcb->sent_fn = sent;
}

void tcp_err(tcp_pcb* pcb, tcp_err_fn err) {
  if (pcb == nullptr) return;
  IPSTACK_ASSERT("invalid socket state for err callback", pcb->state != LISTEN);
  pcb->err_fn = err;
}

void tcp_accept(tcp_pcb* pcb, tcp_accept_fn accept) {
  // Ignored unless the block is listening, so this has to be called on the pointer returned by the
  // listen call, not on the block passed to it.
  if (pcb != nullptr && pcb->state == LISTEN) as_listen(pcb)->accept = accept;
}

void tcp_syn_filter(tcp_pcb* listener, tcp_syn_filter_fn filter) {
  if (listener != nullptr && listener->state == LISTEN) as_listen(listener)->syn_filter = filter;
}

void tcp_poll(tcp_pcb* pcb, tcp_poll_fn poll, uint8_t interval) {
  if (pcb == nullptr) return;
  IPSTACK_ASSERT("invalid socket state for poll", pcb->state != LISTEN);
  pcb->poll_fn = poll;
  pcb->poll_interval = interval;
}

void tcp_setprio(tcp_pcb* pcb, uint8_t prio) {
  if (pcb != nullptr) pcb->prio = prio;
}

// ---------------------------------------------------------------------------------------------------
// Binding and listening.

static bool is_v6(const ipaddr* a) { return a->type == ADDR_V6; }

// Walks 0xC000..0xFFFE, 16383 ports, from where the last call stopped. A port held by a block on
// any of the four lists is skipped whatever its address.
uint16_t tcp_new_port(void) {
  uint16_t n = 0;
again:
  tcp_port++;
  if (tcp_port == 0xFFFF || tcp_port < 0xC000) tcp_port = 0xC000;
  for (int i = 0; i < 4; i++) {
    for (tcp_pcb* pcb = *tcp_pcb_lists[i]; pcb != nullptr; pcb = pcb->next) {
      if (pcb->local_port == tcp_port) {
        n++;
        // Each clash costs one candidate, so passing 0x3FFF clashes means the whole range has been
        // tried; 0 tells the caller that no port is free.
        if (n > 0x3FFF) return 0;
        // The scan starts over from the first list, since the new candidate has not been compared
        // with the blocks already passed.
        goto again;
      }
    }
  }
  return tcp_port;
}

err_t tcp_bind(tcp_pcb* pcb, const ipaddr* addr, uint16_t port) {
  if (pcb == nullptr) return E_BADVAL;
  IPSTACK_ASSERT("tcp_bind: can only bind in state CLOSED", pcb->state == CLOSED);
  ipaddr any4 = ipaddr_v4_any();
  if (addr == nullptr) addr = &any4;
  // Works on a copy so that the zone can be filled in without changing the caller's address.
  ipaddr zoned = *addr;
  // A scoped IPv6 address is ambiguous without its interface; if no route is found, the zone stays
  // unset.
  if (zoned.type == ADDR_V6 && ip6_addr_has_scope(&zoned) && zoned.zone == IP6_NO_ZONE) {
    netif* n = ip6_route(&zoned, &zoned);
    if (n != nullptr) zoned.zone = netif_get_index(n);
  }
  if (port == 0) {
    port = tcp_new_port();
    if (port == 0) return E_NOBUF;
  } else {
    for (int i = 0; i < 4; i++) {
      for (tcp_pcb* cpcb = *tcp_pcb_lists[i]; cpcb != nullptr; cpcb = cpcb->next) {
        if (cpcb->local_port != port) continue;
        // IPv4 and IPv6 have separate port spaces here, so the same port may be bound once in
        // each.
        if (is_v6(&cpcb->local_addr) != is_v6(&zoned)) continue;
        if (ip_addr_isany(&cpcb->local_addr) || ip_addr_isany(&zoned) || ip_addr_cmp(&cpcb->local_addr, &zoned))
          return E_INUSE;
      }
    }
  }
  // A wildcard leaves the block's own address and type as they were set at creation.
  if (!ip_addr_isany(&zoned)) pcb->local_addr = zoned;
  pcb->local_port = port;
  pcb->netif_bound = 0;
  tcp_reg(&tcp_bound_pcbs, pcb);
  return E_OK;
}

err_t tcp_bind_to_netif(tcp_pcb* pcb, const char ifname[3]) {
  if (pcb == nullptr || ifname == nullptr) return E_BADVAL;
  IPSTACK_ASSERT("tcp_bind_to_netif: can only bind in state CLOSED", pcb->state == CLOSED);
  // Looks at listening and bound blocks alone, so connections still open on the interface do not
  // prevent a new binding.
  for (int i = 0; i < 2; i++) {
    for (tcp_pcb* cpcb = *tcp_pcb_lists[i]; cpcb != nullptr; cpcb = cpcb->next) {
      if (!cpcb->netif_bound || memcmp(cpcb->netif_name, ifname, 3) != 0) continue;
      uint8_t a = cpcb->local_addr.type, b = pcb->local_addr.type;
      // Two bindings to one interface can coexist just when one is v4 and the other v6; a block of
      // ADDR_ANY_TYPE clashes with both.
      bool distinct = a != ADDR_ANY_TYPE && b != ADDR_ANY_TYPE && a != b;
      if (!distinct) return E_INUSE;
    }
  }
  uint8_t type = pcb->local_addr.type;
  if (type != ADDR_ANY_TYPE) {
    pcb->local_addr = type == ADDR_V6 ? ipaddr_v6_any() : ipaddr_v4_any();
  } else {
    // Clears the address in place to keep the ADDR_ANY_TYPE tag, which assigning a v4 or v6
    // wildcard would replace.
    memset(pcb->local_addr.addr, 0, sizeof pcb->local_addr.addr);
    pcb->local_addr.zone = 0;
  }
  pcb->netif_bound = 1;
  // An interface binding has no port, which is why the code that unlinks bound blocks tests
  // netif_bound as well as local_port.
  pcb->local_port = 0;
  memcpy(pcb->netif_name, ifname, 3);
  tcp_reg(&tcp_bound_pcbs, pcb);
  return E_OK;
}

void tcp_bind_netif(tcp_pcb* pcb, const netif* n) {
  if (pcb == nullptr) return;
  // A null interface removes the restriction, and tcp_connect goes back to looking up a route.
  pcb->netif_index = n != nullptr ? netif_get_index(n) : (uint8_t)NETIF_NO_INDEX;
}

tcp_pcb* tcp_listen_with_backlog(tcp_pcb* pcb, uint8_t backlog) {
  return tcp_listen_with_backlog_and_err(pcb, backlog, nullptr);
}

// On success the passed block is freed and replaced by a smaller listening one, so the caller must
// go on with the returned pointer. On failure the original stays valid and bound.
tcp_pcb* tcp_listen_with_backlog_and_err(tcp_pcb* pcb, uint8_t backlog, err_t* err) {
  (void)backlog;
  if (pcb == nullptr) {
    if (err != nullptr) *err = E_BADVAL;
    return nullptr;
  }
  IPSTACK_ASSERT("tcp_listen: pcb already connected", pcb->state == CLOSED);
  // Allocated before anything is changed, so that running out of memory leaves the caller's block
  // intact.
  tcp_listen_pcb* lpcb = (tcp_listen_pcb*)memp_malloc(MEMP_TCP_PCB_LISTEN);
  if (lpcb == nullptr) {
    if (err != nullptr) *err = E_NOMEM;
    return nullptr;
  }
  memset(lpcb, 0, sizeof *lpcb);
  lpcb->user_arg = pcb->user_arg;
  lpcb->netif_bound = pcb->netif_bound;
  lpcb->local_port = pcb->local_port;
  memcpy(lpcb->netif_name, pcb->netif_name, 3);
  lpcb->state = LISTEN;
  lpcb->prio = pcb->prio;
  lpcb->endpoint_options = pcb->endpoint_options;
  lpcb->time_to_live = pcb->time_to_live;
  lpcb->type_of_service = pcb->type_of_service;
  lpcb->local_addr = pcb->local_addr;
  lpcb->remote_addr = ipaddr_v4_any();
  lpcb->remote_addr.type = pcb->local_addr.type;
  if (pcb->local_addr.type == ADDR_V6) lpcb->remote_addr = ipaddr_v6_any();
  lpcb->netif_index = NETIF_NO_INDEX;
  lpcb->accept = tcp_accept_null;
  // Must happen before the free, or the bound list would keep a pointer to released memory.
  if (pcb->local_port != 0 || pcb->netif_bound) tcp_rmv(&tcp_bound_pcbs, pcb);
  tcp_free(pcb);
  tcp_reg(&tcp_listen_pcbs, from_listen(lpcb));
  if (err != nullptr) *err = E_OK;
  return from_listen(lpcb);
}

err_t tcp_accept_null(void* arg, tcp_pcb* pcb, err_t err) {
  (void)arg;
  (void)err;
  if (pcb == nullptr) return E_OK;
  tcp_abort(pcb);
  // Tells the caller that the block no longer exists and must not be touched.
  return E_ABORTED;
}

// ---------------------------------------------------------------------------------------------------
// Receive window.

uint32_t tcp_update_rcv_ann_wnd(tcp_pcb* pcb) {
  uint32_t new_right_edge = pcb->rcv_nxt + pcb->rcv_wnd;
  // The announced edge moves in steps of at least min(mss, 2920), to avoid tiny window updates.
  // With mss 1460, announced edge 10000 and rcv_nxt 9000, a window of 2000 reaches 11000, short of
  // 11460, so 1000 stays announced and 0 is returned; a window of 3000 reaches 12000 and returns
  // 2000.
  uint32_t step = pcb->mss < 2920 ? pcb->mss : 2920;
  if (TCP_SEQ_GEQ(new_right_edge, pcb->rcv_ann_edge + step)) {
    pcb->rcv_ann_wnd = pcb->rcv_wnd;
    return new_right_edge - pcb->rcv_ann_edge;
  }
  // The peer has sent beyond what was announced, for instance a probe of a closed window;
  // subtracting would wrap to a huge value, so 0 is announced.
  if (TCP_SEQ_GT(pcb->rcv_nxt, pcb->rcv_ann_edge)) {
    pcb->rcv_ann_wnd = 0;
  } else {
    // Keeps the right edge where the peer last saw it, so that space already promised is not
    // withdrawn.
    uint32_t new_rcv_ann_wnd = pcb->rcv_ann_edge - pcb->rcv_nxt;
    IPSTACK_ASSERT("new_rcv_ann_wnd <= 0xffff", new_rcv_ann_wnd <= 0xffff);
    pcb->rcv_ann_wnd = (uint16_t)new_rcv_ann_wnd;
  }
  return 0;
}

// The owner calls this once it has consumed data. Until then rcv_wnd stays below TCP_WND, which
// tcp_close_shutdown takes as a sign of unread data.
void tcp_recved(tcp_pcb* pcb, uint16_t len) {
  if (pcb == nullptr) return;
  IPSTACK_ASSERT("don't call tcp_recved for listen-pcbs", pcb->state != LISTEN);
  // An owner that reports more than it received must not take the stack down: the window is capped.
  uint32_t rcv_wnd = (uint32_t)pcb->rcv_wnd + len;
  pcb->rcv_wnd = rcv_wnd > TCP_WND ? (uint16_t)TCP_WND : (uint16_t)rcv_wnd;
  uint32_t wnd_inflation = tcp_update_rcv_ann_wnd(pcb);
  // Smaller gains are not announced at once; they go out with whatever segment is sent next.
  if (wnd_inflation >= TCP_WND_UPDATE_THRESHOLD) {
    tcp_ack_now(pcb);
    tcp_output(pcb);
  }
}

// ---------------------------------------------------------------------------------------------------
// Closing and aborting.

err_t tcp_recv_null(void* arg, tcp_pcb* pcb, pbuf* p, err_t err) {
  (void)arg;
  if (pcb == nullptr) return E_BADVAL;
  if (p != nullptr) {
    // The length is credited before the free, as p may be gone afterwards.
    tcp_recved(pcb, p->tot_len);
    pbuf_free(p);
  } else if (err == E_OK) {
    // No buffer and no error means that the peer has finished sending, so this side closes as
    // well.
    return tcp_close(pcb);
  }
  return E_OK;
}

err_t tcp_close_shutdown_fin(tcp_pcb* pcb) {
  err_t err;
  switch (pcb->state) {
    case SYN_RCVD:
    case ESTABLISHED:
      err = tcp_send_fin(pcb);
      // The state moves on only once the FIN is queued; on failure the connection stays where it
      // was and the close can be repeated.
      if (err == E_OK) pcb->state = FIN_WAIT_1;
      break;
    case CLOSE_WAIT:
      err = tcp_send_fin(pcb);
      if (err == E_OK) pcb->state = LAST_ACK;
      break;
    default:
      return E_OK;
  }
  if (err == E_OK) {
    tcp_output(pcb);
  } else if (err == E_NOMEM) {
    // The caller sees success although no FIN could be allocated; the flag records that one is
    // still owed.
    tcp_set_flags(pcb, TF_FIN_PENDING);
    return E_OK;
  }
  return err;
}

// Chooses between an orderly FIN and a reset. When E_OK is returned the block may already be
// freed, so callers must not use it again after a close.
static err_t tcp_close_shutdown(tcp_pcb* pcb, bool rst_on_unacked_data) {
  if (rst_on_unacked_data && (pcb->state == ESTABLISHED || pcb->state == CLOSE_WAIT)) {
    // Refused data, or a window not fully given back through tcp_recved, means that the
    // application closes without having read everything; a reset tells the peer that data was
    // lost.
    if (pcb->refused_data != nullptr || pcb->rcv_wnd != TCP_WND) {
      IPSTACK_ASSERT("pcb->flags & TF_RXCLOSED", pcb->flags & TF_RXCLOSED);
      tcp_rst(pcb, pcb->snd_nxt, pcb->rcv_nxt, &pcb->local_addr, &pcb->remote_addr, pcb->local_port,
              pcb->remote_port);
      // Has to run while the state is still the old one, since the purge does nothing in
      // TIME_WAIT.
      tcp_pcb_purge(pcb);
      tcp_clear_flags(pcb, TF_DELAYED_ACK | TF_ACK_IMMEDIATE);
      TCP_RMV_ACTIVE(pcb);
      if (pcb->state == ESTABLISHED) {
        pcb->state = TIME_WAIT;
        tcp_reg(&tcp_tw_pcbs, pcb);
      } else if (tcp_input_pcb == pcb) {
        // Input is still working on this block, so freeing it here would leave input with a dead
        // pointer; it is told to finish the close itself.
        tcp_trigger_input_pcb_close();
      } else {
        tcp_free(pcb);
      }
      return E_OK;
    }
  }
  switch (pcb->state) {
    case CLOSED:
      if (pcb->local_port != 0 || pcb->netif_bound) tcp_rmv(&tcp_bound_pcbs, pcb);
      tcp_free(pcb);
      return E_OK;
    case LISTEN:
      // Connections that came from this listener live on, so their back pointers are cleared
      // before its memory is released.
      for (int i = 1; i < 4; i++) {
        for (tcp_pcb* p = *tcp_pcb_lists[i]; p != nullptr; p = p->next) {
          if (p->listener == pcb) p->listener = nullptr;
        }
      }
      tcp_rmv(&tcp_listen_pcbs, pcb);
      tcp_free_listen(pcb);
      return E_OK;
    case SYN_SENT:
      // No connection exists yet, so the block is dropped without a FIN and without calling the
      // error callback.
      tcp_pcb_remove(&tcp_active_pcbs, pcb);
      tcp_active_pcbs_changed = 1;
      tcp_free(pcb);
      return E_OK;
    default:
      return tcp_close_shutdown_fin(pcb);
  }
}

err_t tcp_close(tcp_pcb* pcb) {
  IPSTACK_ASSERT("pcb != NULL", pcb != nullptr);
  // Set before the close because the reset path asserts it. Listeners are left out, having no
  // receive side.
  if (pcb->state != LISTEN) tcp_set_flags(pcb, TF_RXCLOSED);
  return tcp_close_shutdown(pcb, true);
}

err_t tcp_shutdown(tcp_pcb* pcb, int shut_rx, int shut_tx) {
  if (pcb == nullptr) return E_BADVAL;
  if (pcb->state == LISTEN) return E_NOTCONN;
  if (shut_rx) {
    tcp_set_flags(pcb, TF_RXCLOSED);
    // Shutting both directions equals a close, including the reset for unread data.
    if (shut_tx) return tcp_close_shutdown(pcb, true);
    if (pcb->refused_data != nullptr) {
      pbuf_free(pcb->refused_data);
      pcb->refused_data = nullptr;
    }
  }
  if (shut_tx) {
    switch (pcb->state) {
      case SYN_RCVD:
      case ESTABLISHED:
      case CLOSE_WAIT:
        // Passes false because the application may go on reading, so unread data is no reason for
        // a reset here.
        return tcp_close_shutdown(pcb, false);
      default:
        return E_NOTCONN;
    }
  }
  return E_OK;
}

// Drops a connection at once. The block is freed in every case, and the error callback, if set, is
// then told with E_ABORTED; TIME_WAIT blocks go silently.
void tcp_abandon(tcp_pcb* pcb, int reset) {
  if (pcb == nullptr) return;
  IPSTACK_ASSERT("don't call tcp_abort/tcp_abandon for listen-pcbs", pcb->state != LISTEN);
  if (pcb->state == TIME_WAIT) {
    tcp_pcb_remove(&tcp_tw_pcbs, pcb);
    tcp_free(pcb);
    return;
  }
  // Sequence numbers, callback and argument are saved up front, as the callback is needed after
  // the block has been freed.
  uint32_t seqno = pcb->snd_nxt, ackno = pcb->rcv_nxt;
  tcp_err_fn errf = pcb->err_fn;
  void* errf_arg = pcb->user_arg;
  uint16_t local_port = 0;
  bool send_rst = false;
  if (pcb->state == CLOSED) {
    if (pcb->local_port != 0 || pcb->netif_bound) tcp_rmv(&tcp_bound_pcbs, pcb);
  } else {
    send_rst = reset != 0;
    local_port = pcb->local_port;
    TCP_RMV_ACTIVE(pcb);
  }
  if (pcb->unacked != nullptr) tcp_segs_free(pcb->unacked);
  if (pcb->unsent != nullptr) tcp_segs_free(pcb->unsent);
  if (pcb->ooseq != nullptr) tcp_segs_free(pcb->ooseq);
  pcb->unacked = pcb->unsent = pcb->ooseq = nullptr;
  if (pcb->refused_data != nullptr) {
    pbuf_free(pcb->refused_data);
    pcb->refused_data = nullptr;
  }
  if (send_rst) {
    // Sent before the free because the addresses are still read from the block.
    tcp_rst(pcb, seqno, ackno, &pcb->local_addr, &pcb->remote_addr, local_port, pcb->remote_port);
  }
  bool input_owned = tcp_input_pcb == pcb;
  if (input_owned) {
    // The block whose segment is being processed: input must not touch it again.
    tcp_input_pcb = nullptr;
  }
  tcp_free(pcb);
  // Runs last and gets only the user argument, so the callback can safely open new connections but
  // has no block left to close.
  if (errf != nullptr) errf(errf_arg, E_ABORTED);
}

void tcp_abort(tcp_pcb* pcb) { tcp_abandon(pcb, 1); }

// ---------------------------------------------------------------------------------------------------
// Delivery to the application, and refused data.

err_t tcp_deliver(tcp_pcb* pcb, pbuf* p) {
  err_t returned;
  err_t err = tcp_watched_call(
      pcb,
      [&] {
        return pcb->recv_fn != nullptr ? pcb->recv_fn(pcb->user_arg, pcb, p, E_OK)
                                       : tcp_recv_null(nullptr, pcb, p, E_OK);
      },
      &returned);
  // The block vanished during the callback, yet the callback reported another error, meaning it
  // did not take the data. There is no block left to hold the buffer, so it is freed here.
  if (err == E_ABORTED && p != nullptr && returned != E_OK && returned != E_ABORTED) pbuf_free(p);
  return err;
}

// Requires refused_data to be set. Offers it again and returns E_INPROGRESS if it is refused once
// more, or E_ABORTED if the block is gone.
err_t tcp_process_refused_data(tcp_pcb* pcb) {
  pbuf* refused = pcb->refused_data;
  // Saved now, because a callback that accepts the buffer may free it.
  uint8_t refused_flags = refused->flags;
  // Cleared before the call: if the callback closes the connection, a buffer still recorded here
  // would be freed as well and would turn the close into a reset.
  pcb->refused_data = nullptr;
  err_t err = tcp_deliver(pcb, refused);
  if (err == E_ABORTED) return E_ABORTED;
  if (err != E_OK) {
    pcb->refused_data = refused;
    return E_INPROGRESS;
  }
  // The FIN that came with the data, unless the application closed with a reset meanwhile.
  if ((refused_flags & PBUF_FLAG_TCP_FIN) && pcb->state != TIME_WAIT) {
    // A FIN takes up one sequence number, so one is given back, up to TCP_WND; a window left one
    // short would look like unread data when the callback closes.
    if (pcb->rcv_wnd != TCP_WND) pcb->rcv_wnd++;
    if (tcp_deliver(pcb, nullptr) == E_ABORTED) return E_ABORTED;
  }
  return E_OK;
}

// ---------------------------------------------------------------------------------------------------
// Active open.

uint16_t tcp_eff_send_mss_netif(uint16_t sendmss, netif* outif, const ipaddr* dest) {
  uint16_t mtu;
  bool v6 = dest != nullptr && dest->type == ADDR_V6;
  if (v6) {
    mtu = nd6_get_destination_mtu(dest, outif);
  } else {
    if (outif == nullptr) return sendmss;
    mtu = outif->mtu;
  }
  if (mtu == 0) return sendmss;
  // IP header plus 20 bytes of TCP header: 40 + 20 for IPv6, 20 + 20 for IPv4. An MTU of 1500
  // therefore allows 1440 or 1460 bytes.
  uint16_t offset = v6 ? 60 : 40;
  uint16_t mss_s = mtu > offset ? (uint16_t)(mtu - offset) : 0;
  // A path (or a forged "packet too big") never shrinks segments below the protocol minimum.
  uint16_t floor = v6 ? TCP_MSS_FLOOR_PATH6 : TCP_MSS_FLOOR_PATH4;
  if (mss_s < floor) mss_s = floor;
  // The floor bounds the path's figure alone; a sendmss below it is still returned as it is.
  return sendmss < mss_s ? sendmss : mss_s;
}

// Errors returned before the SYN is queued leave the block CLOSED and still owned by the caller,
// without calling connected.
err_t tcp_connect(tcp_pcb* pcb, const ipaddr* addr, uint16_t port, tcp_connected_fn connected) {
  if (pcb == nullptr || addr == nullptr) return E_BADVAL;
  IPSTACK_ASSERT("tcp_connect: can only connect from state CLOSED", pcb->state == CLOSED);
  IPSTACK_ASSERT("tcp_connect: cannot connect pcb bound to netif", !pcb->netif_bound);
  // Stored first because the route lookup below reads the remote address from the block.
  pcb->remote_addr = *addr;
  pcb->remote_port = port;
  netif* n = pcb->netif_index != NETIF_NO_INDEX ? netif_get_by_index(pcb->netif_index)
                                                : ip_route(&pcb->local_addr, &pcb->remote_addr);
  if (n == nullptr) return E_NOROUTE;
  if (ip_addr_isany(&pcb->local_addr)) {
    if (addr->type == ADDR_V6) {
      const ipaddr* src = ip6_select_source_address(n, addr);
      if (src == nullptr) return E_NOROUTE;
      pcb->local_addr = *src;
    } else {
      pcb->local_addr = n->ip_addr;
    }
  }
  if (addr->type == ADDR_V6 && ip6_addr_has_scope(&pcb->remote_addr) && pcb->remote_addr.zone == IP6_NO_ZONE)
    pcb->remote_addr.zone = netif_get_index(n);
  // Remembers whether the block was on the bound list, since a port chosen below does not put it
  // there.
  uint16_t old_local_port = pcb->local_port;
  if (pcb->local_port == 0) {
    pcb->local_port = tcp_new_port();
    if (pcb->local_port == 0) return E_NOBUF;
  }
  // Comes after the source address and port are settled, because both go into the hash.
  uint32_t iss = tcp_next_iss(pcb);
  pcb->rcv_nxt = 0;
  pcb->snd_nxt = iss;
  // One before the first number: with iss 1000 these start at 999, so the SYN, numbered 1000,
  // counts as not yet acknowledged.
  pcb->snd_una = pcb->snd_wl2 = pcb->snd_queued_end = iss - 1;
  pcb->rcv_wnd = pcb->rcv_ann_wnd = TCP_WND;
  pcb->rcv_ann_edge = pcb->rcv_nxt;
  pcb->snd_wnd = TCP_WND;
  pcb->mss = tcp_eff_send_mss_netif(TCP_DEFAULT_MSS, n, &pcb->remote_addr);
  pcb->cwnd = 1;
  pcb->connected_fn = connected;
  // Queued before the state and lists change, so that a failure leaves the block where it was.
  err_t ret = tcp_enqueue_flags(pcb, TCP_SYN);
  if (ret == E_OK) {
    pcb->state = SYN_SENT;
    if (old_local_port != 0) tcp_rmv(&tcp_bound_pcbs, pcb);
    TCP_REG_ACTIVE(pcb);
    // Comes after the block is on the active list in SYN_SENT.
    tcp_output(pcb);
  }
  return ret;
}

// ---------------------------------------------------------------------------------------------------
// Address changes and small helpers.

void tcp_netif_ip_addr_changed(const ipaddr* old_addr, const ipaddr* new_addr) {
  if (old_addr == nullptr || ip_addr_isany(old_addr)) return;
  for (int li = 0; li < 2; li++) {
    tcp_pcb** list = li == 0 ? &tcp_active_pcbs : &tcp_bound_pcbs;
    tcp_pcb* pcb = *list;
    while (pcb != nullptr) {
      tcp_pcb* next = pcb->next;
      if (ip_addr_cmp(&pcb->local_addr, old_addr)) {
        tcp_abort(pcb);
        // The walk still ends, because each abort takes one matching block off the list.
        next = *list;  // the callback may have changed the list: start again
      }
      pcb = next;
    }
  }
  // Listeners move to the new address instead of being aborted; without a usable new address they
  // keep the old one.
  if (new_addr != nullptr && !ip_addr_isany(new_addr)) {
    for (tcp_pcb* lpcb = tcp_listen_pcbs; lpcb != nullptr; lpcb = lpcb->next) {
      if (ip_addr_cmp(&lpcb->local_addr, old_addr)) lpcb->local_addr = *new_addr;
    }
  }
}

err_t tcp_tcp_get_tcp_addrinfo(tcp_pcb* pcb, int local, ipaddr* addr, uint16_t* port) {
  if (pcb == nullptr) return E_BADVAL;
  if (local) {
    if (addr) *addr = pcb->local_addr;
    if (port) *port = pcb->local_port;
  } else {
    if (addr) *addr = pcb->remote_addr;
    // A listener has no peer, so 0 is reported without reading remote_port, a field of connection
    // blocks.
    if (port) *port = pcb->state == LISTEN ? 0 : pcb->remote_port;
  }
  return E_OK;
}

const char* tcp_debug_state_str(tcp_state s) {
  if ((int)s < 0 || (int)s > TIME_WAIT) return "?";
  return tcp_state_str[s];
}

void tcp_txnow(void) {
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
    // The walk reads pcb->next after this call, so it relies on tcp_output leaving the block
    // allocated and on this list.
    if (pcb->flags & TF_WRITE_STALLED) tcp_output(pcb);
  }
}

// Test support: frees every block without callbacks or packets and returns the counters to their start.
void tcp_test_reset(void) {
  for (int i = 0; i < 4; i++) {
    tcp_pcb* pcb = *tcp_pcb_lists[i];
    while (pcb != nullptr) {
      tcp_pcb* next = pcb->next;
      if (pcb->state == LISTEN) {
        tcp_free_listen(pcb);
      } else {
        pcb->flags = 0;
        // Frees the queues directly, since tcp_pcb_purge skips blocks in CLOSED and TIME_WAIT.
        tcp_segs_free(pcb->unsent);
        tcp_segs_free(pcb->unacked);
        tcp_segs_free(pcb->ooseq);
        tcp_free(pcb);  // also frees refused data
      }
      pcb = next;
    }
    *tcp_pcb_lists[i] = nullptr;
  }
  // The port position and the sequence-number key are not reset, so ports and initial sequence
  // numbers differ between tests.
  tcp_ticks = 0;
  tcp_timer = 0;
  tcp_timer_ctr = 0;
  tcp_active_pcbs_changed = 0;
  tcp_input_pcb = nullptr;
  tcp_watches = nullptr;
  tcp_pcb_count = 0;
  tcp_max_half_open = TCP_MAX_HALF_OPEN_DEFAULT;
  tcp_max_pcbs = TCP_MAX_PCBS_DEFAULT;
}
