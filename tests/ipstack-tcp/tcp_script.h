// A scripted remote TCP peer for the stack's TCP: a case is a table of steps (segment in, segments expected
// out, time advanced, application actions, expected callbacks), and the connection invariants are checked
// after every step.
//
// Sequence numbers in a table are relative: segments in carry the peer's sequence numbers counted from the
// peer's SYN (0) and acknowledge the stack's counted from the stack's SYN; segments expected out are the
// other way round. The stack's initial sequence number is learned from its first SYN.
#pragma once

#include <climits>
#include <string>
#include <vector>

#include "stack_fixture.h"
#include "tcp.h"

namespace tcpkit {

using ipkit::A4;
using ipkit::Bytes;

enum : uint8_t { F = 0x01, S = 0x02, R = 0x04, P = 0x08, A = 0x10 };
constexpr int64_t ANY = INT64_MIN;

// A TCP segment the stack emitted (IPv4).
struct Seg {
  A4 src{}, dst{};
  uint16_t sport = 0, dport = 0;
  uint32_t seq = 0, ack = 0;
  uint8_t flags = 0;
  uint16_t wnd = 0;
  uint16_t mss = 0;  // 0: no MSS option
  Bytes data;
};
bool parse_seg4(const Bytes& packet, Seg* out);
// An IPv4 packet with one TCP segment (options as given, checksums correct).
Bytes build_seg4(const A4& src, const A4& dst, uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack,
                 uint8_t flags, uint16_t wnd, const Bytes& options, const Bytes& payload);
std::string describe(const Seg& s);

enum class K { In, Out, Quiet, Time, Write, Recved, Close, Abort, ShutTx, Refuse, Manual, State, Events, Connect,
               Keepalive, NoDelay, Gone, Field };

struct Step {
  explicit Step(K kind) : k(kind) {}
  K k;
  uint8_t flags = 0;
  int64_t seq = ANY, ack = ANY;
  uint32_t len = 0;
  int64_t wnd = ANY;
  uint16_t mss = 0;
  int64_t n = 0;
  std::string text;
  bool bad_sum = false;  // a segment in arrives with its TCP checksum wrong
};

// Step builders.
Step in(uint8_t flags, int64_t seq, int64_t ack, uint32_t len = 0, int64_t wnd = 65535, uint16_t mss = 0);
// As in(), damaged on the way: its TCP checksum does not match (the IP header's still does).
Step in_damaged(uint8_t flags, int64_t seq, int64_t ack, uint32_t len = 0, uint16_t mss = 0);
Step out(uint8_t flags, int64_t seq, int64_t ack, uint32_t len = 0, int64_t wnd = ANY, uint16_t mss = 0);
Step quiet();                   // nothing emitted
Step wait_ms(int64_t ms);       // advance the virtual clock
Step write(uint32_t n);         // application writes n bytes (copied), expects E_OK
Step write_fails(uint32_t n);   // expects E_NOMEM
Step write_ref(uint32_t n);     // writes n bytes by reference (the data stays in the application's memory)
Step recved(uint32_t n);        // application reports n bytes consumed
Step app_close();
Step app_abort();
Step shut_tx();
Step refuse(bool on);           // recv callback refuses data while on
Step manual_window();           // the application reports consumed bytes itself from now on
Step state(tcp_state s);
Step events(const std::string& list);  // comma-separated callbacks since the last check, then cleared
Step connect_to(uint16_t port);  // active open from 10.0.0.2 to the peer
Step keepalive(uint32_t idle_ms);
Step nodelay();
Step gone();                    // no connection block is left on any list
// A control block field (cwnd, ssthresh, rto, mss, dup_acks, snd_wnd, rcv_wnd, persist_step), the data held
// out of order (ooseq, in bytes) or a count (active, time_wait) has this value.
Step field(const std::string& name, int64_t value);

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts);
// SYN (MSS 1460, window 65535) -> SYN|ACK -> ACK -> accepted.
std::vector<Step> passive_open(uint16_t peer_mss = 1460, int64_t peer_wnd = 65535);

class TcpScriptTest : public ipkit::StackTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void run(const std::vector<Step>& steps);
  void check_invariants();

  // Application side.
  static err_t on_accept(void* arg, tcp_pcb* pcb, err_t err);
  static err_t on_recv(void* arg, tcp_pcb* pcb, pbuf* p, err_t err);
  static err_t on_sent(void* arg, tcp_pcb* pcb, uint16_t len);
  static err_t on_connected(void* arg, tcp_pcb* pcb, err_t err);
  static void on_err(void* arg, err_t err);
  void attach(tcp_pcb* pcb);

  A4 peer_addr{10, 0, 0, 9};
  A4 dialled{203, 0, 113, 7};
  uint16_t peer_port = 40000, dialled_port = 443;
  uint32_t peer_iss = 1000;
  int64_t stack_iss = ANY;
  tcp_pcb* listener = nullptr;
  tcp_pcb* conn = nullptr;
  bool refusing = false;
  bool manual = false;
  std::vector<std::string> ev;
  Bytes received;
  uint32_t written = 0;
  Bytes app_data;  // what reference writes point into (kept until the test ends)
};

uint8_t peer_byte(uint32_t offset);
uint8_t stack_byte(uint32_t offset);

}  // namespace tcpkit
