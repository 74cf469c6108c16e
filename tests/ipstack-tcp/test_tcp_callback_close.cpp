// An application callback that closes or aborts its own connection, from every place the stack calls it
// (input, the fast timer's retry of refused data, the slow timer's poll), answering E_OK, E_ABORTED or (for
// data) refusing it:
// the stack never touches the freed block again (the sanitizer build sees any slip), the peer hears the
// close, and nothing is left behind once the connection's time-outs have run.
#include <string>

#include "tcp_script.h"

using namespace ipkit;
using namespace tcpkit;

namespace {

enum class Where { DataInInput, FinInInput, SentInInput, RefusedRetriedByTimer, RefusedRetriedByInput, Poll };
enum class Act { Close, Abort };

struct Case {
  const char* name;
  Where where;
  Act act;
  err_t ret;
};

struct App {
  tcp_pcb* conn = nullptr;
  bool refuse = false;
  bool armed = false;  // the next callback of the chosen kind closes or aborts
  Where where = Where::DataInInput;
  Act act = Act::Close;
  err_t ret = E_OK;
  int fired = 0;
  int errs_after_close = 0;
  bool closed = false;

  err_t finish(tcp_pcb* pcb) {
    armed = false;
    fired++;
    closed = true;
    conn = nullptr;
    tcp_arg(pcb, this);
    if (act == Act::Close) {
      tcp_close(pcb);  // data not reported consumed: a reset where data is unread, else a FIN
    } else {
      tcp_abort(pcb);
    }
    return ret;
  }
};

App* g_app;

err_t on_recv(void* arg, tcp_pcb* pcb, pbuf* p, err_t) {
  App* a = static_cast<App*>(arg);
  if (p == nullptr) {
    if (a->armed && a->where == Where::FinInInput) return a->finish(pcb);
    return E_OK;
  }
  if (a->refuse) return E_INPROGRESS;
  const bool closes =
      a->armed && a->where != Where::FinInInput && a->where != Where::SentInInput && a->where != Where::Poll;
  // Consumed, but never reported: the window stays shut. Data refused while closing stays the stack's.
  if (!(closes && a->ret == E_INPROGRESS)) pbuf_free(p);
  if (closes) return a->finish(pcb);
  return E_OK;
}
err_t on_sent(void* arg, tcp_pcb* pcb, uint16_t) {
  App* a = static_cast<App*>(arg);
  if (a->armed && a->where == Where::SentInInput) return a->finish(pcb);
  return E_OK;
}
err_t on_poll(void* arg, tcp_pcb* pcb) {
  App* a = static_cast<App*>(arg);
  if (a->armed && a->where == Where::Poll) return a->finish(pcb);
  return E_OK;
}
void on_err(void* arg, err_t) {
  App* a = static_cast<App*>(arg);
  if (a->closed) a->errs_after_close++;
  a->conn = nullptr;
}
err_t on_accept(void*, tcp_pcb* pcb, err_t) {
  if (pcb == nullptr) return E_OK;
  g_app->conn = pcb;
  tcp_arg(pcb, g_app);
  tcp_recv(pcb, on_recv);
  tcp_sent(pcb, on_sent);
  tcp_err(pcb, on_err);
  tcp_poll(pcb, on_poll, 1);
  return E_OK;
}

class TcpCallbackCloseTest : public StackTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    cap.add_tunnel_style();
    g_app = &app;
    tcp_pcb* pcb = tcp_new_ip_type(ADDR_V4);
    ASSERT_EQ(tcp_bind_to_netif(pcb, "ho0"), E_OK);
    tcp_pcb* l = tcp_listen_with_backlog(pcb, 255);
    tcp_accept(l, on_accept);
  }
  void TearDown() override {
    g_app = nullptr;
    StackTest::TearDown();
  }

  void send(uint8_t flags, uint32_t rel_seq, size_t len = 0) {
    Bytes data(len);
    for (size_t i = 0; i < len; i++) data[i] = (uint8_t)i;
    input(build_seg4(peer, dialled, 40000, 443, peer_iss + rel_seq, (flags & A) ? acked : 0, flags, 65535, {}, data));
  }
  // Segments the stack sent since the last call; `acked` follows its sequence numbers.
  std::vector<Seg> drain() {
    std::vector<Seg> v;
    while (!cap.out.empty()) {
      Seg s;
      EXPECT_TRUE(parse_seg4(cap.pop().bytes, &s));
      uint32_t end = s.seq + (uint32_t)s.data.size() + ((s.flags & (S | F)) ? 1 : 0);
      if (!seen_any || (int32_t)(end - acked) > 0) acked = end;
      seen_any = true;
      v.push_back(s);
    }
    return v;
  }
  static bool has_close(const std::vector<Seg>& v) {
    for (const Seg& s : v)
      if (s.flags & (R | F)) return true;
    return false;
  }

  App app;
  A4 peer{10, 0, 0, 9}, dialled{203, 0, 113, 7};
  uint32_t peer_iss = 5000, acked = 0;
  bool seen_any = false;
  bool peer_fin = false;
};

TEST_P(TcpCallbackCloseTest, StackLeavesTheClosedBlockAloneAndCleansUp) {
  const Case& c = GetParam();
  app.where = c.where;
  app.act = c.act;
  app.ret = c.ret;
  send(S, 0);
  ASSERT_EQ(drain().size(), 1u);  // SYN|ACK
  send(A, 1);
  ASSERT_NE(app.conn, nullptr);
  uint32_t seq = 1;

  switch (c.where) {
    case Where::DataInInput:
      app.armed = true;
      send(A | P, seq, 300);
      seq += 300;
      break;
    case Where::FinInInput:
      app.armed = true;
      send(A | F, seq);
      seq += 1;
      peer_fin = true;
      break;
    case Where::SentInInput:
      ASSERT_EQ(tcp_write(app.conn, "hello", 5, WRITE_COPY), E_OK);
      ASSERT_EQ(tcp_output(app.conn), E_OK);
      drain();
      app.armed = true;
      send(A, seq);
      break;
    case Where::RefusedRetriedByTimer:
    case Where::RefusedRetriedByInput:
      app.refuse = true;
      send(A | P | F, seq, 300);  // the FIN waits behind the refused data
      seq += 301;
      peer_fin = true;
      drain();
      app.refuse = false;
      app.armed = true;
      if (c.where == Where::RefusedRetriedByTimer) {
        clock.advance_ms(250);
      } else {
        send(A, seq);
      }
      break;
    case Where::Poll:
      app.armed = true;
      clock.advance_ms(500);
      break;
  }
  ASSERT_EQ(app.fired, 1);
  EXPECT_TRUE(has_close(drain())) << "the peer must hear the close";
  // The peer acknowledges what it got and closes its side too (a reset answers this when the block is gone).
  send(peer_fin ? A : (A | F), seq);
  drain();
  if (c.act == Act::Close) {
    EXPECT_EQ(app.errs_after_close, 0) << "no error callback for a block the application closed itself";
  }

  // The peer goes quiet; every time-out runs out.
  clock.advance_s(600);
  drain();
  EXPECT_EQ(tcp_active_pcbs, nullptr);
  EXPECT_EQ(tcp_tw_pcbs, nullptr);
  tcp_test_reset();
  cap.out.clear();
  EXPECT_EQ(ipstack_mem_live_blocks(), 0u) << "a block or buffer was left behind";
}

std::vector<Case> cases() {
  std::vector<Case> v;
  const struct {
    const char* name;
    Where w;
  } places[] = {{"DataInInput", Where::DataInInput},
                {"FinInInput", Where::FinInInput},
                {"SentInInput", Where::SentInInput},
                {"RefusedRetriedByTimer", Where::RefusedRetriedByTimer},
                {"RefusedRetriedByInput", Where::RefusedRetriedByInput},
                {"Poll", Where::Poll}};
  for (const auto& p : places) {
    const bool data = p.w == Where::DataInInput || p.w == Where::RefusedRetriedByTimer ||
                      p.w == Where::RefusedRetriedByInput;
    for (Act act : {Act::Close, Act::Abort}) {
      v.push_back({p.name, p.w, act, E_OK});
      v.push_back({p.name, p.w, act, E_ABORTED});
      if (data) v.push_back({p.name, p.w, act, E_INPROGRESS});
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Everywhere, TcpCallbackCloseTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.name) + (i.param.act == Act::Close ? "Close" : "Abort") +
                                  (i.param.ret == E_OK        ? "ReturnsOk"
                                   : i.param.ret == E_ABORTED ? "ReturnsAborted"
                                                              : "RefusesData");
                         });

}  // namespace
