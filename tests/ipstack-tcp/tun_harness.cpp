/*
 * Runs a two-way bulk TCP transfer between the kernel's TCP and a user-space IP stack joined by a
 * TUN device, and checks with SHA-256 that both directions arrive intact. The expected order is
 * enter_private_netns, then open_tun, then run_bulk with the descriptor it returned. In run_bulk
 * the calling thread drives the stack: it reads packets from the device, runs the timers and
 * refills the send buffer, while kernel_side uses an ordinary socket on a second thread with a
 * receiver thread of its own. Packets in either direction pass through an impairer that can drop
 * or reorder them. The threads share one Bulk and meet through its atomics, a mutex for the error
 * text and the final join.
 */
#include "tun_harness.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ipstack.h"
#include "ipstack_testing.h"
#include "tcp.h"

namespace tunkit {

namespace {

using Clock = std::chrono::steady_clock;

// Opens without O_CREAT and writes with a single call; a short write counts as failure. The
// uid_map and gid_map files accept only one write, so the text must not be split.
bool write_file(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
  close(fd);
  return ok;
}

// The data of one direction: a pseudo-random cycle of prime length, so that a misplaced block changes
// the hash.
class Pattern {
 public:
  explicit Pattern(uint64_t seed) : buf_(kLen) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (size_t i = 0; i < kLen; i++) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      buf_[i] = (uint8_t)(x >> 24);
    }
  }
  // Output depends only on the offset, so a sender can regenerate any block. It wraps at the end
  // of the cycle: offset 1048570 with n = 10 copies 3 bytes from the tail, then 7 from the start.
  void fill(uint64_t offset, uint8_t* out, size_t n) const {
    size_t at = (size_t)(offset % kLen);
    while (n > 0) {
      size_t k = std::min(n, kLen - at);
      memcpy(out, &buf_[at], k);
      out += k;
      n -= k;
      at = 0;
    }
  }

 private:
  static constexpr size_t kLen = 1048573;
  std::vector<uint8_t> buf_;
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void update(const void* d, size_t n) { EVP_DigestUpdate(ctx_, d, n); }
  // Ends the digest, so call it once, after the last update. The result is 32 raw bytes held in a
  // string, not hex.
  std::string final() {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    return std::string((const char*)md, len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Loss and reorder state for one direction. At most one packet is held at a time, and held is
// meaningful only while holding is true.
struct Impairer {
  Impairment imp;
  uint32_t state;
  std::vector<uint8_t> held;
  bool holding = false;
  Clock::time_point held_at;
  // Xorshift step; the low 24 bits divided by 2^24 give a value from 0 up to but not including 1,
  // so a probability of 1.0 always hits. The same seed gives the same sequence of draws.
  double next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return (state & 0xFFFFFF) / double(0x1000000);
  }
};

// State of one run. The plain stack-side fields belong to the thread in run_bulk; sent_by_kernel
// belongs to the kernel_side thread and recv_by_kernel to its receiver. Results from those threads
// may be read only after they are joined, except for the atomics.
struct Bulk {
  int fd = -1;
  uint64_t bytes = 0;
  Pattern to_kernel{1}, to_stack{2};
  Sha256 sent_by_stack, recv_by_stack, sent_by_kernel, recv_by_kernel;
  std::string h_sent_by_stack, h_recv_by_stack, h_sent_by_kernel, h_recv_by_kernel;
  netif nif{};
  tcp_pcb* conn = nullptr;
  uint64_t written = 0, received = 0;
  bool fin_seen = false, closed = false;
  std::string error;
  std::vector<uint8_t> chunk = std::vector<uint8_t>(65536);
  Impairer in, out;
  uint64_t packets_in = 0, packets_out = 0;
  // Kernel side.
  std::atomic<bool> kernel_sent{false}, kernel_received{false};
  std::atomic<uint64_t> kernel_got{0};
  std::mutex kernel_error_mutex;
  std::string kernel_error;
};

Bulk* g_bulk;

void tun_write(Bulk* b, const uint8_t* data, size_t n) {
  // A refused write is simply not counted; to TCP it looks like a lost packet and is
  // retransmitted.
  if (write(b->fd, data, n) > 0) b->packets_out++;
}

void deliver_to_stack(Bulk* b, const uint8_t* data, size_t n) {
  pbuf* p = pbuf_alloc(PBUF_RAW, (uint16_t)n, PBUF_POOL);
  // With no buffer available the packet is dropped, which TCP treats as loss.
  if (p == nullptr) return;
  pbuf_take(p, data, (uint16_t)n);
  b->packets_in++;
  ip_input(p, &b->nif);
}

// Passes one packet through an impairer: dropped, held back, or sent (then anything held follows).
template <typename Send>
void impaired(Impairer& im, const uint8_t* data, size_t n, Send send) {
  // A dropped packet does not release a held one. With packets A, B, C, where A is held and B is
  // dropped, the order sent is C, A.
  if (im.imp.loss > 0 && im.next() < im.imp.loss) return;
  if (!im.holding && im.imp.reorder > 0 && im.next() < im.imp.reorder) {
    im.held.assign(data, data + n);
    im.holding = true;
    im.held_at = Clock::now();
    return;
  }
  send(data, n);
  if (im.holding) {
    im.holding = false;
    std::vector<uint8_t> h;
    h.swap(im.held);
    send(h.data(), h.size());
  }
}

// Releases a held packet after 2 ms. Without this the last packet of a burst could wait forever,
// as impaired() lets it go only when another packet follows.
template <typename Send>
void flush_old(Impairer& im, Send send) {
  if (im.holding && Clock::now() - im.held_at > std::chrono::milliseconds(2)) {
    im.holding = false;
    std::vector<uint8_t> h;
    h.swap(im.held);
    send(h.data(), h.size());
  }
}

err_t nif_output(netif* n, pbuf* p, const ipaddr*) {
  Bulk* b = static_cast<Bulk*>(n->state);
  uint8_t buf[2048];
  // An oversized packet is dropped but reported as sent, so the stack sees loss rather than an
  // output error.
  if (p->tot_len > sizeof buf) return E_OK;
  // The pbuf may be a chain, while a TUN device takes one whole packet per write, so it is
  // flattened first.
  pbuf_copy_partial(p, buf, p->tot_len, 0);
  impaired(b->out, buf, p->tot_len, [b](const uint8_t* d, size_t len) { tun_write(b, d, len); });
  return E_OK;
}

err_t nif_init(netif* n) {
  n->name[0] = 'h';
  n->name[1] = 'o';
  n->output = nif_output;
  return E_OK;
}

// Fills the send buffer from the pattern until the stack takes no more. It is called on accept,
// after acknowledgements and on each pass of the main loop, and does nothing without a connection.
void pump(Bulk* b) {
  if (b->conn == nullptr) return;
  while (b->written < b->bytes) {
    uint16_t space = tcp_sndbuf(b->conn);
    uint64_t left = b->bytes - b->written;
    // Waits for room for 1460 bytes unless the rest already fits, to avoid many tiny writes. With
    // 1000 bytes of space, 5000 left means wait, but 600 left is written at once.
    if (space < 1460 && left > space) break;
    uint16_t n = (uint16_t)std::min<uint64_t>(space, left);
    if (n == 0) break;
    b->to_kernel.fill(b->written, b->chunk.data(), n);
    if (tcp_write(b->conn, b->chunk.data(), n, WRITE_COPY) != E_OK) break;
    // Hash and offset advance only after the stack accepted the data; a refused block is generated
    // again from the same offset later.
    b->sent_by_stack.update(b->chunk.data(), n);
    b->written += n;
  }
  tcp_output(b->conn);
}

err_t on_recv(void* arg, tcp_pcb* pcb, pbuf* p, err_t) {
  Bulk* b = static_cast<Bulk*>(arg);
  // A null pbuf means the peer has finished sending; run_bulk needs this flag before it closes.
  if (p == nullptr) {
    b->fin_seen = true;
    return E_OK;
  }
  for (pbuf* q = p; q != nullptr; q = q->next) b->recv_by_stack.update(q->payload, q->len);
  b->received += p->tot_len;
  // Reopens the receive window by the amount consumed; without it the kernel's sender would stall.
  // tot_len must be read before the pbuf is freed.
  tcp_recved(pcb, p->tot_len);
  pbuf_free(p);
  return E_OK;
}

err_t on_sent(void* arg, tcp_pcb*, uint16_t) {
  pump(static_cast<Bulk*>(arg));
  return E_OK;
}

void on_err(void* arg, err_t err) {
  Bulk* b = static_cast<Bulk*>(arg);
  // The pcb must not be used after this callback, so the pointer is cleared and pump() stops. An
  // error after our own close is not a failure.
  b->conn = nullptr;
  if (!b->closed) b->error = "stack connection ended with error " + std::to_string((int)err);
}

err_t on_accept(void* arg, tcp_pcb* pcb, err_t) {
  Bulk* b = static_cast<Bulk*>(arg);
  // Only one connection is served at a time; another arriving while conn is set is refused.
  if (pcb == nullptr || b->conn != nullptr) return E_BADVAL;
  b->conn = pcb;
  tcp_arg(pcb, b);
  tcp_recv(pcb, on_recv);
  tcp_sent(pcb, on_sent);
  tcp_err(pcb, on_err);
  pump(b);
  return E_OK;
}

void kernel_fail(Bulk* b, const std::string& what) {
  std::lock_guard<std::mutex> lock(b->kernel_error_mutex);
  // Sender and receiver threads can both fail, so the mutex guards the text and the first error is
  // kept. Call it right after the failing call, while errno is still valid.
  if (b->kernel_error.empty()) b->kernel_error = what + ": " + strerror(errno);
}

void kernel_side(Bulk* b, int sock, double timeout_s) {
  // Whole seconds only: 2.9 becomes 2 s. On Linux the send timeout also limits connect().
  timeval tv{(time_t)timeout_s, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(443);
  inet_pton(AF_INET, "203.0.113.7", &to.sin_addr);
  if (connect(sock, (sockaddr*)&to, sizeof to) != 0) {
    kernel_fail(b, "connect");
    b->kernel_sent = b->kernel_received = true;
    return;
  }
  // Receiving needs its own thread because both directions run at once; if this side only sent,
  // its receive buffer would fill and block the stack's data.
  std::thread receiver([b, sock] {
    std::vector<uint8_t> buf(1 << 16);
    while (true) {
      ssize_t r = recv(sock, buf.data(), buf.size(), 0);
      if (r == 0) break;
      if (r < 0) {
        if (errno == EINTR) continue;
        kernel_fail(b, "recv");
        break;
      }
      b->recv_by_kernel.update(buf.data(), (size_t)r);
      b->kernel_got += (uint64_t)r;
    }
    b->h_recv_by_kernel = b->recv_by_kernel.final();
    // Set after the hash is stored. On a good run this happens only once the stack has closed its
    // side, since recv() returns 0 at that point.
    b->kernel_received = true;
  });
  std::vector<uint8_t> buf(1 << 16);
  uint64_t sent = 0;
  while (sent < b->bytes) {
    size_t n = (size_t)std::min<uint64_t>(buf.size(), b->bytes - sent);
    b->to_stack.fill(sent, buf.data(), n);
    size_t off = 0;
    while (off < n) {
      ssize_t w = send(sock, buf.data() + off, n - off, MSG_NOSIGNAL);
      if (w < 0) {
        if (errno == EINTR) continue;
        kernel_fail(b, "send");
        // Ends the outer loop as well, since sent += n then lies beyond the total.
        sent = b->bytes;
        break;
      }
      // send() may take only part of the block, so just the accepted bytes are hashed.
      b->sent_by_kernel.update(buf.data() + off, (size_t)w);
      off += (size_t)w;
    }
    sent += n;
  }
  b->h_sent_by_kernel = b->sent_by_kernel.final();
  // Sends the FIN that on_recv sees as a null pbuf, while receiving goes on.
  shutdown(sock, SHUT_WR);
  b->kernel_sent = true;
  receiver.join();
}

}  // namespace

bool sh(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Tries a plain network namespace first and falls back to one inside a new user namespace, which
// needs no privilege where the system allows it. Call it before starting threads: unshare() with
// CLONE_NEWUSER fails in a multithreaded process, and later threads inherit the namespace.
bool enter_private_netns(std::string* why) {
  if (unshare(CLONE_NEWNET) == 0) return true;
  int first = errno;
  // Read before the second unshare, because afterwards the unmapped ids would read as the overflow
  // id.
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    *why = std::string("cannot create a network namespace: ") + strerror(first) + "; with a user namespace: " +
           strerror(errno);
    return false;
  }
  // An unprivileged process may write gid_map only after setgroups is denied.
  write_file("/proc/self/setgroups", "deny");
  if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    *why = "cannot map the user into the new user namespace";
    return false;
  }
  return true;
}

// Returns a non-blocking descriptor that the caller owns, or -1 with the reason in why. The
// addresses and routes are set with ip(8), so it needs network administration rights in the
// current namespace.
int open_tun(std::string* why) {
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("cannot open /dev/net/tun: ") + strerror(errno);
    return -1;
  }
  ifreq ifr{};
  // IFF_NO_PI leaves out the 4-byte prefix, so each read starts directly with the IP header.
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  strncpy(ifr.ifr_name, "qvt0", IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
    *why = std::string("cannot create a TUN device: ") + strerror(errno);
    close(fd);
    return -1;
  }
  sh("sysctl -w net.ipv6.conf.qvt0.disable_ipv6=1");
  if (!sh("ip link set lo up") || !sh("ip addr add 10.0.0.1/24 dev qvt0") || !sh("ip link set qvt0 up") ||
      !sh("ip route add 203.0.113.0/24 dev qvt0")) {
    *why = "cannot configure the TUN device with ip(8)";
    close(fd);
    return -1;
  }
  // run_bulk reads until nothing is left; a blocking descriptor would hang it there.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

BulkResult run_bulk(int tun_fd, uint64_t bytes, const Impairment& imp, double timeout_s) {
  BulkResult res;
  auto b = std::make_unique<Bulk>();
  b->fd = tun_fd;
  b->bytes = bytes;
  b->in.imp = b->out.imp = imp;
  // Each direction has its own start state: seed 1 gives 2654435762 here and 40510 for out.
  b->in.state = imp.seed * 2654435761u + 1;
  b->out.state = imp.seed * 40503u + 7;
  g_bulk = b.get();

  ipstack_test_reset();
  ipstack_init();
  ipaddr a = ipaddr_v4(10, 0, 0, 2), m = ipaddr_v4(255, 255, 255, 0), g = ipaddr_v4(0, 0, 0, 0);
  netif_add(&b->nif, &a, &m, &g, b.get(), nif_init, ip_input);
  netif_set_up(&b->nif);
  netif_set_link_up(&b->nif);
  netif_set_pretend_tcp(&b->nif, 1);
  netif_set_default(&b->nif);
  tcp_pcb* l = tcp_new_ip_type(ADDR_V4);
  // The name must match the letters set in nif_init.
  tcp_bind_to_netif(l, "ho0");
  l = tcp_listen(l);
  tcp_arg(l, b.get());
  tcp_accept(l, on_accept);

  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto start = Clock::now();
  std::thread kernel(kernel_side, b.get(), sock, timeout_s);
  auto next_tick = start + std::chrono::milliseconds(250);
  std::vector<uint8_t> pkt(65536);
  auto to_stack = [&](const uint8_t* d, size_t n) { deliver_to_stack(b.get(), d, n); };
  auto to_kernel = [&](const uint8_t* d, size_t n) { tun_write(b.get(), d, n); };
  bool timed_out = false;
  while (true) {
    bool stack_done = b->received == bytes && b->fin_seen && b->written == bytes;
    // Closes only when both directions are complete and nothing is left unsent or unacknowledged.
    if (stack_done && !b->closed && b->conn != nullptr && b->conn->unsent == nullptr && b->conn->unacked == nullptr) {
      // Set before tcp_close so that on_err does not record a late error as a failure.
      b->closed = true;
      tcp_close(b->conn);
      b->conn = nullptr;
    }
    if (b->closed && b->kernel_sent && b->kernel_received) break;
    if (!b->error.empty()) break;
    auto now = Clock::now();
    if (now - start > std::chrono::duration<double>(timeout_s)) {
      timed_out = true;
      break;
    }
    int wait_ms = (int)std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now).count();
    // A held packet shortens the wait to 1 ms so that flush_old can release it near its 2 ms
    // limit.
    if (b->in.holding || b->out.holding) wait_ms = std::min(wait_ms, 1);
    pollfd pfd{tun_fd, POLLIN, 0};
    // A late tick makes wait_ms negative, which poll() would take as wait forever, hence the clamp
    // to 0.
    int pr = poll(&pfd, 1, std::max(wait_ms, 0));
    if (pr > 0 && (pfd.revents & POLLIN)) {
      // The cap lets timers, flushing and the timeout run even under a steady flow of packets.
      for (int i = 0; i < 256; i++) {
        ssize_t r = read(tun_fd, pkt.data(), pkt.size());
        if (r <= 0) break;
        impaired(b->in, pkt.data(), (size_t)r, to_stack);
      }
    }
    flush_old(b->in, to_stack);
    flush_old(b->out, to_kernel);
    if (Clock::now() >= next_tick) {
      tcp_tmr();
      // Advances from the planned time, not from now, so late ticks are made up on the following
      // passes.
      next_tick += std::chrono::milliseconds(250);
    }
    pump(b.get());
  }
  res.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Wakes the kernel threads from blocking socket calls so that the join does not wait for their
  // timeouts.
  if (timed_out || !b->error.empty()) shutdown(sock, SHUT_RDWR);
  kernel.join();
  close(sock);
  b->h_sent_by_stack = b->sent_by_stack.final();
  b->h_recv_by_stack = b->recv_by_stack.final();
  res.kernel_to_stack = b->received;
  res.stack_to_kernel = b->kernel_got;
  res.packets_in = b->packets_in;
  res.packets_out = b->packets_out;
  res.hashes_match = b->h_sent_by_stack == b->h_recv_by_kernel && b->h_sent_by_kernel == b->h_recv_by_stack;
  if (timed_out) {
    res.error = "timed out after " + std::to_string(res.seconds) + " s: stack received " + std::to_string(b->received) +
                ", kernel received " + std::to_string((uint64_t)b->kernel_got) + " of " + std::to_string(bytes);
  } else if (!b->error.empty()) {
    res.error = b->error;
  } else if (!b->kernel_error.empty()) {
    res.error = "kernel side: " + b->kernel_error;
  }
  // Matching hashes alone are not enough: two equally truncated streams would also match, so both
  // byte counts must equal the requested total.
  res.ok = res.error.empty() && res.hashes_match && res.kernel_to_stack == bytes && res.stack_to_kernel == bytes;
  // The netif lives inside Bulk, so it must leave the stack before b is destroyed on return.
  netif_remove(&b->nif);
  ipstack_test_reset();
  g_bulk = nullptr;
  return res;
}

}  // namespace tunkit
