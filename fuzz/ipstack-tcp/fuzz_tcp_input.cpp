// Plays the remote machine against the stack's TCP. Each input is a script of records: TCP segments whose
// sequence and acknowledgement numbers are chosen near what the stack last sent (so scripts reach every
// connection state), raw segments, application calls (write, recved, close, shutdown, abort, refusing
// data) and timer steps. Every emitted segment is checked (chain, IPv4 header, TCP checksum), and after each
// run no memory of the stack may remain.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ipstack.h"
#include "ipstack_testing.h"
#include "tcp.h"

#include "support/fuzz_flags.h"

namespace {

netif g_netif;
uint32_t g_last_seq, g_last_ack;  // of the last segment the stack sent
uint16_t g_last_sport = 443;
tcp_pcb* g_conn;  // the application's connection
bool g_refuse;

// The ones'-complement sum of big-endian 16-bit words (an odd last byte padded with zero), summed a word
// at a time. The checks sum every segment twice, so the sum is left out of the fuzzer's coverage and
// comparison tracing: its loop says nothing about the input, and traced it took a twentieth of a run.
// (GCC, which builds this file as a plain regression program, has no such attribute.)
#if defined(__clang__)
#define QV_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define QV_NO_COVERAGE
#endif
QV_NO_COVERAGE uint16_t plain_sum(const uint8_t* b, size_t n, uint32_t s = 0) {
  size_t i = 0;
  for (; i + 1 < n; i += 2) s += (uint32_t)b[i] << 8 | b[i + 1];
  if (i < n) s += (uint32_t)b[i] << 8;
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return (uint16_t)s;
}

err_t out4(netif*, pbuf* p, const ipaddr*) {
  uint32_t total = 0;
  for (const pbuf* q = p; q != nullptr; q = q->next) {
    uint32_t rest = q->next ? q->next->tot_len : 0;
    if (q->tot_len != q->len + rest) __builtin_trap();
    total += q->len;
  }
  if (total != p->tot_len || p->tot_len < 40 || p->tot_len > 1600) __builtin_trap();
  static uint8_t b[1600];
  pbuf_copy_partial(p, b, p->tot_len, 0);
  if ((b[0] >> 4) != 4 || (b[0] & 0x0F) != 5 || plain_sum(b, 20) != 0xFFFF) __builtin_trap();
  if (((b[2] << 8) | b[3]) != p->tot_len || b[9] != 6) __builtin_trap();
  size_t tl = p->tot_len - 20u;
  uint32_t pseudo = plain_sum(b + 12, 8) + 6u + (uint32_t)tl;
  if (plain_sum(b + 20, tl, pseudo) != 0xFFFF) __builtin_trap();
  const uint8_t* t = b + 20;
  size_t thl = (size_t)(t[12] >> 4) * 4;
  if (thl < 20 || thl > tl) __builtin_trap();
  if (((t[14] << 8) | t[15]) > TCP_WND) __builtin_trap();
  g_last_sport = (uint16_t)((t[0] << 8) | t[1]);
  g_last_seq = ((uint32_t)t[4] << 24) | ((uint32_t)t[5] << 16) | ((uint32_t)t[6] << 8) | t[7];
  g_last_ack = ((uint32_t)t[8] << 24) | ((uint32_t)t[9] << 16) | ((uint32_t)t[10] << 8) | t[11];
  return E_OK;
}

err_t init_fn(netif* n) {
  n->name[0] = 'h';
  n->name[1] = 'o';
  n->output = out4;
  return E_OK;
}

bool g_close_in_callback;  // the application closes from inside its receive callback
bool g_hold_window;        // the application does not report consumed data

err_t on_recv(void*, tcp_pcb* pcb, pbuf* p, err_t) {
  if (p == nullptr) {
    if (g_close_in_callback && pcb == g_conn) {
      g_conn = nullptr;
      tcp_close(pcb);  // may free the block later (input defers it) or move it to TIME_WAIT
    }
    return E_OK;
  }
  if (g_refuse) return E_INPROGRESS;
  uint16_t n = p->tot_len;
  pbuf_free(p);
  if (!g_hold_window) tcp_recved(pcb, n);
  if (g_close_in_callback && g_hold_window && pcb == g_conn) {
    g_conn = nullptr;
    tcp_close(pcb);  // unread data: reset
  }
  return E_OK;
}
void on_err(void*, err_t) { g_conn = nullptr; }
err_t on_accept(void*, tcp_pcb* pcb, err_t) {
  if (pcb == nullptr) return E_OK;
  if (g_conn != nullptr) {  // one connection at a time for the application; others are refused
    return E_BADVAL;
  }
  g_conn = pcb;
  tcp_recv(pcb, on_recv);
  tcp_err(pcb, on_err);
  return E_OK;
}

void start(uint8_t mode) {
  ipstack_test_reset();
  ipstack_init();
  ipstack_mem_set_budget(mode & 1 ? 48 * 1024 : IPSTACK_MEM_BUDGET_DEFAULT);
  tcp_set_limits(mode & 2 ? 2 : 16, 24);
  ipaddr a = ipaddr_v4(10, 0, 0, 2), m = ipaddr_v4(255, 255, 255, 0), g = ipaddr_v4(0, 0, 0, 0);
  std::memset(&g_netif, 0, sizeof g_netif);
  netif_add(&g_netif, &a, &m, &g, nullptr, init_fn, ip_input);
  netif_set_up(&g_netif);
  netif_set_link_up(&g_netif);
  netif_set_pretend_tcp(&g_netif, 1);
  netif_set_default(&g_netif);
  tcp_pcb* pcb = tcp_new_ip_type(ADDR_V4);
  tcp_bind_to_netif(pcb, "ho0");
  tcp_pcb* l = tcp_listen(pcb);
  tcp_accept(l, on_accept);
  g_conn = nullptr;
  g_refuse = false;
  g_close_in_callback = false;
  g_hold_window = false;
  g_last_seq = g_last_ack = 0;
}

// One segment from 10.0.0.9 to 203.0.113.7:443 (or 1.2.3.4:port).
void segment(uint8_t flags, uint32_t seq, uint32_t ack, uint16_t wnd, const uint8_t* opt, size_t optlen,
             const uint8_t* data, size_t len, uint16_t sport, size_t split) {
  optlen &= ~(size_t)3;
  if (optlen > 40) optlen = 40;
  size_t tl = 20 + optlen + len;
  static uint8_t b[20 + 60 + 1500];
  if (len > 1500) return;
  std::memset(b, 0, 40);
  b[0] = 0x45;
  b[2] = (uint8_t)((20 + tl) >> 8);
  b[3] = (uint8_t)(20 + tl);
  b[8] = 64;
  b[9] = 6;
  const uint8_t src[4] = {10, 0, 0, 9}, dst[4] = {203, 0, 113, 7};
  std::memcpy(b + 12, src, 4);
  std::memcpy(b + 16, dst, 4);
  uint16_t hs = (uint16_t)~plain_sum(b, 20);
  b[10] = (uint8_t)(hs >> 8);
  b[11] = (uint8_t)hs;
  uint8_t* t = b + 20;
  t[0] = (uint8_t)(sport >> 8);
  t[1] = (uint8_t)sport;
  t[2] = 443 >> 8;
  t[3] = 443 & 0xFF;
  for (int i = 0; i < 4; i++) t[4 + i] = (uint8_t)(seq >> (24 - 8 * i));
  for (int i = 0; i < 4; i++) t[8 + i] = (uint8_t)(ack >> (24 - 8 * i));
  t[12] = (uint8_t)(((20 + optlen) / 4) << 4);
  t[13] = flags;
  t[14] = (uint8_t)(wnd >> 8);
  t[15] = (uint8_t)wnd;
  if (optlen) std::memcpy(t + 20, opt, optlen);
  if (len) std::memcpy(t + 20 + optlen, data, len);
  uint32_t pseudo = plain_sum(b + 12, 8) + 6u + (uint32_t)tl;
  uint16_t cs = (uint16_t)~plain_sum(t, tl, pseudo);
  t[16] = (uint8_t)(cs >> 8);
  t[17] = (uint8_t)cs;
  size_t total = 20 + tl;
  if (split == 0 || split >= total) {
    pbuf* p = pbuf_alloc(PBUF_RAW, (uint16_t)total, PBUF_POOL);
    if (p == nullptr) return;
    pbuf_take(p, b, (uint16_t)total);
    ip_input(p, &g_netif);
    return;
  }
  pbuf* a = pbuf_alloc(PBUF_RAW, (uint16_t)split, PBUF_RAM);
  pbuf* c = pbuf_alloc(PBUF_RAW, (uint16_t)(total - split), PBUF_RAM);
  if (a == nullptr || c == nullptr) {
    if (a) pbuf_free(a);
    if (c) pbuf_free(c);
    return;
  }
  pbuf_take(a, b, (uint16_t)split);
  pbuf_take(c, b + split, (uint16_t)(total - split));
  pbuf_cat(a, c);
  ip_input(a, &g_netif);
}

// Time passes tick by tick, as the tunnel's timer drives the stack. A long wait of an input used to run
// every one of its up to 15,360 ticks, which made the inputs with waits cost milliseconds each. Once
// nothing in the stack waits on a timer (no connection with data in flight or queued, out-of-order or
// refused data, a persist, keep-alive or delayed ACK, a closing state or TIME_WAIT), further ticks change
// nothing a later record can observe, and the rest of the wait is skipped.
bool timers_idle() {
  if (tcp_tw_pcbs != nullptr) return false;
  for (const tcp_pcb* p = tcp_active_pcbs; p != nullptr; p = p->next) {
    if (p->state != ESTABLISHED && p->state != CLOSE_WAIT) return false;
    if (p->unacked != nullptr || p->unsent != nullptr || p->ooseq != nullptr || p->refused_data != nullptr)
      return false;
    if (p->persist_step != 0 || (p->flags & (TF_DELAYED_ACK | TF_FIN_PENDING)) != 0) return false;
    if ((p->endpoint_options & SOF_KEEPALIVE) != 0) return false;
  }
  return true;
}

// An input passes at most this many ticks (68 minutes of the stack's time): enough for the longest chain
// of time-outs a connection has (twelve retransmissions backing off from the first RTO to give-up take
// about 10,700 ticks; persist probes to give-up about 1,800; TIME_WAIT 480), where inputs made of many
// long waits used to run hundreds of thousands of ticks that reached nothing new.
constexpr unsigned kTickBudget = 16384;
unsigned g_ticks_left;

void pass_ticks(unsigned n) {
  for (unsigned i = 0; i < n && g_ticks_left > 0; i++) {
    if (i % 8 == 0 && timers_idle()) return;
    tcp_tmr();
    g_ticks_left--;
  }
}

bool conn_alive() {
  for (tcp_pcb* p = tcp_active_pcbs; p; p = p->next)
    if (p == g_conn) return true;
  for (tcp_pcb* p = tcp_tw_pcbs; p; p = p->next)
    if (p == g_conn) return true;
  g_conn = nullptr;
  return false;
}

}  // namespace

// libFuzzer's entropic scheduling keeps a frequency for every feature each run reaches. This target's runs
// reach thousands (the timers walk every state of every connection), and that bookkeeping cost more than
// the stack itself: 4,000 runs took 11.4 s of CPU with it and 4.8 s without. The plain scheduler is used
// unless the command line asks for entropic itself.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  QvFuzz::preferFuzzerFlags(argc, argv, {"-entropic=0"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  start(data[0]);
  g_ticks_left = kTickBudget;
  // Writes take up to 6201 bytes, segments up to 1500; the bytes never change, so they are made once.
  static uint8_t payload[8192];
  static const bool payload_made = [] {
    for (size_t i = 0; i < sizeof payload; i++) payload[i] = (uint8_t)i;
    return true;
  }();
  (void)payload_made;
  uint32_t peer_seq = 1000;
  size_t at = 1;
  while (at < size) {
    uint8_t op = data[at++];
    switch (op & 7) {
      case 0:
      case 1:
      case 2: {  // a segment near the live numbers: flags, deltas, window, data length, options
        if (at + 6 > size) {
          at = size;
          break;
        }
        uint8_t flags = data[at] & 0x3F;
        int8_t dseq = (int8_t)data[at + 1];
        int8_t dack = (int8_t)data[at + 2];
        uint16_t wnd = (uint16_t)(data[at + 3] << 8 | data[at + 3]);
        size_t len = (size_t)data[at + 4] * ((op & 0x18) == 0x18 ? 8u : 1u);
        size_t optlen = data[at + 5] & 0x3C;
        at += 6;
        if (optlen > size - at) optlen = (size - at) & ~(size_t)3;
        const uint8_t* opt = data + at;
        at += optlen;
        if (flags & 0x02) peer_seq = 1000 + (uint32_t)(op >> 5) * 7919u;
        uint32_t seq = (op & 0x20) ? g_last_ack + (uint32_t)(int32_t)dseq * 97u : peer_seq + (uint32_t)(int32_t)dseq;
        uint32_t ack = g_last_seq + (uint32_t)(int32_t)dack;
        uint16_t sport = (op & 0x40) ? (uint16_t)(40000 + (op & 3)) : 40000;
        size_t split = (op & 0x80) ? (size_t)(20 + (data[at - 1] & 0x3F)) : 0;
        segment(flags, seq, ack, wnd, opt, optlen, payload, len, sport, split);
        break;
      }
      case 3: {  // application writes
        if (conn_alive()) {
          uint16_t n = (uint16_t)((op >> 3) * 200 + 1);
          if (tcp_write(g_conn, payload, n, (op & 0x80) ? (WRITE_COPY | WRITE_MORE) : WRITE_COPY) == E_OK)
            tcp_output(g_conn);
        }
        break;
      }
      case 4:  // time passes
        pass_ticks((unsigned)(op >> 3) * 4u + 1u);
        break;
      case 5:
        if (conn_alive()) {
          switch ((op >> 3) & 3) {
            case 0:
              tcp_close(g_conn);
              g_conn = nullptr;
              break;
            case 1:
              tcp_shutdown(g_conn, 0, 1);
              break;
            case 2:
              tcp_abort(g_conn);
              g_conn = nullptr;
              break;
            default:
              tcp_nagle_disable(g_conn);
              break;
          }
        }
        break;
      case 6:
        g_refuse = (op >> 3) & 1;
        g_close_in_callback = (op >> 4) & 1;
        g_hold_window = (op >> 5) & 1;
        break;
      default:
        pass_ticks(480u * ((op >> 3) + 1u));  // long waits: time-outs
        break;
    }
  }
  g_conn = nullptr;
  netif_remove(&g_netif);
  ipstack_test_reset();
  if (ipstack_mem_live_blocks() != 0) __builtin_trap();
  return 0;
}
