// Bulk TCP throughput of the stack:
//  - in process, against a minimal peer that acknowledges every segment and sends as fast as the
//    stack's window allows (measures the stack's own cost per byte, the peer's share included);
//  - through a TUN device in a private network namespace, against the kernel's TCP (64 MiB each way);
//  - the kernel's loopback TCP moving the same amount each way in the same namespace (the baseline).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "ipstack.h"
#include "ipstack_testing.h"
#include "tcp.h"
#include "tun_harness.h"

namespace {

// ---------------------------------------------------------------------------------------------------
// In process.

struct Peer {
  netif nif{};
  tcp_pcb* conn = nullptr;
  // The peer's SYN carries no options, so window scaling is never agreed and stack_wnd is the
  // plain byte count from the header. rcv_nxt is learned from the stack's SYN.
  uint32_t snd_nxt = 1001, rcv_nxt = 0, stack_una = 0;
  uint16_t stack_wnd = 0;
  bool need_ack = false;
  uint64_t to_send = 0, sent = 0, received = 0;     // peer -> stack
  uint64_t to_write = 0, written = 0, acked = 0;    // stack -> peer
  uint64_t stack_received = 0;
  std::vector<uint8_t> chunk = std::vector<uint8_t>(16384, 0x5A);
};
// The callbacks reach the peer through this pointer. It refers to a local of in_process_transfer,
// so it is set before the stack can call back and cleared at the end.
Peer* g_peer;

uint16_t rd16(const uint8_t* b) { return (uint16_t)(b[0] << 8 | b[1]); }
uint32_t rd32(const uint8_t* b) { return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]; }

// The interface's output hook. It only records what the stack sent and flags an owed
// acknowledgement; the transfer loop answers later, so the stack is not re-entered while it is
// still sending.
err_t peer_sees(netif*, pbuf* p, const ipaddr*) {
  Peer* pr = g_peer;
  uint8_t h[60];
  pbuf_copy_partial(p, h, 40, 0);
  const uint8_t* t = h + 20;
  uint8_t flags = t[13] & 0x3F;
  uint16_t thl = (uint16_t)((t[12] >> 4) * 4);
  // TCP options count towards the header, not the data: a 1500-byte packet with a 20-byte TCP
  // header leaves 1460.
  uint16_t len = (uint16_t)(p->tot_len - 20 - thl);
  uint32_t seq = rd32(t + 4);
  if (flags & TCP_SYN) {
    // A SYN takes up one sequence number, so the first data byte is expected at seq + 1.
    pr->rcv_nxt = seq + 1;
    pr->need_ack = true;
  }
  if (len > 0 && seq == pr->rcv_nxt) {
    pr->rcv_nxt += len;
    pr->received += len;
    pr->need_ack = true;
  }
  if (flags & TCP_ACK) pr->stack_una = rd32(t + 8);
  pr->stack_wnd = rd16(t + 14);
  return E_OK;
}

err_t peer_init(netif* n) {
  // With the interface number these letters form "ho0", the name the listener is bound to.
  n->name[0] = 'h';
  n->name[1] = 'o';
  n->output = peer_sees;
  return E_OK;
}

void peer_send(Peer* pr, uint8_t flags, uint16_t len) {
  pbuf* p = pbuf_alloc(PBUF_RAW, (uint16_t)(40 + len), PBUF_POOL);
  if (p == nullptr) return;
  uint8_t* b = (uint8_t*)p->payload;
  // Both checksum fields must be zero while their sums are computed; the payload is overwritten
  // below anyway.
  memset(b, 0, 40);
  b[0] = 0x45;
  ipstack_put16(b + 2, (uint16_t)(40 + len));
  b[8] = 64;
  b[9] = 6;
  const uint8_t src[4] = {10, 0, 0, 9}, dst[4] = {203, 0, 113, 7};
  memcpy(b + 12, src, 4);
  memcpy(b + 16, dst, 4);
  ipstack_put16(b + 10, inet_chksum(b, 20));
  uint8_t* t = b + 20;
  ipstack_put16(t, 40000);
  ipstack_put16(t + 2, 443);
  ipstack_put32(t + 4, pr->snd_nxt);
  ipstack_put32(t + 8, pr->rcv_nxt);
  t[12] = 0x50;
  t[13] = flags;
  ipstack_put16(t + 14, 65535);
  if (len) memcpy(t + 20, pr->chunk.data(), len);
  ipaddr s = ipaddr_v4(10, 0, 0, 9), d = ipaddr_v4(203, 0, 113, 7);
  // The TCP checksum covers only the segment and its pseudo header, so the IP header is hidden
  // while p is summed and put back before delivery.
  pbuf_remove_header(p, 20);
  ipstack_put16(t + 16, ip_chksum_pseudo(p, 6, p->tot_len, &s, &d));
  pbuf_add_header(p, 20);
  if (flags & TCP_SYN) pr->snd_nxt++;
  pr->snd_nxt += len;
  // Cleared before delivery, because the stack may answer inside ip_input and peer_sees then sets
  // the flag again. Clearing it afterwards would lose that acknowledgement.
  pr->need_ack = false;
  ip_input(p, &pr->nif);
}

void stack_pump(Peer* pr) {
  if (pr->conn == nullptr) return;
  while (pr->written < pr->to_write) {
    uint16_t space = tcp_sndbuf(pr->conn);
    uint64_t left = pr->to_write - pr->written;
    uint16_t n = (uint16_t)std::min<uint64_t>({space, left, pr->chunk.size()});
    // Waits for room for a full segment unless the remainder fits: with 1000 bytes of space, 5000
    // left stops the loop, while 600 left is written.
    if (n == 0 || (space < 1460 && left > space)) break;
    if (tcp_write(pr->conn, pr->chunk.data(), n, WRITE_COPY) != E_OK) break;
    pr->written += n;
  }
  tcp_output(pr->conn);
}

err_t stack_recv(void*, tcp_pcb* pcb, pbuf* p, err_t) {
  if (p == nullptr) return E_OK;
  g_peer->stack_received += p->tot_len;
  // Gives the consumed bytes back to the receive window; without this the window would close and
  // the peer's sending loop would stall.
  tcp_recved(pcb, p->tot_len);
  pbuf_free(p);
  return E_OK;
}
err_t stack_sent(void*, tcp_pcb*, uint16_t len) {
  g_peer->acked += len;
  return E_OK;
}
// Publishing the connection here is what lets stack_pump start writing; until then it returns at
// once.
err_t stack_accept(void*, tcp_pcb* pcb, err_t) {
  if (pcb == nullptr) return E_BADVAL;
  g_peer->conn = pcb;
  tcp_recv(pcb, stack_recv);
  tcp_sent(pcb, stack_sent);
  return E_OK;
}

// One transfer of `bytes` stack -> peer (direction 0), peer -> stack (1) or both (2).
void in_process_transfer(uint64_t bytes, int direction) {
  Peer pr;
  g_peer = &pr;
  ipstack_test_reset();
  ipstack_init();
  ipaddr a = ipaddr_v4(10, 0, 0, 2), m = ipaddr_v4(255, 255, 255, 0), g = ipaddr_v4(0, 0, 0, 0);
  netif_add(&pr.nif, &a, &m, &g, nullptr, peer_init, ip_input);
  netif_set_up(&pr.nif);
  netif_set_link_up(&pr.nif);
  netif_set_pretend_tcp(&pr.nif, 1);
  tcp_pcb* l = tcp_new_ip_type(ADDR_V4);
  tcp_bind_to_netif(l, "ho0");
  l = tcp_listen(l);
  tcp_accept(l, stack_accept);
  // The handshake. The second call acknowledges the rcv_nxt that peer_sees took from the stack's
  // SYN, so that reply has to arrive during the first call.
  peer_send(&pr, TCP_SYN, 0);
  peer_send(&pr, TCP_ACK, 0);
  pr.to_write = direction != 1 ? bytes : 0;
  pr.to_send = direction != 0 ? bytes : 0;
  // Both directions must reach their targets; an unused direction has target 0 and is met from the
  // start.
  while (pr.received < pr.to_write || pr.stack_received < pr.to_send) {
    stack_pump(&pr);
    // Stays false when the peer could send nothing. The stack's fast timer is then run by hand,
    // since no clock drives it here and a delayed acknowledgement would leave the loop spinning.
    bool did = false;
    // Unsigned subtraction keeps the bytes in flight right across sequence wraparound. With a
    // window of 65535, 43 segments in flight (62780) allow another, but 44 (64240) do not.
    while (pr.sent < pr.to_send && (uint32_t)(pr.snd_nxt - pr.stack_una) + 1460 <= pr.stack_wnd) {
      uint16_t n = (uint16_t)std::min<uint64_t>(1460, pr.to_send - pr.sent);
      peer_send(&pr, TCP_ACK, n);
      pr.sent += n;
      did = true;
    }
    // Data segments carry the acknowledgement too, so a bare one goes out only if the flag is
    // still set.
    if (pr.need_ack) {
      peer_send(&pr, TCP_ACK, 0);
      did = true;
    }
    if (!did) tcp_fasttmr();  // owed acknowledgements and window updates
  }
  // The stack holds a pointer to pr.nif, so the interface is removed before pr goes out of scope.
  netif_remove(&pr.nif);
  ipstack_test_reset();
  g_peer = nullptr;
}

void BM_StackInProcess(benchmark::State& state) {
  const uint64_t bytes = 16ull << 20;
  int direction = (int)state.range(0);
  for (auto _ : state) in_process_transfer(bytes, direction);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes * (direction == 2 ? 2 : 1));
  state.SetLabel(direction == 0 ? "stack sends" : direction == 1 ? "stack receives" : "both ways");
}
BENCHMARK(BM_StackInProcess)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------------
// Through the TUN device, and the kernel's loopback baseline.

int g_tun = -1;
// Why the TUN device is unavailable; shown as the skip reason while g_tun is negative.
std::string g_no_tun;
constexpr uint64_t kTunBytes = 64ull << 20;

void BM_StackOverTunAgainstKernel(benchmark::State& state) {
  if (g_tun < 0) {
    state.SkipWithError(("no TUN interop here: " + g_no_tun).c_str());
    return;
  }
  for (auto _ : state) {
    tunkit::BulkResult r = tunkit::run_bulk(g_tun, kTunBytes, {}, 300);
    if (!r.ok) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    // Reports the time run_bulk measured itself, which leaves its setup to its own judgement of
    // what counts.
    state.SetIterationTime(r.seconds);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTunBytes * 2);
  state.SetLabel("64 MiB each way at once");
}
BENCHMARK(BM_StackOverTunAgainstKernel)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// send may take only part of the buffer, hence the loop. Closing the write side afterwards is what
// ends recv_all at the other end.
void send_all(int fd, uint64_t bytes) {
  std::vector<uint8_t> buf(1 << 16, 0xA5);
  uint64_t sent = 0;
  while (sent < bytes) {
    ssize_t w = send(fd, buf.data(), std::min<uint64_t>(buf.size(), bytes - sent), MSG_NOSIGNAL);
    if (w <= 0) return;
    sent += (uint64_t)w;
  }
  shutdown(fd, SHUT_WR);
}
// End of stream and an error both end the loop, so the caller compares the count with what it
// expected.
uint64_t recv_all(int fd) {
  std::vector<uint8_t> buf(1 << 16);
  uint64_t got = 0;
  while (true) {
    ssize_t r = recv(fd, buf.data(), buf.size(), 0);
    if (r <= 0) return got;
    got += (uint64_t)r;
  }
}

void BM_KernelLoopbackTcp(benchmark::State& state) {
  for (auto _ : state) {
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof addr;
    // The port was left 0, so the kernel picks a free one and getsockname writes it into addr for
    // the connect below.
    if (bind(ls, (sockaddr*)&addr, sizeof addr) != 0 || listen(ls, 1) != 0 ||
        getsockname(ls, (sockaddr*)&addr, &alen) != 0) {
      close(ls);
      state.SkipWithError("no loopback TCP");
      return;
    }
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto start = std::chrono::steady_clock::now();
    if (connect(c, (sockaddr*)&addr, sizeof addr) != 0) {
      close(c);
      close(ls);
      state.SkipWithError("loopback connect failed");
      return;
    }
    // The kernel completes the handshake from the listen backlog, so one thread can connect first
    // and accept afterwards.
    int s = accept(ls, nullptr, nullptr);
    uint64_t got_c = 0, got_s = 0;
    // Each socket is written and drained at the same time; without readers on both ends the socket
    // buffers would fill and both senders would block.
    std::thread t1([&] { send_all(c, kTunBytes); });
    std::thread t2([&] { send_all(s, kTunBytes); });
    std::thread t3([&] { got_c = recv_all(c); });
    got_s = recv_all(s);
    t1.join();
    t2.join();
    t3.join();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    close(c);
    close(s);
    close(ls);
    if (got_c != kTunBytes || got_s != kTunBytes) state.SkipWithError("short loopback transfer");
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTunBytes * 2);
  state.SetLabel("64 MiB each way at once");
}
BENCHMARK(BM_KernelLoopbackTcp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The namespace must be entered before any thread exists; the loopback baseline then runs in it too.
  if (tunkit::enter_private_netns(&g_no_tun)) {
    g_tun = tunkit::open_tun(&g_no_tun);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_tun >= 0) close(g_tun);
  return 0;
}
