// TCP internals shared by the control-block, input, output and timer modules.
#pragma once

#include "ip_internal.h"
#include "mem.h"
#include "tcp.h"

// Sequence-number comparisons modulo 2^32.
static inline bool TCP_SEQ_LT(uint32_t a, uint32_t b) { return (int32_t)(a - b) < 0; }
static inline bool TCP_SEQ_LEQ(uint32_t a, uint32_t b) { return (int32_t)(a - b) <= 0; }
static inline bool TCP_SEQ_GT(uint32_t a, uint32_t b) { return (int32_t)(a - b) > 0; }
static inline bool TCP_SEQ_GEQ(uint32_t a, uint32_t b) { return (int32_t)(a - b) >= 0; }
static inline bool TCP_SEQ_BETWEEN(uint32_t a, uint32_t b, uint32_t c) {
  return TCP_SEQ_GEQ(a, b) && TCP_SEQ_LEQ(a, c);
}

#define TCP_OPT_LEN_MSS 4
#define TCP_MAX_OPTION_BYTES 40
#define TCP_WND_UPDATE_THRESHOLD 1460  // announced edge move that sends a window update at once
#define TCP_MAXRTX 12
#define TCP_SYNMAXRTX 6
#define TCP_FIN_WAIT_TIMEOUT 20000  // ms
#define TCP_SYN_RCVD_TIMEOUT 20000  // ms
#define TCP_OOSEQ_TIMEOUT 6U        // times rto
#define TCP_MAXPERSIST 12
#define TCP_RTO_MAX 32767
#define TCP_MSS_FLOOR_PEER 64       // smallest MSS taken from a peer's option
#define TCP_MSS_FLOOR_PATH4 536     // smallest MSS a path MTU may impose (IPv4)
#define TCP_MSS_FLOOR_PATH6 1220    // and for IPv6

// Segment header accessors (queued and received segments keep their header in network order).
static inline uint16_t TCPH_SRC(const uint8_t* h) { return ipstack_get16(h); }
static inline uint16_t TCPH_DEST(const uint8_t* h) { return ipstack_get16(h + 2); }
static inline uint32_t TCPH_SEQNO(const uint8_t* h) { return ipstack_get32(h + 4); }
static inline uint32_t TCPH_ACKNO(const uint8_t* h) { return ipstack_get32(h + 8); }
static inline uint16_t TCPH_HDRLEN_BYTES(const uint8_t* h) { return (uint16_t)((h[12] >> 4) * 4); }
static inline uint8_t TCPH_FLAGS(const uint8_t* h) { return (uint8_t)(h[13] & TCP_FLAGS); }
static inline uint16_t TCPH_WND(const uint8_t* h) { return ipstack_get16(h + 14); }
static inline void TCPH_SET_FLAG(uint8_t* h, uint8_t f) { h[13] = (uint8_t)(h[13] | f); }
static inline void TCPH_UNSET_FLAG(uint8_t* h, uint8_t f) { h[13] = (uint8_t)(h[13] & ~f); }
static inline void TCPH_SET_SEQNO(uint8_t* h, uint32_t v) { ipstack_put32(h + 4, v); }

static inline uint16_t TCP_TCPLEN(const tcp_seg* seg) {
  return (uint16_t)(seg->len + ((TCPH_FLAGS(seg->tcphdr) & (TCP_FIN | TCP_SYN)) != 0 ? 1 : 0));
}
static inline uint32_t seg_seqno(const tcp_seg* seg) { return TCPH_SEQNO(seg->tcphdr); }

#define RECV_RESET 0x08U
#define RECV_CLOSED 0x10U
#define RECV_GOT_FIN 0x20U

static inline tcp_listen_pcb* as_listen(tcp_pcb* pcb) { return reinterpret_cast<tcp_listen_pcb*>(pcb); }
static inline tcp_pcb* from_listen(tcp_listen_pcb* lpcb) { return reinterpret_cast<tcp_pcb*>(lpcb); }

// Lists, in the order every search over all lists uses.
extern tcp_pcb** const tcp_pcb_lists[4];
extern const uint8_t tcp_backoff[13];
extern const uint8_t tcp_persist_backoff[7];

void tcp_reg(tcp_pcb** list, tcp_pcb* pcb);
void tcp_rmv(tcp_pcb** list, tcp_pcb* pcb);
void tcp_pcb_remove(tcp_pcb** list, tcp_pcb* pcb);
void tcp_pcb_purge(tcp_pcb* pcb);
void tcp_free(tcp_pcb* pcb);
tcp_pcb* tcp_alloc(uint8_t prio);
void tcp_seg_free(tcp_seg* seg);
void tcp_segs_free(tcp_seg* seg);
void tcp_free_ooseq(tcp_pcb* pcb);
tcp_seg* tcp_seg_copy(const tcp_seg* seg);
uint32_t tcp_next_iss(tcp_pcb* pcb);
uint16_t tcp_eff_send_mss_netif(uint16_t sendmss, netif* outif, const ipaddr* dest);
uint32_t tcp_update_rcv_ann_wnd(tcp_pcb* pcb);
err_t tcp_recv_null(void* arg, tcp_pcb* pcb, pbuf* p, err_t err);
err_t tcp_accept_null(void* arg, tcp_pcb* pcb, err_t err);
err_t tcp_process_refused_data(tcp_pcb* pcb);
err_t tcp_close_shutdown_fin(tcp_pcb* pcb);
void tcp_kill_state(tcp_state state);
uint16_t tcp_new_port(void);
bool tcp_half_open_cap_reached(void);

// Watching a block across a callback: tcp_free marks every open watch on the block it frees, so the
// caller learns that the block is gone however the callback ended. Watches nest (a callback may run
// input or timers again).
struct tcp_watch {
  tcp_pcb* pcb;
  bool freed;
  tcp_watch* outer;
};
extern tcp_watch* tcp_watches;
static inline void tcp_watch_begin(tcp_watch* w, tcp_pcb* pcb) {
  w->pcb = pcb;
  w->freed = false;
  w->outer = tcp_watches;
  tcp_watches = w;
}
static inline void tcp_watch_end(tcp_watch* w) { tcp_watches = w->outer; }
// Runs a callback on a watched block: E_ABORTED when the block was freed during the call, else what the
// callback returned (which *returned gets in any case).
template <typename Call>
static inline err_t tcp_watched_call(tcp_pcb* pcb, Call call, err_t* returned = nullptr) {
  tcp_watch w;
  tcp_watch_begin(&w, pcb);
  err_t err = call();
  tcp_watch_end(&w);
  if (returned != nullptr) *returned = err;
  return w.freed ? (err_t)E_ABORTED : err;
}
// Hands data (or, with p null, the peer's FIN) to the application's receive callback, watching the block:
// E_ABORTED when the block is gone afterwards (data the callback refused is then freed here), else what
// the callback returned.
err_t tcp_deliver(tcp_pcb* pcb, pbuf* p);

// Input.
uint8_t tcp_input_delayed_close(tcp_pcb* pcb);
void tcp_trigger_input_pcb_close(void);
void tcp_parseopt(tcp_pcb* pcb);
void tcp_oos_insert_segment(const tcp_pcb* pcb, tcp_seg* cseg, tcp_seg* next);

// Output.
err_t tcp_enqueue_flags(tcp_pcb* pcb, uint8_t flags);
err_t tcp_send_fin(tcp_pcb* pcb);
err_t tcp_send_empty_ack(tcp_pcb* pcb);
void tcp_rst(const tcp_pcb* pcb, uint32_t seqno, uint32_t ackno, const ipaddr* local_ip, const ipaddr* remote_ip,
             uint16_t local_port, uint16_t remote_port);
err_t tcp_keepalive(tcp_pcb* pcb);
err_t tcp_zero_window_probe(tcp_pcb* pcb);
err_t tcp_rexmit_rto_prepare(tcp_pcb* pcb);
void tcp_rexmit_rto_commit(tcp_pcb* pcb);
void tcp_rexmit_rto(tcp_pcb* pcb);
err_t tcp_rexmit(tcp_pcb* pcb);
void tcp_rexmit_fast(tcp_pcb* pcb);
err_t tcp_split_unsent_seg(tcp_pcb* pcb, uint16_t split);
netif* tcp_route(const tcp_pcb* pcb, const ipaddr* src, const ipaddr* dst);

static inline void tcp_ack_now(tcp_pcb* pcb) { pcb->flags = (uint16_t)(pcb->flags | TF_ACK_IMMEDIATE); }
static inline void tcp_set_flags(tcp_pcb* pcb, uint16_t f) { pcb->flags = (uint16_t)(pcb->flags | f); }
static inline void tcp_clear_flags(tcp_pcb* pcb, uint16_t f) { pcb->flags = (uint16_t)(pcb->flags & ~f); }
static inline void tcp_ack(tcp_pcb* pcb) {
  if (pcb->flags & TF_DELAYED_ACK) {
    tcp_clear_flags(pcb, TF_DELAYED_ACK);
    tcp_ack_now(pcb);
  } else {
    tcp_set_flags(pcb, TF_DELAYED_ACK);
  }
}

static inline void TCP_REG_ACTIVE(tcp_pcb* pcb) {
  tcp_reg(&tcp_active_pcbs, pcb);
  tcp_active_pcbs_changed = 1;
}
static inline void TCP_RMV_ACTIVE(tcp_pcb* pcb) {
  tcp_rmv(&tcp_active_pcbs, pcb);
  tcp_active_pcbs_changed = 1;
}

// Per-segment state of the input in progress.
extern uint8_t tcp_recv_flags;
