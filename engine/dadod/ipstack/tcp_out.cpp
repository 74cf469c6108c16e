// TCP output: queuing application data as segments, sending what the windows and Nagle's rule allow,
// and the small senders (acknowledgements, resets, keep-alives, zero-window probes); retransmission
// primitives used by input and by the timers.
#include "tcp_priv.h"

// Options occupy room in the segment ahead of the data, so tcp_write, tcp_create_segment and the
// splitter all take their size from here.
static uint16_t seg_optlen(uint8_t optflags) { return (optflags & TF_SEG_OPTS_MSS) ? TCP_OPT_LEN_MSS : 0; }

// The pcb may be null, in which case the choice rests on the addresses alone. A pcb tied to an
// interface skips the routing tables. Callers test the result for null and report E_NOROUTE.
netif* tcp_route(const tcp_pcb* pcb, const ipaddr* src, const ipaddr* dst) {
  if (pcb != nullptr && pcb->netif_index != NETIF_NO_INDEX) return netif_get_by_index(pcb->netif_index);
  if (dst->type == ADDR_V6) return ip6_route(src, dst);
  return ip4_route(dst);
}

// Writes the fixed 20 bytes but no options, although hdrlen must count them because it becomes the
// data offset: 20 gives 0x50 and 24 gives 0x60. The checksum starts at zero because the sum is
// later taken over the header itself.
static void write_header(uint8_t* h, uint16_t src, uint16_t dst, uint32_t seqno, uint32_t ackno, uint8_t hdrlen,
                         uint8_t flags, uint16_t wnd) {
  ipstack_put16(h, src);
  ipstack_put16(h + 2, dst);
  ipstack_put32(h + 4, seqno);
  ipstack_put32(h + 8, ackno);
  h[12] = (uint8_t)((hdrlen / 4) << 4);
  h[13] = flags;
  ipstack_put16(h + 14, wnd);
  ipstack_put16(h + 16, 0);
  ipstack_put16(h + 18, 0);
}

// A contiguous buffer for copied data; spare room is allocated when the segment is likely to be filled
// by a later write.
static pbuf* tcp_pbuf_prealloc(pbuf_layer layer, uint16_t length, uint16_t max_length, uint16_t* oversize,
                               const tcp_pcb* pcb, uint8_t apiflags, bool first_seg) {
  uint16_t alloc = length;
  if (length < max_length) {
    // Spare room pays off when the caller announces more data, or when Nagle's rule may hold the
    // segment behind others. A first segment on an idle connection can leave at once and gets an
    // exact fit.
    if ((apiflags & WRITE_MORE) ||
        (!(pcb->flags & TF_NO_NAGLE) && (!first_seg || pcb->unsent != nullptr || pcb->unacked != nullptr))) {
      // The sum is made in 32 bits so that it cannot wrap before it is capped at max_length. It is
      // rounded up to a multiple of four, so 1561 becomes 1564.
      uint32_t want = ((uint32_t)length + TCP_MSS_ANNOUNCED + 3U) & ~3U;
      alloc = (uint16_t)(want < max_length ? want : max_length);
    }
  }
  pbuf* p = pbuf_alloc(layer, alloc, PBUF_RAM);
  if (p == nullptr) return nullptr;
  IPSTACK_ASSERT("need unchained pbuf", p->next == nullptr);
  *oversize = (uint16_t)(p->len - length);
  // The lengths shrink to the real data while the allocation keeps its size; the difference is
  // what tcp_write remembers in unsent_oversize.
  p->len = p->tot_len = length;
  return p;
}

// Takes over p: on failure it has been released here, so callers must not free it again. The first
// optlen bytes of p are reserved for options and are not counted in seg->len. Acknowledgement
// number and window stay zero until tcp_output_segment fills them in.
static tcp_seg* tcp_create_segment(const tcp_pcb* pcb, pbuf* p, uint8_t hdrflags, uint32_t seqno, uint8_t optflags) {
  uint16_t optlen = seg_optlen(optflags);
  tcp_seg* seg = (tcp_seg*)memp_malloc(MEMP_TCP_SEG);
  if (seg == nullptr) {
    pbuf_free(p);
    return nullptr;
  }
  seg->seg_options = optflags;
  seg->next = nullptr;
  seg->p = p;
  IPSTACK_ASSERT("p->tot_len >= optlen", p->tot_len >= optlen);
  seg->len = (uint16_t)(p->tot_len - optlen);
  if (pbuf_add_header(p, TCP_HLEN)) {
    tcp_seg_free(seg);
    return nullptr;
  }
  seg->tcphdr = (uint8_t*)p->payload;
  write_header(seg->tcphdr, pcb->local_port, pcb->remote_port, seqno, 0, (uint8_t)(TCP_HLEN + optlen), hdrflags, 0);
  return seg;
}

// Data may be queued before the handshake completes, and still after the peer has closed its own
// direction (CLOSE_WAIT).
static bool write_state_ok(tcp_state s) {
  return s == ESTABLISHED || s == CLOSE_WAIT || s == SYN_SENT || s == SYN_RCVD;
}

// Queues data without sending it; tcp_output does that. Spare room in the last unsent segment is
// filled first, then that segment is extended, then new segments are built on a private list. The
// pcb's queues change only after every allocation has succeeded, so E_NOMEM means nothing was
// taken. Without WRITE_COPY the segments point into the caller's buffer, which must stay unchanged
// until the data is acknowledged.
err_t tcp_write(tcp_pcb* pcb, const void* arg, uint16_t len, uint8_t apiflags) {
  IPSTACK_ASSERT("tcp_write: arg == NULL (programmer violates API)", arg != nullptr);
  if (pcb == nullptr) return E_BADVAL;
  if (!write_state_ok(pcb->state)) return E_NOTCONN;
  if (len == 0) return E_OK;
  if (len > pcb->snd_space || pcb->snd_queuelen >= TCP_SND_QUEUELEN) {
    tcp_set_flags(pcb, TF_WRITE_STALLED);
    return E_NOMEM;
  }
  if (pcb->snd_queuelen != 0) {
    IPSTACK_ASSERT("tcp_write: pbufs on queue => at least one queue non-empty",
                   pcb->unacked != nullptr || pcb->unsent != nullptr);
  } else {
    IPSTACK_ASSERT("tcp_write: no pbufs on queue => both queues empty",
                   pcb->unacked == nullptr && pcb->unsent == nullptr);
  }
  // Segments are held to half the largest window seen from the peer: with an mss of 1460, a peak
  // of 2000 gives 1000, while a peak of 8000 leaves 1460. A peak of 0 or 1 halves to zero and
  // falls back to the mss.
  uint16_t mss_local = (uint16_t)(pcb->snd_wnd_peak / 2);
  if (pcb->mss < mss_local || mss_local == 0) mss_local = pcb->mss;
  if (mss_local == 0) mss_local = TCP_DEFAULT_MSS;

  const uint8_t* data = (const uint8_t*)arg;
  uint16_t pos = 0, queuelen = pcb->snd_queuelen, oversize = pcb->unsent_oversize, oversize_used = 0,
           extendlen = 0;
  pbuf* concat_p = nullptr;
  tcp_seg* last_unsent = nullptr;
  tcp_seg* queue = nullptr;
  tcp_seg* prev_seg = nullptr;
  tcp_seg* seg = nullptr;
  bool copy = (apiflags & WRITE_COPY) != 0;

  if (pcb->unsent != nullptr) {
    for (last_unsent = pcb->unsent; last_unsent->next != nullptr; last_unsent = last_unsent->next) {
    }
    int space = (int)mss_local - (int)(last_unsent->len + seg_optlen(last_unsent->seg_options));
    if (space < 0) space = 0;  // segments queued before the peer's MSS was known may be larger
    // With 460 bytes of space, 200 of oversize and 600 to write, 200 go into the spare room, 260
    // into a pbuf added to this segment and 140 into a new segment. The copy itself waits for the
    // commit, so a later failure leaves the queued segment unaltered.
    if (oversize > 0 && space > 0) {
      uint16_t u = (uint16_t)(space < oversize ? space : oversize);
      if (u > len) u = len;
      oversize_used = u;
      pos = u;
      oversize = (uint16_t)(oversize - u);
      space -= u;
    }
    // The length test keeps data from being added to an empty control segment such as a queued
    // SYN.
    if (pos < len && space > 0 && last_unsent->len > 0) {
      uint16_t seglen = (uint16_t)((len - pos) < space ? (len - pos) : space);
      if (copy) {
        concat_p = tcp_pbuf_prealloc(PBUF_RAW, seglen, (uint16_t)space, &oversize, pcb, apiflags, true);
        if (concat_p == nullptr) goto memerr;
        memcpy(concat_p->payload, data + pos, seglen);
        queuelen = (uint16_t)(queuelen + pbuf_clen(concat_p));
      } else {
        pbuf* p = last_unsent->p;
        while (p->next != nullptr) p = p->next;
        // When the new data directly follows the last referenced block in memory, that pbuf can
        // simply grow, which costs no allocation and no queue entry.
        if (p->type_internal == (uint8_t)PBUF_ROM && (const uint8_t*)p->payload + p->len == data) {
          extendlen = seglen;
        } else {
          concat_p = pbuf_alloc(PBUF_RAW, seglen, PBUF_ROM);
          if (concat_p == nullptr) goto memerr;
          concat_p->payload = (void*)(data + pos);
          queuelen = (uint16_t)(queuelen + 1);
        }
      }
      pos = (uint16_t)(pos + seglen);
    }
  } else {
    IPSTACK_ASSERT("unsent_oversize mismatch (pcb->unsent is NULL)", pcb->unsent_oversize == 0);
  }

  while (pos < len) {
    uint16_t left = (uint16_t)(len - pos);
    uint16_t seglen = left < mss_local ? left : mss_local;
    pbuf* p;
    if (copy) {
      p = tcp_pbuf_prealloc(PBUF_TRANSPORT, seglen, mss_local, &oversize, pcb, apiflags, queue == nullptr);
      if (p == nullptr) goto memerr;
      memcpy(p->payload, data + pos, seglen);
    } else {
      oversize = 0;
      pbuf* p2 = pbuf_alloc(PBUF_RAW, seglen, PBUF_ROM);
      if (p2 == nullptr) goto memerr;
      p2->payload = (void*)(data + pos);
      // The headers cannot be written in front of the caller's memory, so an empty RAM pbuf with
      // header room leads the chain. Each segment of referenced data therefore counts at least two
      // pbufs.
      p = pbuf_alloc(PBUF_TRANSPORT, 0, PBUF_RAM);
      if (p == nullptr) {
        pbuf_free(p2);
        goto memerr;
      }
      pbuf_cat(p, p2);
    }
    queuelen = (uint16_t)(queuelen + pbuf_clen(p));
    // The limit is on pbufs, not segments. This p is on no list yet, so the memerr path would miss
    // it and it must be freed here.
    if (queuelen > TCP_SND_QUEUELEN) {
      pbuf_free(p);
      goto memerr;
    }
    // snd_queued_end has not moved yet, and pos includes bytes destined for the last unsent
    // segment: 5000 with pos 400 numbers this segment 5400.
    seg = tcp_create_segment(pcb, p, 0, pcb->snd_queued_end + pos, 0);
    if (seg == nullptr) goto memerr;
    if (queue == nullptr) {
      queue = seg;
    } else {
      prev_seg->next = seg;
    }
    prev_seg = seg;
    pos = (uint16_t)(pos + seglen);
  }

  // Commit: nothing below can fail.
  if (oversize_used > 0) {
    pbuf* p = last_unsent->p;
    // A pbuf's tot_len covers itself and everything after it, so each pbuf ahead of the last must
    // grow too.
    for (; p->next != nullptr; p = p->next) p->tot_len = (uint16_t)(p->tot_len + oversize_used);
    memcpy((uint8_t*)p->payload + p->len, data, oversize_used);
    p->len = (uint16_t)(p->len + oversize_used);
    p->tot_len = (uint16_t)(p->tot_len + oversize_used);
    last_unsent->len = (uint16_t)(last_unsent->len + oversize_used);
  }
  pcb->unsent_oversize = oversize;
  if (concat_p != nullptr) {
    pbuf_cat(last_unsent->p, concat_p);
    last_unsent->len = (uint16_t)(last_unsent->len + concat_p->tot_len);
  } else if (extendlen > 0) {
    pbuf* p = last_unsent->p;
    for (; p->next != nullptr; p = p->next) p->tot_len = (uint16_t)(p->tot_len + extendlen);
    p->len = (uint16_t)(p->len + extendlen);
    p->tot_len = (uint16_t)(p->tot_len + extendlen);
    last_unsent->len = (uint16_t)(last_unsent->len + extendlen);
  }
  if (last_unsent == nullptr) {
    pcb->unsent = queue;
  } else {
    last_unsent->next = queue;
  }
  pcb->snd_queued_end += len;
  pcb->snd_space = (uint16_t)(pcb->snd_space - len);
  pcb->snd_queuelen = queuelen;
  if (!(apiflags & WRITE_MORE)) {
    // PSH goes on the segment holding the end of this write, which is the old last segment if
    // everything fitted there.
    tcp_seg* pushed = seg != nullptr ? seg : last_unsent;
    if (pushed != nullptr) TCPH_SET_FLAG(pushed->tcphdr, TCP_PSH);
  }
  return E_OK;

// TF_WRITE_STALLED also lifts the Nagle hold in tcp_output, so a short last segment is not kept
// back while the writer waits for room.
memerr:
  tcp_set_flags(pcb, TF_WRITE_STALLED);
  if (concat_p != nullptr) pbuf_free(concat_p);
  if (queue != nullptr) tcp_segs_free(queue);
  return E_NOMEM;
}

// SYN and FIN each use up one sequence number, hence the increment of snd_queued_end for a segment
// with no data. The queue limit is applied to SYN alone, so a full queue does not stop a
// connection from closing.
err_t tcp_enqueue_flags(tcp_pcb* pcb, uint8_t flags) {
  IPSTACK_ASSERT("tcp_enqueue_flags: need either TCP_SYN or TCP_FIN in flags (programmer violates API)",
                 (flags & (TCP_SYN | TCP_FIN)) != 0);
  if ((flags & TCP_SYN) && pcb->snd_queuelen >= TCP_SND_QUEUELEN) {
    tcp_set_flags(pcb, TF_WRITE_STALLED);
    return E_NOMEM;
  }
  uint8_t optflags = (flags & TCP_SYN) ? TF_SEG_OPTS_MSS : 0;
  pbuf* p = pbuf_alloc(PBUF_TRANSPORT, seg_optlen(optflags), PBUF_RAM);
  if (p == nullptr) {
    tcp_set_flags(pcb, TF_WRITE_STALLED);
    return E_NOMEM;
  }
  IPSTACK_ASSERT("tcp_enqueue_flags: check that first pbuf can hold optlen", p->len >= seg_optlen(optflags));
  tcp_seg* seg = tcp_create_segment(pcb, p, flags, pcb->snd_queued_end, optflags);
  if (seg == nullptr) {
    tcp_set_flags(pcb, TF_WRITE_STALLED);
    return E_NOMEM;
  }
  IPSTACK_ASSERT("tcp_enqueue_flags: invalid segment length", seg->len == 0);
  if (pcb->unsent == nullptr) {
    pcb->unsent = seg;
  } else {
    tcp_seg* useg = pcb->unsent;
    while (useg->next != nullptr) useg = useg->next;
    useg->next = seg;
  }
  // The new last segment has no spare room; a stale value would make the next tcp_write copy past
  // the end of its buffer.
  pcb->unsent_oversize = 0;
  pcb->snd_queued_end++;
  if (flags & TCP_FIN) tcp_set_flags(pcb, TF_FIN_QUEUED);
  pcb->snd_queuelen = (uint16_t)(pcb->snd_queuelen + pbuf_clen(seg->p));
  return E_OK;
}

// Putting the FIN on the last unsent segment needs no allocation and so cannot fail. A separate
// segment is queued if nothing is waiting or the last one already carries SYN, FIN or RST.
err_t tcp_send_fin(tcp_pcb* pcb) {
  if (pcb->unsent != nullptr) {
    tcp_seg* last = pcb->unsent;
    while (last->next != nullptr) last = last->next;
    if ((TCPH_FLAGS(last->tcphdr) & (TCP_SYN | TCP_FIN | TCP_RST)) == 0) {
      TCPH_SET_FLAG(last->tcphdr, TCP_FIN);
      tcp_set_flags(pcb, TF_FIN_QUEUED);
      return E_OK;
    }
  }
  return tcp_enqueue_flags(pcb, TCP_FIN);
}

// Sends one control segment built by the caller and releases it.
static err_t tcp_output_control_segment(const tcp_pcb* pcb, pbuf* p, const ipaddr* src, const ipaddr* dst,
                                        uint8_t ttl, uint8_t tos) {
  netif* n = tcp_route(pcb, src, dst);
  err_t err;
  if (n == nullptr) {
    err = E_NOROUTE;
  } else {
    const ipaddr* from = src;
    const ipaddr* selected = nullptr;
    // The checksum covers the source address, so an unspecified one must be settled before the sum
    // is taken. IPv4 uses the interface's address, while IPv6 has to select one and may find none.
    if (ip_addr_isany(src) && dst->type == ADDR_V6) {
      selected = ip6_select_source_address(n, dst);
      if (selected == nullptr) {
        pbuf_free(p);
        return E_NOROUTE;
      }
      from = selected;
    } else if (ip_addr_isany(src)) {
      from = &n->ip_addr;
    }
    ipstack_put16((uint8_t*)p->payload + 16, ip_chksum_pseudo(p, IP_PROTO_TCP, p->tot_len, from, dst));
    err = ip_output_if(p, from, dst, ttl, tos, IP_PROTO_TCP, n);
  }
  pbuf_free(p);
  return err;
}

// Leaves the datalen bytes after the header for the caller to fill. The announced window edge is
// recorded when the header is built, whether or not the send succeeds.
static pbuf* tcp_output_alloc_header(tcp_pcb* pcb, uint16_t datalen, uint32_t seqno_be_host) {
  pbuf* p = pbuf_alloc(PBUF_IP, (uint16_t)(TCP_HLEN + datalen), PBUF_RAM);
  if (p == nullptr) return nullptr;
  IPSTACK_ASSERT("check that first pbuf can hold struct tcp_hdr", p->len >= TCP_HLEN);
  write_header((uint8_t*)p->payload, pcb->local_port, pcb->remote_port, seqno_be_host, pcb->rcv_nxt, TCP_HLEN,
               TCP_ACK, pcb->rcv_ann_wnd);
  pcb->rcv_ann_edge = pcb->rcv_nxt + pcb->rcv_ann_wnd;
  return p;
}

// On failure both acknowledgement flags are set so that the ACK stays pending; they are cleared
// once it has gone out.
err_t tcp_send_empty_ack(tcp_pcb* pcb) {
  pbuf* p = tcp_output_alloc_header(pcb, 0, pcb->snd_nxt);
  if (p == nullptr) {
    tcp_set_flags(pcb, TF_DELAYED_ACK | TF_ACK_IMMEDIATE);
    return E_NOBUF;
  }
  err_t err = tcp_output_control_segment(pcb, p, &pcb->local_addr, &pcb->remote_addr, pcb->time_to_live,
                                         pcb->type_of_service);
  if (err != E_OK) {
    tcp_set_flags(pcb, TF_DELAYED_ACK | TF_ACK_IMMEDIATE);
  } else {
    tcp_clear_flags(pcb, TF_DELAYED_ACK | TF_ACK_IMMEDIATE);
  }
  return err;
}

// Addresses and ports are passed in because the pcb serves only to choose the route here. The
// reset is best effort: if no buffer is available it is silently dropped.
void tcp_rst(const tcp_pcb* pcb, uint32_t seqno, uint32_t ackno, const ipaddr* local_ip, const ipaddr* remote_ip,
             uint16_t local_port, uint16_t remote_port) {
  pbuf* p = pbuf_alloc(PBUF_IP, TCP_HLEN, PBUF_RAM);
  if (p == nullptr) return;
  write_header((uint8_t*)p->payload, local_port, remote_port, seqno, ackno, TCP_HLEN, TCP_RST | TCP_ACK, TCP_WND);
  tcp_output_control_segment(pcb, p, local_ip, remote_ip, TCP_TTL, 0);
}

err_t tcp_keepalive(tcp_pcb* pcb) {
  // One below snd_nxt is a sequence number already used, so the peer sees an old segment and
  // answers with an acknowledgement. With snd_nxt at 1000 the keep-alive carries 999.
  pbuf* p = tcp_output_alloc_header(pcb, 0, pcb->snd_nxt - 1);
  if (p == nullptr) return E_NOMEM;
  return tcp_output_control_segment(pcb, p, &pcb->local_addr, &pcb->remote_addr, pcb->time_to_live, 0);
}

// Sends the first byte of the first unsent segment, or its bare FIN, past the closed window. The
// segment stays on the unsent queue. The count rises before the allocation, so a probe that fails
// still counts, and it stops at 255.
err_t tcp_zero_window_probe(tcp_pcb* pcb) {
  tcp_seg* seg = pcb->unsent;
  if (seg == nullptr) return E_OK;
  if (pcb->persist_probes < 255) pcb->persist_probes++;
  bool is_fin = (TCPH_FLAGS(seg->tcphdr) & TCP_FIN) != 0 && seg->len == 0;
  uint16_t len = is_fin ? 0 : 1;
  pbuf* p = tcp_output_alloc_header(pcb, len, seg_seqno(seg));
  if (p == nullptr) return E_NOMEM;
  uint8_t* h = (uint8_t*)p->payload;
  if (is_fin) {
    h[13] = TCP_ACK | TCP_FIN;
  } else {
    // Subtracting the data length from the total skips whatever headers lie in front: 120 in total
    // with 100 of data reads at offset 20.
    pbuf_copy_partial(seg->p, h + TCP_HLEN, 1, (uint16_t)(seg->p->tot_len - seg->len));
  }
  uint32_t snd_nxt = seg_seqno(seg) + 1;
  // The probed byte or FIN now counts as sent, so snd_nxt must cover it. The comparison keeps a
  // repeated probe from moving it backwards.
  if (TCP_SEQ_LT(pcb->snd_nxt, snd_nxt)) pcb->snd_nxt = snd_nxt;
  return tcp_output_control_segment(pcb, p, &pcb->local_addr, &pcb->remote_addr, pcb->time_to_live, 0);
}

static err_t tcp_output_segment(tcp_seg* seg, tcp_pcb* pcb, netif* n) {
  // An interface still holds this buffer from an earlier transmission: count it as sent.
  if (seg->p->ref != 1) return E_OK;
  // These fields are filled at each transmission rather than when queuing, so a retransmission
  // carries the current acknowledgement and window.
  ipstack_put32(seg->tcphdr + 8, pcb->rcv_nxt);
  ipstack_put16(seg->tcphdr + 14, pcb->rcv_ann_wnd);
  pcb->rcv_ann_edge = pcb->rcv_nxt + pcb->rcv_ann_wnd;
  if (seg->seg_options & TF_SEG_OPTS_MSS) {
    uint8_t* opts = seg->tcphdr + TCP_HLEN;
    opts[0] = 2;
    opts[1] = 4;
    ipstack_put16(opts + 2, tcp_eff_send_mss_netif(TCP_MSS_ANNOUNCED, n, &pcb->remote_addr));
  }
  if (pcb->rtx_timer < 0) pcb->rtx_timer = 0;
  // One round-trip sample runs at a time, and zero means none is running.
  if (pcb->rtt_start == 0) {
    pcb->rtt_start = tcp_ticks;
    pcb->rtt_seq = seg_seqno(seg);
  }
  // An earlier transmission may have left lower-layer headers in front of the TCP header. They are
  // stripped so that the checksum and the IP layer start at the TCP header again.
  size_t front = (size_t)(seg->tcphdr - (uint8_t*)seg->p->payload);
  if (front > 0) pbuf_remove_header(seg->p, front);
  // A retransmitted segment still holds its old checksum, which would spoil the new sum.
  ipstack_put16(seg->tcphdr + 16, 0);
  ipstack_put16(seg->tcphdr + 16,
                ip_chksum_pseudo(seg->p, IP_PROTO_TCP, seg->p->tot_len, &pcb->local_addr, &pcb->remote_addr));
  return ip_output_if(seg->p, &pcb->local_addr, &pcb->remote_addr, pcb->time_to_live, pcb->type_of_service,
                      IP_PROTO_TCP, n);
}

err_t tcp_output(tcp_pcb* pcb) {
  IPSTACK_ASSERT("don't call tcp_output for listen-pcbs", pcb->state != LISTEN);
  // While input is being processed for this pcb nothing is sent, yet the result is E_OK; success
  // does not mean that the data has left.
  if (tcp_input_pcb == pcb) return E_OK;
  uint32_t wnd = pcb->snd_wnd < pcb->cwnd ? pcb->snd_wnd : pcb->cwnd;
  tcp_seg* seg = pcb->unsent;
  if (seg == nullptr) {
    if (pcb->flags & TF_ACK_IMMEDIATE) return tcp_send_empty_ack(pcb);
    goto output_done;
  }
  {
    netif* n = tcp_route(pcb, &pcb->local_addr, &pcb->remote_addr);
    if (n == nullptr) return E_NOROUTE;
    if (ip_addr_isany(&pcb->local_addr)) {
      if (pcb->remote_addr.type == ADDR_V6) {
        const ipaddr* src = ip6_select_source_address(n, &pcb->remote_addr);
        if (src == nullptr) return E_NOROUTE;
        pcb->local_addr = *src;
      } else {
        pcb->local_addr = n->ip_addr;
      }
    }
    // Measured from the oldest unacknowledged byte: sequence 5000 with snd_una 4000 and 1460 bytes
    // needs a window of 2460. The persist timer starts only if the peer's window is the limit and
    // nothing is in flight, since no acknowledgement may then arrive to restart output.
    if ((uint32_t)(seg_seqno(seg) - pcb->snd_una) + seg->len > wnd) {
      if (wnd == pcb->snd_wnd && pcb->unacked == nullptr && pcb->persist_step == 0) {
        pcb->persist_ticks = 0;
        pcb->persist_step = 1;
        pcb->persist_probes = 0;
      }
      if (pcb->flags & TF_ACK_IMMEDIATE) return tcp_send_empty_ack(pcb);
      goto output_done;
    }
    pcb->persist_step = 0;
    tcp_seg* useg = pcb->unacked;
    if (useg != nullptr) {
      while (useg->next != nullptr) useg = useg->next;
    }
    while (seg != nullptr && (uint32_t)(seg_seqno(seg) - pcb->snd_una) + seg->len <= wnd) {
      IPSTACK_ASSERT("RST not expected here!", (TCPH_FLAGS(seg->tcphdr) & TCP_RST) == 0);
      // A lone segment shorter than the mss waits while data is unacknowledged. The hold is lifted
      // when Nagle is off, in fast recovery, when the send space or queue is exhausted, after a
      // failed write, or once a FIN is queued, as nothing more could then fill the segment.
      bool nagle_hold = pcb->unacked != nullptr && !(pcb->flags & (TF_NO_NAGLE | TF_FAST_RECOVERY)) &&
                        pcb->unsent != nullptr && pcb->unsent->next == nullptr && pcb->unsent->len < pcb->mss &&
                        pcb->snd_space > 0 && pcb->snd_queuelen < TCP_SND_QUEUELEN &&
                        !(pcb->flags & (TF_WRITE_STALLED | TF_FIN_QUEUED));
      if (nagle_hold) break;
      if (pcb->state != SYN_SENT) TCPH_SET_FLAG(seg->tcphdr, TCP_ACK);
      err_t err = tcp_output_segment(seg, pcb, n);
      // The segment is still at the head of the unsent queue, so a later call tries it again.
      if (err != E_OK) {
        tcp_set_flags(pcb, TF_WRITE_STALLED);
        return err;
      }
      pcb->unsent = seg->next;
      if (pcb->state != SYN_SENT) tcp_clear_flags(pcb, TF_DELAYED_ACK | TF_ACK_IMMEDIATE);
      uint32_t snd_nxt = seg_seqno(seg) + TCP_TCPLEN(seg);
      if (TCP_SEQ_LT(pcb->snd_nxt, snd_nxt)) pcb->snd_nxt = snd_nxt;
      if (TCP_TCPLEN(seg) > 0) {
        seg->next = nullptr;
        if (pcb->unacked == nullptr) {
          pcb->unacked = seg;
          useg = seg;
        } else if (TCP_SEQ_LT(seg_seqno(seg), seg_seqno(useg))) {
          tcp_seg** cur = &pcb->unacked;
          while (*cur != nullptr && TCP_SEQ_LT(seg_seqno(*cur), seg_seqno(seg))) cur = &(*cur)->next;
          seg->next = *cur;
          *cur = seg;
        } else {
          useg->next = seg;
          useg = seg;
        }
      } else {
        tcp_seg_free(seg);
      }
      seg = pcb->unsent;
    }
  }
output_done:
  // tcp_write asserts that an empty unsent queue has no oversize.
  if (pcb->unsent == nullptr) pcb->unsent_oversize = 0;
  tcp_clear_flags(pcb, TF_WRITE_STALLED);
  return E_OK;
}

// Puts the whole unacked queue in front of the unsent one, which keeps sequence order. All buffers
// are checked first, so if an interface still holds one, the call refuses without changing
// anything.
err_t tcp_rexmit_rto_prepare(tcp_pcb* pcb) {
  if (pcb->unacked == nullptr) return E_BADVAL;
  tcp_seg* seg = pcb->unacked;
  for (;; seg = seg->next) {
    if (seg->p->ref != 1) return E_BADVAL;
    if (seg->next == nullptr) break;
  }
  seg->next = pcb->unsent;
  pcb->unsent = pcb->unacked;
  pcb->unacked = nullptr;
  tcp_set_flags(pcb, TF_RTO_RECOVERY);
  // seg is now the last segment that was in flight: sequence 5000 with 1000 bytes of data ends
  // recovery at 6000.
  pcb->rto_recovery_end = seg_seqno(seg) + TCP_TCPLEN(seg);
  // An acknowledgement after a retransmission could belong to either copy, so the running
  // round-trip sample is dropped.
  pcb->rtt_start = 0;
  return E_OK;
}

void tcp_rexmit_rto_commit(tcp_pcb* pcb) {
  if (pcb->retransmits < 255) pcb->retransmits++;
  tcp_output(pcb);
}

void tcp_rexmit_rto(tcp_pcb* pcb) {
  if (tcp_rexmit_rto_prepare(pcb) == E_OK) tcp_rexmit_rto_commit(pcb);
}

// Moves just the oldest unacknowledged segment back to its place in the unsent queue. It does not
// send; a later tcp_output does.
err_t tcp_rexmit(tcp_pcb* pcb) {
  if (pcb->unacked == nullptr) return E_BADVAL;
  tcp_seg* seg = pcb->unacked;
  if (seg->p->ref != 1) return E_BADVAL;
  pcb->unacked = seg->next;
  tcp_seg** cur = &pcb->unsent;
  while (*cur != nullptr && TCP_SEQ_LT(seg_seqno(*cur), seg_seqno(seg))) cur = &(*cur)->next;
  seg->next = *cur;
  *cur = seg;
  if (seg->next == nullptr) pcb->unsent_oversize = 0;
  if (pcb->retransmits < 255) pcb->retransmits++;
  pcb->rtt_start = 0;
  return E_OK;
}

void tcp_rexmit_fast(tcp_pcb* pcb) {
  if (pcb->unacked == nullptr || (pcb->flags & TF_FAST_RECOVERY)) return;
  if (tcp_rexmit(pcb) != E_OK) return;
  // With cwnd 10000, snd_wnd 8000 and mss 1460, w is 4000, above the floor of 2920; ssthresh
  // becomes 4000 and cwnd 4000 + 4380 = 8380. Both are capped at 65535 to fit their 16-bit fields.
  uint32_t w = (pcb->cwnd < pcb->snd_wnd ? pcb->cwnd : pcb->snd_wnd) / 2U;
  if (w < 2U * pcb->mss) w = 2U * pcb->mss;
  if (w > 0xFFFF) w = 0xFFFF;
  pcb->ssthresh = (uint16_t)w;
  uint32_t c = w + 3U * pcb->mss;
  pcb->cwnd = (uint16_t)(c > 0xFFFF ? 0xFFFF : c);
  tcp_set_flags(pcb, TF_FAST_RECOVERY);
  pcb->rtx_timer = 0;
}

// Cuts the first unsent segment to split bytes and queues a copy of the rest right behind it. The
// pcb and the original segment are not touched until the copy exists, so failure leaves the queue
// as it was.
err_t tcp_split_unsent_seg(tcp_pcb* pcb, uint16_t split) {
  tcp_seg* useg = pcb->unsent;
  if (useg == nullptr) return E_NOMEM;
  IPSTACK_ASSERT("Can't split segment into length 0", split != 0);
  if (useg->len <= split) return E_OK;
  uint16_t remainder = (uint16_t)(useg->len - split);
  uint8_t optflags = useg->seg_options;
  uint16_t optlen = seg_optlen(optflags);
  uint8_t split_flags = TCPH_FLAGS(useg->tcphdr);
  uint8_t remainder_flags = 0;
  // PSH and FIN belong to the end of the data, so they move to the second part.
  if (split_flags & TCP_PSH) {
    split_flags = (uint8_t)(split_flags & ~TCP_PSH);
    remainder_flags |= TCP_PSH;
  }
  if (split_flags & TCP_FIN) {
    split_flags = (uint8_t)(split_flags & ~TCP_FIN);
    remainder_flags |= TCP_FIN;
  }
  pbuf* p = pbuf_alloc(PBUF_TRANSPORT, (uint16_t)(remainder + optlen), PBUF_RAM);
  if (p == nullptr) return E_NOMEM;
  uint16_t offset = (uint16_t)(useg->p->tot_len - useg->len + split);
  if (pbuf_copy_partial(useg->p, (uint8_t*)p->payload + optlen, remainder, offset) != remainder) {
    pbuf_free(p);
    return E_NOMEM;
  }
  tcp_seg* seg = tcp_create_segment(pcb, p, remainder_flags, seg_seqno(useg) + split, optflags);
  if (seg == nullptr) return E_NOMEM;
  useg->len = split;
  // The flags are replaced rather than added to, or the first part would keep its FIN and PSH.
  useg->tcphdr[13] = (uint8_t)((useg->tcphdr[13] & ~TCP_FLAGS) | split_flags);
  // Trimming can release pbufs from the chain, so the old count is taken off before it and both
  // chains are counted afterwards.
  pcb->snd_queuelen = (uint16_t)(pcb->snd_queuelen - pbuf_clen(useg->p));
  pbuf_realloc(useg->p, (uint16_t)(useg->p->tot_len - remainder));
  pcb->snd_queuelen = (uint16_t)(pcb->snd_queuelen + pbuf_clen(useg->p) + pbuf_clen(seg->p));
  seg->next = useg->next;
  useg->next = seg;
  if (seg->next == nullptr) pcb->unsent_oversize = 0;
  return E_OK;
}
