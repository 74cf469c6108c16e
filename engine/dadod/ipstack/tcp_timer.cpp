// TCP timers: the fast timer (delayed acknowledgements, retried FINs, refused data) and the slow timer
// (retransmission with back-off, persist probes, keep-alive and every idle time-out). The owner calls
// tcp_tmr every 250 ms.
#include "tcp_priv.h"

void tcp_timer_needed(void) {}

// The counter is tested before it is incremented, and an even value runs the slow timer as well.
// With values 0, 1, 2, 3 the slow timer runs at 0 and 2, after the fast one.
void tcp_tmr(void) {
  tcp_fasttmr();
  if (tcp_timer++ & 1) {
    // odd call count before the increment: fast timer only
  } else {
    tcp_slowtmr();
  }
}

// Visits each active block once per call: last_tick_mark records the visit, so the walk can
// restart from the head after a list change and skip the blocks already done. Both timers
// increment tcp_timer_ctr, so marks left by one do not hide blocks from the other.
void tcp_fasttmr(void) {
  ++tcp_timer_ctr;
tcp_fasttmr_start:
  tcp_pcb* pcb = tcp_active_pcbs;
  while (pcb != nullptr) {
    if (pcb->last_tick_mark != tcp_timer_ctr) {
      pcb->last_tick_mark = tcp_timer_ctr;
      if (pcb->flags & TF_DELAYED_ACK) {
        tcp_ack_now(pcb);
        tcp_output(pcb);
        tcp_clear_flags(pcb, TF_DELAYED_ACK | TF_ACK_IMMEDIATE);
      }
      // Cleared before the retry, so that a flag set again during the call survives until the next
      // tick.
      if (pcb->flags & TF_FIN_PENDING) {
        tcp_clear_flags(pcb, TF_FIN_PENDING);
        tcp_close_shutdown_fin(pcb);
      }
      // Read before the application is called, because its callback may free pcb. If the callback
      // registered or removed an active block, next is not used and the walk restarts.
      tcp_pcb* next = pcb->next;
      if (pcb->refused_data != nullptr) {
        tcp_active_pcbs_changed = 0;
        tcp_process_refused_data(pcb);
        if (tcp_active_pcbs_changed) goto tcp_fasttmr_start;
      }
      pcb = next;
    } else {
      pcb = pcb->next;
    }
  }
}

// Ages are unsigned differences of tcp_ticks and stay right when the counter wraps: 2 minus
// 0xFFFFFFFE is 4 ticks.
void tcp_slowtmr(void) {
  ++tcp_ticks;
  ++tcp_timer_ctr;

tcp_slowtmr_start:
  tcp_pcb* prev = nullptr;
  tcp_pcb* pcb = tcp_active_pcbs;
  while (pcb != nullptr) {
    IPSTACK_ASSERT("tcp_slowtmr: active pcb->state != CLOSED\n", pcb->state != CLOSED);
    IPSTACK_ASSERT("tcp_slowtmr: active pcb->state != LISTEN\n", pcb->state != LISTEN);
    IPSTACK_ASSERT("tcp_slowtmr: active pcb->state != TIME-WAIT\n", pcb->state != TIME_WAIT);
    // Blocks done before a restart are skipped, but prev must still follow, since unlinking a
    // later block needs its predecessor.
    if (pcb->last_tick_mark == tcp_timer_ctr) {
      prev = pcb;
      pcb = pcb->next;
      continue;
    }
    pcb->last_tick_mark = tcp_timer_ctr;
    bool remove = false, reset = false;

    if ((pcb->state == SYN_SENT && pcb->retransmits >= TCP_SYNMAXRTX) || pcb->retransmits >= TCP_MAXRTX) {
      remove = true;
    } else if (pcb->persist_step > 0 && (pcb->unacked != nullptr || pcb->unsent == nullptr)) {
      // The peer took what the probes offered (it acknowledged the probe byte or the FIN): nothing is
      // left to persist with.
      pcb->persist_step = 0;
    } else if (pcb->persist_step > 0) {
      if (pcb->persist_probes >= TCP_MAXPERSIST) {
        remove = true;
      } else {
        // persist_step is the table index plus one, hence at most 7 for the 7 entries.
        uint8_t backoff_cnt = tcp_persist_backoff[pcb->persist_step - 1];
        if (pcb->persist_ticks < backoff_cnt) pcb->persist_ticks++;
        if (pcb->persist_ticks >= backoff_cnt) {
          // When next_slot ends up false, persist_ticks stays at the limit and the next slow tick
          // acts again without a longer wait. That covers a probe that could not be sent, and a
          // segment cut to fit a small open window and sent.
          bool next_slot = true;
          if (pcb->snd_wnd == 0) {
            if (tcp_zero_window_probe(pcb) != E_OK) next_slot = false;
          } else {
            if (tcp_split_unsent_seg(pcb, pcb->snd_wnd) == E_OK && tcp_output(pcb) == E_OK) next_slot = false;
          }
          if (next_slot) {
            pcb->persist_ticks = 0;
            if (pcb->persist_step < sizeof tcp_persist_backoff) pcb->persist_step++;
          }
        }
      }
    } else {
      // A negative rtx_timer does not advance, and the upper bound keeps it from overflowing.
      if (pcb->rtx_timer >= 0 && pcb->rtx_timer < 0x7FFF) pcb->rtx_timer++;
      if (pcb->unacked != nullptr && pcb->rtx_timer >= pcb->rto) {
        if (tcp_rexmit_rto_prepare(pcb) == E_OK) {
          if (pcb->state != SYN_SENT) {
            uint8_t backoff_idx = pcb->retransmits < 12 ? pcb->retransmits : 12;
            // srtt8 holds eight times the mean, so srtt8 16 and rttvar4 4 give a base of 6 ticks;
            // a table entry of 2 makes it 24. SYN_SENT keeps its rto unchanged.
            int calc_rto = ((pcb->srtt8 >> 3) + pcb->rttvar4) << tcp_backoff[backoff_idx];
            pcb->rto = (int16_t)(calc_rto < TCP_RTO_MAX ? calc_rto : TCP_RTO_MAX);
          }
          pcb->rtx_timer = 0;
          // Half the smaller window, but at least two segments, becomes the threshold: with mss
          // 1460, windows of 8000 and 6000 give 3000, while 4000 and 6000 give 2920. Sending then
          // starts over from one segment.
          uint32_t eff = (pcb->cwnd < pcb->snd_wnd ? pcb->cwnd : pcb->snd_wnd) / 2U;
          if (eff < 2U * pcb->mss) eff = 2U * pcb->mss;
          pcb->ssthresh = (uint16_t)(eff > 0xFFFF ? 0xFFFF : eff);
          pcb->cwnd = pcb->mss;
          pcb->acked_since_growth = 0;
          tcp_rexmit_rto_commit(pcb);
        }
      }
    }

    if (pcb->state == FIN_WAIT_2 && (pcb->flags & TF_RXCLOSED)) {
      if ((uint32_t)(tcp_ticks - pcb->idle_since) > TCP_FIN_WAIT_TIMEOUT / TCP_SLOW_INTERVAL) remove = true;
    }
    if ((pcb->endpoint_options & SOF_KEEPALIVE) && (pcb->state == ESTABLISHED || pcb->state == CLOSE_WAIT)) {
      uint32_t idle = tcp_ticks - pcb->idle_since;
      // Probe n falls due n intervals after keepalive_idle. Only a probe that was sent is counted,
      // so a failed one is tried again on the next tick. Once all intervals have passed, the peer
      // gets a reset.
      if (idle > (pcb->keepalive_idle + TCP_KEEPCNT_DEFAULT * TCP_KEEPINTVL_DEFAULT) / TCP_SLOW_INTERVAL) {
        remove = true;
        reset = true;
      } else if (idle > (pcb->keepalive_idle + pcb->keepalives_sent * TCP_KEEPINTVL_DEFAULT) / TCP_SLOW_INTERVAL) {
        if (tcp_keepalive(pcb) == E_OK) pcb->keepalives_sent++;
      }
    }
    // With an rto of 3 ticks, out-of-order data is dropped after 18 idle ticks.
    if (pcb->ooseq != nullptr && pcb->rto > 0 &&
        (uint32_t)(tcp_ticks - pcb->idle_since) >= (uint32_t)pcb->rto * TCP_OOSEQ_TIMEOUT) {
      tcp_free_ooseq(pcb);
    }
    if (pcb->state == SYN_RCVD && (uint32_t)(tcp_ticks - pcb->idle_since) > TCP_SYN_RCVD_TIMEOUT / TCP_SLOW_INTERVAL)
      remove = true;
    if (pcb->state == LAST_ACK && (uint32_t)(tcp_ticks - pcb->idle_since) > 2 * TCP_MSL / TCP_SLOW_INTERVAL)
      remove = true;

    if (remove) {
      tcp_pcb_purge(pcb);
      if (prev != nullptr) {
        IPSTACK_ASSERT("tcp_slowtmr: middle tcp != tcp_active_pcbs", pcb != tcp_active_pcbs);
        prev->next = pcb->next;
      } else {
        IPSTACK_ASSERT("tcp_slowtmr: first pcb == tcp_active_pcbs", tcp_active_pcbs == pcb);
        tcp_active_pcbs = pcb->next;
      }
      if (reset) {
        tcp_rst(pcb, pcb->snd_nxt, pcb->rcv_nxt, &pcb->local_addr, &pcb->remote_addr, pcb->local_port,
                pcb->remote_port);
      }
      // The callback and its argument are saved because the block is freed before the application
      // hears of it. The change flag is cleared just before the call, so only what happens during
      // the callback restarts the walk.
      tcp_err_fn err_fn = pcb->err_fn;
      void* err_arg = pcb->user_arg;
      tcp_pcb* pcb2 = pcb;
      pcb = pcb->next;
      tcp_free(pcb2);
      tcp_active_pcbs_changed = 0;
      if (err_fn != nullptr) err_fn(err_arg, E_ABORTED);
      if (tcp_active_pcbs_changed) goto tcp_slowtmr_start;
    } else {
      prev = pcb;
      pcb = pcb->next;
      // pcb has already moved on, so the block polled here is prev. A list change makes both
      // pointers unreliable and forces a restart.
      if (++prev->poll_ticks >= prev->poll_interval) {
        prev->poll_ticks = 0;
        tcp_active_pcbs_changed = 0;
        err_t err = E_OK;
        if (prev->poll_fn != nullptr) {
          tcp_pcb* polled = prev;
          err = tcp_watched_call(polled, [&] { return polled->poll_fn(polled->user_arg, polled); });
          if (tcp_active_pcbs_changed) goto tcp_slowtmr_start;
        }
        // A block freed by its own poll callback yields E_ABORTED, which keeps tcp_output away
        // from it.
        if (err == E_OK) tcp_output(prev);
      }
    }
  }

  // No application callback is called in this loop, so it needs neither marks nor restarts.
  prev = nullptr;
  pcb = tcp_tw_pcbs;
  while (pcb != nullptr) {
    IPSTACK_ASSERT("tcp_slowtmr: TIME-WAIT pcb->state == TIME-WAIT", pcb->state == TIME_WAIT);
    if ((uint32_t)(tcp_ticks - pcb->idle_since) > 2 * TCP_MSL / TCP_SLOW_INTERVAL) {
      tcp_pcb_purge(pcb);
      if (prev != nullptr) {
        IPSTACK_ASSERT("tcp_slowtmr: middle tcp != tcp_tw_pcbs", pcb != tcp_tw_pcbs);
        prev->next = pcb->next;
      } else {
        IPSTACK_ASSERT("tcp_slowtmr: first pcb == tcp_tw_pcbs", tcp_tw_pcbs == pcb);
        tcp_tw_pcbs = pcb->next;
      }
      tcp_pcb* pcb2 = pcb;
      pcb = pcb->next;
      tcp_free(pcb2);
    } else {
      prev = pcb;
      pcb = pcb->next;
    }
  }
}
