#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>

#include "flow/PacketPassFairQueue.h"
#include "flow_test_util.h"
#include "tunnel_test_util.h"

namespace {

// One producer per flow: keeps a packet waiting at all times, tagging each with its flow and sequence.
struct Producer {
  PacketPassFairQueueFlow flow;
  char tag;
  int size;
  int seq = 0;
  int limit = -1; // packets to send; -1: unlimited
  std::string current;
  bool busyHandlerRan = false;

  void next()
  {
    if (limit >= 0 && seq >= limit) {
      return;
    }
    current = std::string(static_cast<size_t>(size), tag);
    if (size >= 2) {
      current[1] = static_cast<char>(seq & 0x7F);
    }
    seq++;
    PacketPassInterface_Sender_Send(PacketPassFairQueueFlow_GetInput(&flow), reinterpret_cast<uint8_t *>(current.data()),
                                    static_cast<int>(current.size()));
  }
  static void done(void *user) { static_cast<Producer *>(user)->next(); }
};

class FairQueueTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_live = DebugObjectGlobal_Count();
    BPendingGroup_Init(&m_pg);
    m_sink.autoComplete = false;
    m_sink.init(2000, &m_pg);
    ASSERT_TRUE(PacketPassFairQueue_Init(&m_queue, &m_sink.iface, &m_pg, 0, 1));
  }
  void TearDown() override
  {
    PacketPassFairQueue_PrepareFree(&m_queue);
    for (auto &p : m_producers) {
      PacketPassFairQueueFlow_Free(&p->flow);
    }
    PacketPassFairQueue_Free(&m_queue);
    m_sink.free();
    runJobs(&m_pg);
    BPendingGroup_Free(&m_pg);
    EXPECT_EQ(DebugObjectGlobal_Count(), m_live);
  }
  Producer *addFlow(char tag, int size)
  {
    m_producers.push_back(std::make_unique<Producer>());
    Producer *p = m_producers.back().get();
    p->tag = tag;
    p->size = size;
    PacketPassFairQueueFlow_Init(&p->flow, &m_queue);
    PacketPassInterface_Sender_Init(PacketPassFairQueueFlow_GetInput(&p->flow), Producer::done, p);
    return p;
  }
  // Completes packets at the output one by one; returns the tags in output order.
  std::string drain(int packets)
  {
    std::string tags;
    for (int i = 0; i < packets; i++) {
      runJobs(&m_pg);
      if (!m_sink.holding) {
        break;
      }
      tags += m_sink.heldLen > 0 ? static_cast<char>(m_sink.heldData[0]) : '0';
      m_sink.complete();
    }
    runJobs(&m_pg);
    return tags;
  }

  BPendingGroup m_pg;
  TestPassSink m_sink;
  PacketPassFairQueue m_queue;
  std::vector<std::unique_ptr<Producer>> m_producers;
  int m_live = 0;
};

} // namespace

TEST_F(FairQueueTest, EqualPacketsTakeTurns)
{
  Producer *a = addFlow('a', 100);
  Producer *b = addFlow('b', 100);
  a->next();
  b->next();
  std::string tags = drain(20);
  ASSERT_EQ(tags.size(), 20u);
  // After the first packet (which goes out at once) the flows take turns; a tie goes to the lower
  // address, so no prefix ever favours one flow by more than one packet.
  int balance = 0;
  for (char t : tags) {
    balance += t == 'a' ? 1 : -1;
    EXPECT_LE(std::abs(balance), 1) << tags;
  }
}

TEST_F(FairQueueTest, SmallPacketFlowGetsAboutTenPerLargePacket)
{
  Producer *big = addFlow('B', 1000);
  Producer *small = addFlow('s', 100);
  big->next();
  small->next();
  std::string tags = drain(1100);
  size_t bigs = std::count(tags.begin(), tags.end(), 'B');
  size_t smalls = std::count(tags.begin(), tags.end(), 's');
  ASSERT_GT(bigs, 0u);
  double ratio = static_cast<double>(smalls) / static_cast<double>(bigs);
  // Charged length + 1 per packet: 1001 against 101, a ratio near 9.9.
  EXPECT_NEAR(ratio, 1001.0 / 101.0, 0.5) << smalls << " small, " << bigs << " large";
}

TEST_F(FairQueueTest, EqualTimesGoByRecordAddressAndEachFlowKeepsItsOrder)
{
  // Flows created in one array: the lower index has the lower address.
  Producer *f[3];
  for (int i = 0; i < 3; i++) {
    f[i] = addFlow(static_cast<char>('x' + i), 10);
    f[i]->limit = 50;
  }
  std::vector<Producer *> byAddress(f, f + 3);
  std::sort(byAddress.begin(), byAddress.end(), [](Producer *a, Producer *b) { return &a->flow < &b->flow; });
  // The highest address sends first and is scheduled at once; the two others then wait with equal time
  // and must go by address, whatever order they arrived in.
  byAddress[2]->next();
  runJobs(&m_pg);
  byAddress[1]->next();
  runJobs(&m_pg);
  byAddress[0]->next();
  runJobs(&m_pg);
  std::string tags = drain(150);
  ASSERT_EQ(tags.size(), 150u);
  EXPECT_EQ(tags[0], byAddress[2]->tag);
  EXPECT_EQ(tags[1], byAddress[0]->tag);
  EXPECT_EQ(tags[2], byAddress[1]->tag);
  // Sequence numbers per flow arrive in order.
  std::map<char, int> expectSeq;
  for (const std::string &pkt : m_sink.packets) {
    EXPECT_EQ(static_cast<int>(pkt[1]), expectSeq[pkt[0]]++ & 0x7F);
  }
}

TEST_F(FairQueueTest, IdleFlowStartsAtCurrentVirtualTime)
{
  Producer *busy = addFlow('b', 100);
  Producer *late = addFlow('l', 100);
  busy->next();
  drain(30); // busy's time is now far ahead of 0
  late->next();
  std::string tags = drain(10);
  // No credit for the idle period: the late flow does not send a burst (a tie on time may give it two
  // in a row, never three).
  EXPECT_EQ(tags.find("lll"), std::string::npos) << tags;
  EXPECT_EQ(std::count(tags.begin(), tags.end(), 'l'), 5) << tags;
}

TEST_F(FairQueueTest, BusyHandlerRunsOnceAfterTheSendingFlowsDone)
{
  Producer *a = addFlow('a', 10);
  a->limit = 2;
  a->next();
  runJobs(&m_pg);
  ASSERT_TRUE(PacketPassFairQueueFlow_IsBusy(&a->flow));
  static int busyCalls = 0;
  busyCalls = 0;
  PacketPassFairQueueFlow_SetBusyHandler(&a->flow, [](void *) { busyCalls++; }, nullptr);
  m_sink.complete();
  EXPECT_EQ(busyCalls, 0);
  runJobs(&m_pg);
  EXPECT_EQ(busyCalls, 1);
  ASSERT_TRUE(m_sink.holding); // second packet in the output
  m_sink.complete();
  runJobs(&m_pg);
  EXPECT_EQ(busyCalls, 1);
}

TEST_F(FairQueueTest, PrepareFreeAllowsFreeingTheSendingFlow)
{
  Producer *a = addFlow('a', 10);
  Producer *b = addFlow('b', 10);
  a->next();
  b->next();
  runJobs(&m_pg);
  ASSERT_TRUE(m_sink.holding);
  PacketPassFairQueue_PrepareFree(&m_queue);
  size_t sent = m_sink.packets.size();
  for (auto &p : m_producers) {
    PacketPassFairQueueFlow_Free(&p->flow);
  }
  m_producers.clear();
  runJobs(&m_pg);
  EXPECT_EQ(m_sink.packets.size(), sent);
  m_sink.holding = false; // the output is abandoned with the queue
}

TEST_F(FairQueueTest, RandomArrivalsKeepPerFlowOrder)
{
  std::mt19937 rng(99);
  std::vector<Producer *> flows;
  for (int i = 0; i < 6; i++) {
    Producer *p = addFlow(static_cast<char>('A' + i), 1 + static_cast<int>(rng() % 300));
    p->limit = 40;
    flows.push_back(p);
  }
  for (int step = 0; step < 400; step++) {
    Producer *p = flows[rng() % flows.size()];
    PacketPassInterface *in = PacketPassFairQueueFlow_GetInput(&p->flow);
    if (in->state == PPI_STATE_NONE && p->seq == 0) {
      p->next();
    }
    runJobs(&m_pg);
    if (m_sink.holding && rng() % 2) {
      m_sink.complete();
    }
  }
  drain(1000);
  std::map<char, int> expectSeq;
  for (const std::string &pkt : m_sink.packets) {
    if (pkt.size() >= 2) {
      EXPECT_EQ(static_cast<int>(pkt[1]), expectSeq[pkt[0]]++ & 0x7F);
    }
  }
  for (Producer *p : flows) {
    EXPECT_EQ(p->seq, p->seq == 0 ? 0 : 40);
  }
}
