/*
 * Plays tables of steps against the stack: the builders fill the table, and run() turns each step
 * into a packet fed in, a check on a captured packet, a clock advance or an application call on
 * conn. Callbacks from the stack are logged as strings in ev, which an Events step compares and
 * then clears. Payload in both directions is computed from its stream offset, so any piece can be
 * checked without keeping what was sent. stack_iss is unknown until an expected SYN has been
 * matched, so a step that acknowledges the stack has to come after that one.
 */
#include "tcp_script.h"

#include <cstdio>
#include <sstream>

namespace tcpkit {

using namespace ipkit;

// The pattern gives 3, 10, 17 and so on, and repeats after 256 bytes. The factor is odd, so 256
// neighbouring offsets give 256 different values, and data that is lost, repeated or shifted by
// fewer than 256 bytes shows up as a mismatch.
uint8_t peer_byte(uint32_t offset) { return (uint8_t)(offset * 7U + 3U); }
uint8_t stack_byte(uint32_t offset) { return (uint8_t)(offset * 13U + 5U); }

static uint16_t g16(const uint8_t* b) { return (uint16_t)((b[0] << 8) | b[1]); }
// The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted by
// 24, would not fit in an int.
static uint32_t g32(const uint8_t* b) { return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3]; }

// The minimum of 40 is a 20-byte IP header plus a 20-byte TCP header. Checksums are not verified.
// On a false return some fields of s may already be filled in, so the caller must not rely on
// them.
bool parse_seg4(const Bytes& b, Seg* s) {
  if (b.size() < 40 || (b[0] >> 4) != 4 || b[9] != 6) return false;
  size_t hl = (size_t)(b[0] & 0x0F) * 4;
  if (b.size() < hl + 20) return false;
  memcpy(s->src.data(), &b[12], 4);
  memcpy(s->dst.data(), &b[16], 4);
  const uint8_t* t = &b[hl];
  s->sport = g16(t);
  s->dport = g16(t + 2);
  s->seq = g32(t + 4);
  s->ack = g32(t + 8);
  size_t thl = (size_t)(t[12] >> 4) * 4;
  s->flags = (uint8_t)(t[13] & 0x3F);
  s->wnd = g16(t + 14);
  s->mss = 0;
  if (thl < 20 || hl + thl > b.size()) return false;
  // Kind 0 ends the list, kind 1 is a single padding byte, and other kinds carry their length in
  // the second byte. The bytes 2, 4, 0x05, 0xB4 give an MSS of 1460.
  for (size_t i = 20; i < thl;) {
    uint8_t kind = t[i];
    if (kind == 0) break;
    if (kind == 1) {
      i++;
      continue;
    }
    // A length below 2 cannot even cover the kind and length bytes, and a length of 0 would leave
    // i where it is and loop forever.
    if (i + 1 >= thl || t[i + 1] < 2) break;
    if (kind == 2 && t[i + 1] == 4 && i + 4 <= thl) s->mss = g16(t + i + 2);
    i += t[i + 1];
  }
  s->data.assign(b.begin() + (long)(hl + thl), b.end());
  return true;
}

Bytes build_seg4(const A4& src, const A4& dst, uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack,
                 uint8_t flags, uint16_t wnd, const Bytes& options, const Bytes& payload) {
  Bytes t(20 + options.size() + payload.size(), 0);
  ipstack_put16(&t[0], sport);
  ipstack_put16(&t[2], dport);
  ipstack_put32(&t[4], seq);
  ipstack_put32(&t[8], ack);
  // The header length is stored in 32-bit words in the high four bits: 4 bytes of options give (20
  // + 4) / 4 = 6, so 0x60. The options must therefore be a multiple of 4 bytes long, and at most
  // 40.
  t[12] = (uint8_t)(((20 + options.size()) / 4) << 4);
  t[13] = flags;
  ipstack_put16(&t[14], wnd);
  std::copy(options.begin(), options.end(), t.begin() + 20);
  std::copy(payload.begin(), payload.end(), t.begin() + 20 + (long)options.size());
  // Has to come after the header, options and payload are in place, since the checksum covers them
  // all. It also covers both addresses, which is why they are passed.
  tcp_fix_checksum4(t, src, dst);
  Ip4 ip;
  ip.src = src;
  ip.dst = dst;
  ip.payload = t;
  return build_ip4(ip);
}

static std::string flag_text(uint8_t f) {
  std::string s;
  if (f & S) s += "S";
  if (f & F) s += "F";
  if (f & R) s += "R";
  if (f & P) s += "P";
  if (f & A) s += "A";
  return s.empty() ? "-" : s;
}

std::string describe(const Seg& s) {
  std::ostringstream o;
  o << flag_text(s.flags) << " seq " << s.seq << " ack " << s.ack << " len " << s.data.size() << " win " << s.wnd;
  if (s.mss) o << " mss " << s.mss;
  return o.str();
}

Step in(uint8_t flags, int64_t seq, int64_t ack, uint32_t len, int64_t wnd, uint16_t mss) {
  Step s(K::In);
  s.flags = flags;
  s.seq = seq;
  s.ack = ack;
  s.len = len;
  s.wnd = wnd;
  s.mss = mss;
  return s;
}
Step in_damaged(uint8_t flags, int64_t seq, int64_t ack, uint32_t len, uint16_t mss) {
  Step s = in(flags, seq, ack, len, 65535, mss);
  s.bad_sum = true;
  return s;
}
Step out(uint8_t flags, int64_t seq, int64_t ack, uint32_t len, int64_t wnd, uint16_t mss) {
  Step s(K::Out);
  s.flags = flags;
  s.seq = seq;
  s.ack = ack;
  s.len = len;
  s.wnd = wnd;
  s.mss = mss;
  return s;
}
Step quiet() { return Step(K::Quiet); }
Step wait_ms(int64_t ms) {
  Step s(K::Time);
  s.n = ms;
  return s;
}
Step write(uint32_t n) {
  Step s(K::Write);
  s.len = n;
  s.n = E_OK;
  return s;
}
Step write_fails(uint32_t n) {
  Step s(K::Write);
  s.len = n;
  s.n = E_NOMEM;
  return s;
}
// flags holds no TCP flags here: the value 1 tells run() to write from app_data without copying.
Step write_ref(uint32_t n) {
  Step s(K::Write);
  s.len = n;
  s.n = E_OK;
  s.flags = 1;
  return s;
}
Step recved(uint32_t n) {
  Step s(K::Recved);
  s.len = n;
  return s;
}
Step app_close() { return Step(K::Close); }
Step app_abort() { return Step(K::Abort); }
Step shut_tx() { return Step(K::ShutTx); }
Step refuse(bool on) {
  Step s(K::Refuse);
  s.n = on ? 1 : 0;
  return s;
}
Step manual_window() { return Step(K::Manual); }
Step state(tcp_state st) {
  Step s(K::State);
  s.n = st;
  return s;
}
Step events(const std::string& list) {
  Step s(K::Events);
  s.text = list;
  return s;
}
Step connect_to(uint16_t port) {
  Step s(K::Connect);
  s.n = port;
  return s;
}
Step keepalive(uint32_t idle_ms) {
  Step s(K::Keepalive);
  s.n = idle_ms;
  return s;
}
Step nodelay() { return Step(K::NoDelay); }
Step gone() { return Step(K::Gone); }
Step field(const std::string& name, int64_t value) {
  Step s(K::Field);
  s.text = name;
  s.n = value;
  return s;
}

static int count(tcp_pcb* list) {
  int n = 0;
  for (tcp_pcb* p = list; p; p = p->next) n++;
  return n;
}

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The SYN uses up sequence number 0, so the final ACK carries 1 and acknowledges 1. The empty
// events check proves that the SYN alone does not report the connection; only the ACK does. The
// stack's own window and MSS are expected to be the same whatever the peer offers.
std::vector<Step> passive_open(uint16_t peer_mss, int64_t peer_wnd) {
  return {in(S, 0, 0, 0, peer_wnd, peer_mss), out(S | A, 0, 1, 0, 5840, 1460), events(""),
          in(A, 1, 1, 0, peer_wnd), events("accept"), state(ESTABLISHED)};
}

// ---------------------------------------------------------------------------------------------------

void TcpScriptTest::SetUp() {
  StackTest::SetUp();
  cap.add_tunnel_style();
  tcp_pcb* pcb = tcp_new_ip_type(ADDR_V4);
  ASSERT_NE(pcb, nullptr);
  ASSERT_EQ(tcp_bind_to_netif(pcb, "ho0"), E_OK);
  listener = tcp_listen_with_backlog(pcb, 255);
  ASSERT_NE(listener, nullptr);
  // Passing the test object as the argument is how the static callbacks find their way back to it.
  tcp_arg(listener, this);
  tcp_accept(listener, on_accept);
}

void TcpScriptTest::TearDown() {
  // A script has to account for each packet the stack emits; anything left over at the end fails
  // the case.
  EXPECT_TRUE(cap.out.empty()) << cap.out.size() << " emitted packets not checked by the script";
  cap.out.clear();
  StackTest::TearDown();
}

// Shared by accepted and dialled connections. conn then points to the newest one, and the later
// steps act on it.
void TcpScriptTest::attach(tcp_pcb* pcb) {
  conn = pcb;
  tcp_arg(pcb, this);
  tcp_recv(pcb, on_recv);
  tcp_sent(pcb, on_sent);
  tcp_err(pcb, on_err);
}

err_t TcpScriptTest::on_accept(void* arg, tcp_pcb* pcb, err_t err) {
  TcpScriptTest* t = static_cast<TcpScriptTest*>(arg);
  if (pcb == nullptr) {
    t->ev.push_back("accept-nomem");
    return E_OK;
  }
  EXPECT_EQ(err, E_OK);
  t->ev.push_back("accept");
  t->attach(pcb);
  return E_OK;
}

err_t TcpScriptTest::on_recv(void* arg, tcp_pcb* pcb, pbuf* p, err_t err) {
  TcpScriptTest* t = static_cast<TcpScriptTest*>(arg);
  EXPECT_EQ(err, E_OK);
  if (p == nullptr) {
    t->ev.push_back("fin");
    return E_OK;
  }
  // A refused buffer is neither freed nor added to received, so a later delivery of the same data
  // is logged again without duplicating bytes in received.
  if (t->refusing) {
    t->ev.push_back("refused " + std::to_string(p->tot_len));
    return E_INPROGRESS;
  }
  t->ev.push_back("recv " + std::to_string(p->tot_len));
  Bytes b = flatten(p);
  t->received.insert(t->received.end(), b.begin(), b.end());
  // The length is read before the buffer is freed, as p must not be touched afterwards.
  uint16_t n = p->tot_len;
  pbuf_free(p);
  // In manual mode the bytes are not reported as consumed until the script does so with a Recved
  // step.
  if (!t->manual) tcp_recved(pcb, n);
  return E_OK;
}

err_t TcpScriptTest::on_sent(void* arg, tcp_pcb*, uint16_t len) {
  static_cast<TcpScriptTest*>(arg)->ev.push_back("sent " + std::to_string(len));
  return E_OK;
}

err_t TcpScriptTest::on_connected(void* arg, tcp_pcb*, err_t err) {
  EXPECT_EQ(err, E_OK);
  static_cast<TcpScriptTest*>(arg)->ev.push_back("connected");
  return E_OK;
}

void TcpScriptTest::on_err(void* arg, err_t err) {
  TcpScriptTest* t = static_cast<TcpScriptTest*>(arg);
  t->ev.push_back("err " + std::to_string((int)err));
  // The block is no longer usable once an error is reported. With conn cleared, a later step that
  // needs it stops with a failed assertion instead of touching freed memory.
  t->conn = nullptr;
}

static bool on_list(tcp_pcb* list, const tcp_pcb* pcb) {
  for (tcp_pcb* p = list; p != nullptr; p = p->next)
    if (p == pcb) return true;
  return false;
}

void TcpScriptTest::check_invariants() {
  for (tcp_pcb* list : {tcp_active_pcbs, tcp_tw_pcbs}) {
    for (tcp_pcb* pcb = list; pcb != nullptr; pcb = pcb->next) {
      int lists = 0;
      for (tcp_pcb* l : {tcp_listen_pcbs, tcp_bound_pcbs, tcp_active_pcbs, tcp_tw_pcbs}) lists += on_list(l, pcb);
      EXPECT_EQ(lists, 1) << "a block is on exactly one list";
      uint32_t clen = 0;
      for (tcp_seg* s = pcb->unsent; s; s = s->next) clen += pbuf_clen(s->p);
      for (tcp_seg* s = pcb->unacked; s; s = s->next) clen += pbuf_clen(s->p);
      EXPECT_EQ(clen, pcb->snd_queuelen) << "queue length counts the queued buffers";
      EXPECT_LE(pcb->snd_queuelen, TCP_SND_QUEUELEN + 1);
      // Sequence numbers wrap at 32 bits, so order is judged by the sign of the difference:
      // 0xFFFFFFF0 comes before 0x10 because the difference is -32. A plain comparison would get
      // this wrong.
      for (tcp_seg* s = pcb->unacked; s && s->next; s = s->next)
        EXPECT_LT((int32_t)(ipstack_get32(s->tcphdr + 4) - ipstack_get32(s->next->tcphdr + 4)), 0)
            << "unacked in sequence order";
      EXPECT_LE((int32_t)(pcb->snd_una - pcb->snd_nxt), 0) << "snd_una <= snd_nxt";
      EXPECT_LE(pcb->rcv_wnd, TCP_WND);
      EXPECT_LE(pcb->snd_space, TCP_SND_BUF);
      for (tcp_seg* s = pcb->ooseq; s && s->next; s = s->next) {
        uint32_t end = ipstack_get32(s->tcphdr + 4) + s->len;
        EXPECT_LE((int32_t)(end - ipstack_get32(s->next->tcphdr + 4)), 0) << "out-of-order queue sorted, no overlap";
      }
      for (tcp_seg* s = pcb->ooseq; s; s = s->next) {
        // A FIN takes one sequence number of its own: a segment at 100 with 10 bytes and a FIN
        // ends at 111.
        uint32_t end = ipstack_get32(s->tcphdr + 4) + s->len + ((s->tcphdr[13] & F) ? 1 : 0);
        EXPECT_LE((int32_t)(end - (pcb->rcv_nxt + pcb->rcv_wnd)), 0) << "out-of-order data inside the window";
        EXPECT_EQ(s->p->tot_len, s->len);
      }
      if (pcb->persist_step > 0) {
        EXPECT_EQ(pcb->unacked, nullptr) << "persist only with nothing in flight";
      }
      if (pcb->unsent == nullptr && pcb->state != TIME_WAIT) {
        EXPECT_EQ(pcb->unsent_oversize, 0);
      }
    }
  }
  // received holds only data that was accepted, in order from offset 0, so the index is the stream
  // offset. The loop stops at the first difference to avoid one failure per byte.
  for (size_t i = 0; i < received.size(); i++) {
    if (received[i] != peer_byte((uint32_t)i)) {
      ADD_FAILURE() << "received byte " << i << " differs from what the peer sent";
      break;
    }
  }
}

// An empty log gives an empty string, so events("") asserts that no callback came since the last
// check.
static std::string join_events(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); i++) s += (i ? "," : "") + v[i];
  return s;
}

void TcpScriptTest::run(const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); i++) {
    const Step& st = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (st.k) {
      case K::In: {
        uint32_t ack = 0;
        // Without the ACK flag the field stays 0, unless the table gives a number on purpose. That
        // way a bare SYN can be sent before stack_iss is known.
        if ((st.flags & A) || st.ack != 0) {
          if (stack_iss == ANY) ADD_FAILURE() << "segment in acknowledges before the stack's SYN was seen";
          ack = (uint32_t)(stack_iss + st.ack);
        }
        Bytes options;
        if (st.mss) options = {2, 4, (uint8_t)(st.mss >> 8), (uint8_t)st.mss};
        Bytes data(st.len);
        // The SYN took sequence number 0, so the first data byte has number 1 and offset 0; seq
        // 1461 carries the bytes from offset 1460.
        uint32_t data_off = (uint32_t)st.seq - 1;
        for (uint32_t k = 0; k < st.len; k++) data[k] = peer_byte(data_off + k);
        Bytes packet = build_seg4(peer_addr, dialled, peer_port, dialled_port, peer_iss + (uint32_t)st.seq, ack,
                                  st.flags, (uint16_t)st.wnd, options, data);
        // Done after building, because build_seg4 computes the right checksum. With a 20-byte IP
        // header this is byte 37.
        if (st.bad_sum) packet[(size_t)(packet[0] & 0x0F) * 4 + 17] ^= 0x01;  // low byte of the TCP checksum
        input(packet);
        break;
      }
      case K::Out: {
        if (cap.out.empty()) {
          ADD_FAILURE() << "expected a segment out, nothing was sent";
          break;
        }
        Captured c = cap.pop();
        Seg s;
        ASSERT_TRUE(parse_seg4(c.bytes, &s)) << "not an IPv4 TCP segment";
        // Set only while still ANY, so a repeated SYN is checked against the number already
        // learned. ANY lies outside the 32-bit range and cannot be mistaken for a real one.
        if ((st.flags & S) && stack_iss == ANY) stack_iss = s.seq;
        std::string got = describe(s);
        EXPECT_EQ(s.flags, st.flags) << got;
        EXPECT_EQ(s.src, dialled) << got;
        EXPECT_EQ(s.dst, peer_addr) << got;
        EXPECT_EQ(s.sport, dialled_port) << got;
        EXPECT_EQ(s.dport, peer_port) << got;
        if (st.seq != ANY) {
          EXPECT_EQ(s.seq, (uint32_t)(stack_iss + st.seq)) << got;
        }
        if (st.ack != ANY) {
          EXPECT_EQ(s.ack, (uint32_t)(peer_iss + st.ack)) << got;
        }
        // Length and MSS have no ANY. Left at 0 in the table, they demand a segment without data
        // and without an MSS option.
        EXPECT_EQ(s.data.size(), st.len) << got;
        if (st.wnd != ANY) {
          EXPECT_EQ(s.wnd, st.wnd) << got;
        }
        EXPECT_EQ(s.mss, st.mss) << got;
        // The offset comes from the segment's own sequence number, so the data is checked even
        // where the table leaves seq as ANY.
        uint32_t data_off = s.seq - (uint32_t)stack_iss - 1;
        for (size_t k = 0; k < s.data.size(); k++) {
          if (s.data[k] != stack_byte(data_off + (uint32_t)k)) {
            ADD_FAILURE() << "data byte " << k << " of " << got << " is not the application's";
            break;
          }
        }
        break;
      }
      case K::Quiet:
        if (!cap.out.empty()) {
          Seg s;
          parse_seg4(cap.out.front().bytes, &s);
          ADD_FAILURE() << "expected nothing sent, got " << describe(s);
          // Emptied so that the same packets are not reported again by later steps or by TearDown.
          cap.out.clear();
        }
        break;
      case K::Time:
        clock.advance_ms((uint64_t)st.n);
        break;
      case K::Write: {
        ASSERT_NE(conn, nullptr);
        Bytes d(st.len);
        for (uint32_t k = 0; k < st.len; k++) d[k] = stack_byte(written + k);
        err_t e;
        // The stack keeps pointers into app_data, so it is sized once and never resized
        // afterwards. Its index is the stream offset, so the writes of one test must fit in 65536
        // bytes. The other branch needs WRITE_COPY because d is gone when the step ends.
        if (st.flags == 1) {
          if (app_data.empty()) {
            app_data.resize(1 << 16);
            for (uint32_t k = 0; k < app_data.size(); k++) app_data[k] = stack_byte(k);
          }
          e = tcp_write(conn, &app_data[written], (uint16_t)st.len, 0);
        } else {
          e = tcp_write(conn, d.data(), (uint16_t)st.len, WRITE_COPY);
        }
        EXPECT_EQ(e, st.n);
        // A failed write leaves written unchanged, so the next one continues the byte pattern
        // without a gap.
        if (e == E_OK) {
          written += st.len;
          tcp_output(conn);
        }
        break;
      }
      case K::Recved:
        ASSERT_NE(conn, nullptr);
        tcp_recved(conn, (uint16_t)st.len);
        break;
      case K::Close:
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(tcp_close(conn), E_OK);
        break;
      case K::Abort:
        ASSERT_NE(conn, nullptr);
        tcp_abort(conn);
        break;
      case K::ShutTx:
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(tcp_shutdown(conn, 0, 1), E_OK);
        break;
      case K::Refuse:
        refusing = st.n != 0;
        break;
      case K::Manual:
        manual = true;
        break;
      case K::State:
        ASSERT_NE(conn, nullptr) << "no connection";
        EXPECT_EQ(conn->state, (tcp_state)st.n)
            << "state " << tcp_debug_state_str(conn->state) << ", expected " << tcp_debug_state_str((tcp_state)st.n);
        break;
      case K::Events:
        EXPECT_EQ(join_events(ev), st.text);
        ev.clear();
        break;
      case K::Connect: {
        tcp_pcb* pcb = tcp_new();
        ASSERT_NE(pcb, nullptr);
        attach(pcb);
        // In an active open the stack is the caller, so dialled and dialled_port now hold its own
        // address and port, and the Out checks work unchanged.
        dialled = {10, 0, 0, 2};
        ipaddr peer = to_ipaddr(peer_addr);
        peer_port = (uint16_t)st.n;
        EXPECT_EQ(tcp_connect(pcb, &peer, peer_port, on_connected), E_OK);
        // Read after tcp_connect, because the script never binds a port itself.
        dialled_port = pcb->local_port;
        break;
      }
      case K::Keepalive:
        ASSERT_NE(conn, nullptr);
        tcp_keepalive_enable(conn);
        conn->keepalive_idle = (uint32_t)st.n;
        break;
      case K::NoDelay:
        ASSERT_NE(conn, nullptr);
        tcp_nagle_disable(conn);
        break;
      case K::Gone:
        // The listener is not counted, since it stays on its own list until the test ends.
        EXPECT_EQ(count(tcp_active_pcbs) + count(tcp_tw_pcbs) + count(tcp_bound_pcbs), 0) << "blocks left";
        conn = nullptr;
        break;
      case K::Field: {
        int64_t v = 0;
        // The two counts need no connection, so they can still be checked after conn was cleared;
        // the other names require one.
        if (st.text == "active") {
          v = count(tcp_active_pcbs);
        } else if (st.text == "time_wait") {
          v = count(tcp_tw_pcbs);
        } else {
          ASSERT_NE(conn, nullptr);
          if (st.text == "cwnd") v = conn->cwnd;
          else if (st.text == "ssthresh") v = conn->ssthresh;
          else if (st.text == "rto") v = conn->rto;
          else if (st.text == "mss") v = conn->mss;
          else if (st.text == "dup_acks") v = conn->dup_acks;
          else if (st.text == "snd_wnd") v = conn->snd_wnd;
          else if (st.text == "rcv_wnd") v = conn->rcv_wnd;
          else if (st.text == "persist_step") v = conn->persist_step;
          else if (st.text == "ooseq") for (tcp_seg* q = conn->ooseq; q; q = q->next) v += q->len;
          else ADD_FAILURE() << "unknown field " << st.text;
        }
        EXPECT_EQ(v, st.n) << st.text;
        break;
      }
    }
    check_invariants();
    // A failed ASSERT above leaves run() by itself. This line catches fatal failures raised inside
    // the functions it calls, while failed EXPECTs let the script go on.
    if (HasFatalFailure()) return;
  }
}

}  // namespace tcpkit
