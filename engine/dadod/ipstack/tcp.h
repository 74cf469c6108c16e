// TCP: control blocks and the application interface of the stack's one transport.
//
// Everything runs on the owner's thread. Callbacks run inside tcp_input, the timers and the calls below;
// a callback that closed or aborted its block returns E_ABORTED, and the stack then leaves the block alone
// (a close that input deferred is still completed). The stack also watches the block across every
// callback: one freed meanwhile is never touched again, whatever the callback returned.
#pragma once

#include "ip_addr.h"
#include "netif.h"
#include "pbuf.h"

// Connection states (values fixed).
enum tcp_state {
  CLOSED = 0,
  LISTEN = 1,
  SYN_SENT = 2,
  SYN_RCVD = 3,
  ESTABLISHED = 4,
  FIN_WAIT_1 = 5,
  FIN_WAIT_2 = 6,
  CLOSE_WAIT = 7,
  CLOSING = 8,
  LAST_ACK = 9,
  TIME_WAIT = 10
};

// Build-time limits of a connection.
#define TCP_MSS_ANNOUNCED 1460            // MSS announced
#define TCP_DEFAULT_MSS 536     // send MSS until the peer announces one
#define TCP_WND 5840            // receive window (no window scaling)
#define TCP_SND_BUF 16384       // send buffer
#define TCP_SND_QUEUELEN 44     // buffers queued on one connection
#define TCP_TTL 255
#define TCP_PRIO_NORMAL 64
#define TCP_PRIO_MAX 127
#define TCP_KEEPIDLE_DEFAULT 7200000UL  // ms
#define TCP_KEEPINTVL_DEFAULT 75000UL   // ms
#define TCP_KEEPCNT_DEFAULT 9U
#define TCP_TMR_INTERVAL 250            // ms between tcp_tmr calls
#define TCP_SLOW_INTERVAL 500           // ms per slow tick
#define TCP_MSL 60000UL                 // ms

// Header flags.
#define TCP_FIN 0x01U
#define TCP_SYN 0x02U
#define TCP_RST 0x04U
#define TCP_PSH 0x08U
#define TCP_ACK 0x10U
#define TCP_URG 0x20U
#define TCP_FLAGS 0x3fU
#define TCP_HLEN 20

// Block flags.
#define TF_DELAYED_ACK 0x01U
#define TF_ACK_IMMEDIATE 0x02U
#define TF_FAST_RECOVERY 0x04U
#define TF_FIN_PENDING 0x08U
#define TF_RXCLOSED 0x10U
#define TF_FIN_QUEUED 0x20U
#define TF_NO_NAGLE 0x40U
#define TF_WRITE_STALLED 0x80U
#define TF_RTO_RECOVERY 0x0800U

// Endpoint option bits.
#define SOF_REUSEADDR 0x04U
#define SOF_KEEPALIVE 0x08U
#define SOF_INHERITED (SOF_REUSEADDR | SOF_KEEPALIVE)

// Write flags.
#define WRITE_COPY 0x01U
#define WRITE_MORE 0x02U

// Segment option bits.
#define TF_SEG_OPTS_MSS 0x01U

struct tcp_pcb;

typedef err_t (*tcp_accept_fn)(void* arg, tcp_pcb* newpcb, err_t err);
// Asked for every SYN a listener receives, before anything is answered. TCP_SYN_REFUSE answers with a reset,
// exactly as a closed port would, so the peer learns nothing more than from a closed port; TCP_SYN_IGNORE
// answers nothing, so the peer's TCP sends the SYN again later.
enum tcp_syn_verdict { TCP_SYN_ACCEPT, TCP_SYN_REFUSE, TCP_SYN_IGNORE };
typedef tcp_syn_verdict (*tcp_syn_filter_fn)(void* arg, const ipaddr* local_ip, uint16_t local_port,
                                             const ipaddr* remote_ip, uint16_t remote_port);
typedef err_t (*tcp_recv_fn)(void* arg, tcp_pcb* tpcb, pbuf* p, err_t err);
typedef err_t (*tcp_sent_fn)(void* arg, tcp_pcb* tpcb, uint16_t len);
typedef err_t (*tcp_connected_fn)(void* arg, tcp_pcb* tpcb, err_t err);
typedef err_t (*tcp_poll_fn)(void* arg, tcp_pcb* tpcb);
typedef void (*tcp_err_fn)(void* arg, err_t err);

// One queued or received segment.
struct tcp_seg {
  tcp_seg* next;
  pbuf* p;           // TCP header, options and data
  uint16_t len;      // data bytes (SYN and FIN not counted)
  uint8_t seg_options;
  uint8_t* tcphdr;   // the TCP header inside p (network order on queued segments)
};

// Fields every block has, listening or not (the common part comes first in both records).
struct tcp_pcb_common {
  ipaddr local_addr;
  ipaddr remote_addr;
  uint8_t netif_index;
  uint8_t endpoint_options;
  uint8_t type_of_service;
  uint8_t time_to_live;
  tcp_pcb* next;
  void* user_arg;
  tcp_state state;
  uint8_t prio;
  uint8_t netif_bound;
  char netif_name[3];
  uint16_t local_port;
};

// A connection (or a closed or bound block).
struct tcp_pcb : tcp_pcb_common {
  uint16_t remote_port;
  uint16_t flags;
  uint8_t poll_ticks;
  uint8_t poll_interval;
  uint8_t last_tick_mark;
  uint32_t idle_since;

  uint32_t rcv_nxt;
  uint16_t rcv_wnd;
  uint16_t rcv_ann_wnd;
  uint32_t rcv_ann_edge;

  int16_t rtx_timer;
  uint16_t mss;
  uint32_t rtt_start;
  uint32_t rtt_seq;
  int16_t srtt8;
  int16_t rttvar4;
  int16_t rto;
  uint8_t retransmits;
  uint8_t dup_acks;

  uint32_t snd_una;
  uint16_t cwnd;
  uint16_t ssthresh;
  uint32_t rto_recovery_end;
  uint32_t snd_nxt;
  uint32_t snd_wl1, snd_wl2;
  uint32_t snd_queued_end;
  uint16_t snd_wnd;
  uint16_t snd_wnd_peak;
  uint16_t snd_space;
  uint16_t snd_queuelen;
  uint16_t unsent_oversize;
  uint16_t acked_since_growth;

  tcp_seg* unsent;
  tcp_seg* unacked;
  tcp_seg* ooseq;
  pbuf* refused_data;
  tcp_pcb* listener;

  tcp_sent_fn sent_fn;
  tcp_recv_fn recv_fn;
  tcp_connected_fn connected_fn;
  tcp_poll_fn poll_fn;
  tcp_err_fn err_fn;

  uint32_t keepalive_idle;
  uint8_t persist_ticks;
  uint8_t persist_step;
  uint8_t persist_probes;
  uint8_t keepalives_sent;
};

// A listening block: the common part and the accept callback. The API hands it out as a tcp_pcb
// pointer; only the common fields may be read through it.
struct tcp_listen_pcb : tcp_pcb_common {
  tcp_accept_fn accept;
  tcp_syn_filter_fn syn_filter;
};

// Creation and callbacks.
tcp_pcb* tcp_new(void);
tcp_pcb* tcp_new_ip_type(uint8_t type);
void tcp_arg(tcp_pcb* pcb, void* arg);
void tcp_recv(tcp_pcb* pcb, tcp_recv_fn recv);
void tcp_sent(tcp_pcb* pcb, tcp_sent_fn sent);
void tcp_err(tcp_pcb* pcb, tcp_err_fn err);
void tcp_accept(tcp_pcb* pcb, tcp_accept_fn accept);
void tcp_syn_filter(tcp_pcb* listener, tcp_syn_filter_fn filter);
void tcp_poll(tcp_pcb* pcb, tcp_poll_fn poll, uint8_t interval);
void tcp_setprio(tcp_pcb* pcb, uint8_t prio);

// Binding and listening.
err_t tcp_bind(tcp_pcb* pcb, const ipaddr* ipaddr, uint16_t port);
err_t tcp_bind_to_netif(tcp_pcb* pcb, const char ifname[3]);
void tcp_bind_netif(tcp_pcb* pcb, const netif* netif);
tcp_pcb* tcp_listen_with_backlog(tcp_pcb* pcb, uint8_t backlog);
tcp_pcb* tcp_listen_with_backlog_and_err(tcp_pcb* pcb, uint8_t backlog, err_t* err);
static inline tcp_pcb* tcp_listen(tcp_pcb* pcb) { return tcp_listen_with_backlog(pcb, 255); }

// Active open.
err_t tcp_connect(tcp_pcb* pcb, const ipaddr* ipaddr, uint16_t port, tcp_connected_fn connected);

// Data.
err_t tcp_write(tcp_pcb* pcb, const void* dataptr, uint16_t len, uint8_t apiflags);
err_t tcp_output(tcp_pcb* pcb);
void tcp_recved(tcp_pcb* pcb, uint16_t len);

// Ending.
err_t tcp_close(tcp_pcb* pcb);
err_t tcp_shutdown(tcp_pcb* pcb, int shut_rx, int shut_tx);
void tcp_abort(tcp_pcb* pcb);
void tcp_abandon(tcp_pcb* pcb, int reset);

// Small accessors.
static inline uint16_t tcp_sndbuf(const tcp_pcb* pcb) { return pcb->snd_space; }
static inline uint16_t tcp_sndqueuelen(const tcp_pcb* pcb) { return pcb->snd_queuelen; }
static inline uint16_t tcp_mss(const tcp_pcb* pcb) { return pcb->mss; }
static inline void tcp_nagle_disable(tcp_pcb* pcb) { pcb->flags = (uint16_t)(pcb->flags | TF_NO_NAGLE); }
static inline void tcp_nagle_enable(tcp_pcb* pcb) { pcb->flags = (uint16_t)(pcb->flags & ~TF_NO_NAGLE); }
static inline bool tcp_nagle_disabled(const tcp_pcb* pcb) { return (pcb->flags & TF_NO_NAGLE) != 0; }
static inline void tcp_keepalive_enable(tcp_pcb* pcb) { pcb->endpoint_options |= SOF_KEEPALIVE; }

err_t tcp_tcp_get_tcp_addrinfo(tcp_pcb* pcb, int local, ipaddr* addr, uint16_t* port);
const char* tcp_debug_state_str(tcp_state s);
void tcp_txnow(void);

// Start-up and timers (the owner calls tcp_tmr every 250 ms).
void tcp_init(void);
void tcp_tmr(void);
void tcp_fasttmr(void);
void tcp_slowtmr(void);
void tcp_timer_needed(void);

// Input from IP and address changes from the interface layer.
void tcp_input(pbuf* p, netif* inp);
void tcp_netif_ip_addr_changed(const ipaddr* old_addr, const ipaddr* new_addr);

// Caps that keep a flood of connection requests or connections from exhausting memory. A SYN that would
// exceed the half-open cap is dropped silently (the peer's retransmission is taken once there is room); a
// new block beyond the connection cap is treated like a failed allocation (eviction, then refusal). A
// half-open connection costs about half a kilobyte of the heap budget; the half-open cap is half the
// connection cap, so that a flood of SYNs never crowds out established connections.
#define TCP_MAX_HALF_OPEN_DEFAULT 1024U
#define TCP_MAX_PCBS_DEFAULT 2048U
void tcp_set_limits(unsigned max_half_open, unsigned max_pcbs);

// Global state the timers and tests read.
extern uint32_t tcp_ticks;
extern uint8_t tcp_timer;
extern uint8_t tcp_timer_ctr;
extern uint8_t tcp_active_pcbs_changed;
extern tcp_pcb* tcp_listen_pcbs;
extern tcp_pcb* tcp_bound_pcbs;
extern tcp_pcb* tcp_active_pcbs;
extern tcp_pcb* tcp_tw_pcbs;
extern tcp_pcb* tcp_input_pcb;
extern const char* const tcp_state_str[];
