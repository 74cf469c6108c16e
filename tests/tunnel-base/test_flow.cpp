/*
 * Exercises the packet-passing layer by wiring real flow objects between scripted test sources,
 * senders and sinks. All of them share one job group: a send, delivery or completion sets jobs,
 * and the effects appear once runJobs has drained the group, so the tests alternate between one
 * action and one drain. Objects are freed before the group or reactor they were initialised with.
 * A count of live tunnel objects, taken at the start and compared at the end, catches a missing
 * free.
 */
#include <gtest/gtest.h>

#include <random>

#include "flow/PacketBuffer.h"
#include "flow/PacketPassConnector.h"
#include "flow/PacketStreamSender.h"
#include "flow_test_util.h"
#include "flowextra/PacketPassInactivityMonitor.h"
#include "tunnel_test_util.h"

namespace {

class FlowTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Taken before the group is initialised and compared after it is freed, so whatever the group
    // adds to the count must be gone too.
    m_live = DebugObjectGlobal_Count();
    BPendingGroup_Init(&m_pg);
  }
  void TearDown() override
  {
    // Drains jobs the test left set, so that their handlers run while the group still exists.
    runJobs(&m_pg);
    BPendingGroup_Free(&m_pg);
    EXPECT_EQ(DebugObjectGlobal_Count(), m_live) << "tunnel objects left alive";
  }
  BPendingGroup m_pg;
  int m_live = 0;
};

} // namespace

TEST_F(FlowTest, PassInterfaceCompletesThroughJobsNeverInline)
{
  TestPassSink sink;
  sink.init(100, &m_pg);
  TestPassSender sender;
  sender.attach(&sink.iface);
  // An empty packet, a short one and one of exactly the sink's 100-byte limit.
  sender.queue = {"", "abc", std::string(100, 'z')};
  sender.sendQueued();
  // Nothing reaches the provider inside the call.
  EXPECT_TRUE(sink.packets.empty());
  // The provider completes inside its handler, yet the user's done runs later from its job; the user then
  // sends the next packet from inside its done handler.
  runJobs(&m_pg);
  EXPECT_EQ(sink.packets, (std::vector<std::string>{"", "abc", std::string(100, 'z')}));
  EXPECT_EQ(sender.done, 3);
  sink.free();
}

TEST_F(FlowTest, PassInterfaceCancelCases)
{
  TestPassSink sink;
  sink.autoComplete = false;
  sink.init(10, &m_pg, true);
  TestPassSender sender;
  sender.attach(&sink.iface);

  // Cancel while the packet is still pending: the provider never sees it, the user's done runs.
  sender.send("one");
  PacketPassInterface_Sender_RequestCancel(&sink.iface);
  runJobs(&m_pg);
  EXPECT_TRUE(sink.packets.empty());
  EXPECT_EQ(sender.done, 1);

  // Two requests while busy: the provider hears one.
  sender.send("two");
  runJobs(&m_pg);
  ASSERT_TRUE(sink.holding);
  PacketPassInterface_Sender_RequestCancel(&sink.iface);
  PacketPassInterface_Sender_RequestCancel(&sink.iface);
  runJobs(&m_pg);
  EXPECT_EQ(sink.cancelRequests, 1);
  sink.complete();
  runJobs(&m_pg);
  EXPECT_EQ(sender.done, 2);

  // A request followed by the provider's done before the request job ran: never delivered.
  sender.send("three");
  runJobs(&m_pg);
  PacketPassInterface_Sender_RequestCancel(&sink.iface);
  // Completing here, before runJobs, overtakes the cancel job set on the line above. The counter
  // therefore stays at 1, from the earlier packet.
  sink.complete();
  runJobs(&m_pg);
  EXPECT_EQ(sink.cancelRequests, 1);
  EXPECT_EQ(sender.done, 3);
  sink.free();
}

TEST_F(FlowTest, FreeingWithDoneJobSetSilencesTheUser)
{
  TestPassSink sink;
  sink.init(10, &m_pg);
  TestPassSender sender;
  sender.attach(&sink.iface);
  sender.send("x");
  // Runs a single job rather than draining the group; a full drain would also run the done job and
  // lose the state under test.
  BPendingGroup_ExecuteJob(&m_pg); // operation: provider completes, done job set
  sink.free();
  runJobs(&m_pg);
  EXPECT_EQ(sender.done, 0);
}

TEST_F(FlowTest, PacketBufferOnePacketRingOf752Blocks)
{
  EXPECT_EQ(ChunkBuffer2_CalcBufferSize(1500, 1), 752);
  // The block count for this many 1500-byte packets does not fit an int, and -1 reports that.
  EXPECT_EQ(ChunkBuffer2_CalcBufferSize(1500, 0x7FFFFFFF), -1);
  TestRecvSource src;
  src.init(1500, &m_pg);
  TestPassSink sink;
  sink.autoComplete = false;
  sink.init(1500, &m_pg);
  PacketBuffer buf;
  ASSERT_TRUE(PacketBuffer_Init(&buf, &src.iface, &sink.iface, 1, &m_pg));
  EXPECT_EQ(buf.buf.size, 752);
  runJobs(&m_pg);
  ASSERT_TRUE(src.waiting());
  src.deliver(std::string(1500, '1'));
  runJobs(&m_pg);
  // The first goes to the sink at once and a second is received behind it.
  EXPECT_EQ(sink.packets.size(), 1u);
  ASSERT_TRUE(src.waiting());
  src.deliver(std::string(1500, '2'));
  runJobs(&m_pg);
  EXPECT_FALSE(src.waiting()) << "no third receive while two are held";
  sink.complete();
  runJobs(&m_pg);
  // Room came back at the front of the ring; the second packet went out.
  ASSERT_TRUE(src.waiting());
  // Index 1, not 0: the payload begins one block into the ring, so the source is never handed
  // block 0 at the front.
  EXPECT_EQ(src.request, reinterpret_cast<uint8_t *>(&buf.buf.buffer[1]));
  ASSERT_EQ(sink.packets.size(), 2u);
  EXPECT_EQ(sink.packets[1], std::string(1500, '2'));
  PacketBuffer_Free(&buf);
  sink.free();
  src.free();
}

TEST_F(FlowTest, PacketBufferKeepsOrderUnderRandomTraffic)
{
  // The fixed seed repeats the same traffic in each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int numPackets : {1, 3, 8}) {
    const int mtu = 97;
    TestRecvSource src;
    src.init(mtu, &m_pg);
    TestPassSink sink;
    sink.autoComplete = false;
    sink.init(mtu, &m_pg);
    PacketBuffer buf;
    ASSERT_TRUE(PacketBuffer_Init(&buf, &src.iface, &sink.iface, numPackets, &m_pg));
    std::vector<std::string> sent;
    int maxHeld = 0;
    for (int step = 0; step < 3000; step++) {
      runJobs(&m_pg);
      bool canSend = src.waiting();
      bool canTake = sink.holding;
      // When both moves are possible a coin flip picks one. If the sink holds nothing the source
      // delivers, and if the source is not waiting the sink completes, so neither side is driven
      // when it is not ready.
      if (canSend && (!canTake || rng() % 2)) {
        // Lengths run from 0 to 97 inclusive, covering both the empty packet and a full MTU.
        std::string p(rng() % (mtu + 1), static_cast<char>('a' + step % 26));
        if (!p.empty()) {
          // Tells apart packets that share a fill letter: steps 5 and 31 both use 'f', but start
          // with bytes 5 and 31.
          p[0] = static_cast<char>(step & 0x7F);
        }
        sent.push_back(p);
        src.deliver(p);
      } else if (canTake) {
        sink.complete();
      }
      // Counts packets delivered by the source that have not yet reached the sink. A packet the
      // sink holds uncompleted is already in sink.packets and is not counted.
      maxHeld = std::max(maxHeld, static_cast<int>(sent.size() - sink.packets.size()));
    }
    runJobs(&m_pg);
    // Completing one packet lets the next move into the sink, so completion and drain alternate
    // until the buffer is empty.
    while (sink.holding) {
      sink.complete();
      runJobs(&m_pg);
    }
    EXPECT_EQ(sink.packets, sent) << numPackets << " packets";
    // Shows that the run really filled the buffer; otherwise the order check could pass on traffic
    // that never queued.
    EXPECT_GE(maxHeld, numPackets);
    PacketBuffer_Free(&buf);
    sink.free();
    src.free();
  }
}

TEST_F(FlowTest, SinglePacketBufferHoldsTheSourceOff)
{
  TestRecvSource src;
  src.init(20, &m_pg);
  TestPassSink sink;
  sink.autoComplete = false;
  sink.init(20, &m_pg);
  SinglePacketBuffer spb;
  ASSERT_TRUE(SinglePacketBuffer_Init(&spb, &src.iface, &sink.iface, &m_pg));
  runJobs(&m_pg);
  src.deliver("first");
  runJobs(&m_pg);
  EXPECT_FALSE(src.waiting());
  // Still one request: the source is not asked again while the sink holds the first packet, unlike
  // PacketBuffer, which receives behind it.
  EXPECT_EQ(src.requests, 1);
  sink.complete();
  runJobs(&m_pg);
  EXPECT_TRUE(src.waiting());
  src.deliver("");
  runJobs(&m_pg);
  EXPECT_EQ(sink.packets, (std::vector<std::string>{"first", ""}));
  sink.complete();
  runJobs(&m_pg);
  SinglePacketBuffer_Free(&spb);
  sink.free();
  src.free();
}

TEST_F(FlowTest, StreamSenderWritesEachPacketInFull)
{
  TestStreamSink stream;
  stream.init(&m_pg);
  // The stream takes 300, 300 and then 400 bytes, so the sender must offer what remains each time:
  // 1000, then 700, then 400.
  stream.accepts = {300, 300, 400};
  PacketStreamSender s;
  PacketStreamSender_Init(&s, &stream.iface, 2000, &m_pg);
  TestPassSender sender;
  sender.attach(PacketStreamSender_GetInput(&s));
  std::string packet(1000, '\0');
  for (int i = 0; i < 1000; i++) {
    // The bytes repeat only every 256 positions, so resuming at a wrong offset shows: position 0
    // holds 0, while position 300 holds 2100 mod 256 = 52.
    packet[static_cast<size_t>(i)] = static_cast<char>(i * 7);
  }
  sender.send(packet);
  runJobs(&m_pg);
  EXPECT_EQ(sender.done, 1);
  EXPECT_EQ(stream.offers, (std::vector<int>{1000, 700, 400}));
  EXPECT_EQ(stream.received, packet);
  // A zero-length packet is done without touching the stream.
  sender.send("");
  runJobs(&m_pg);
  EXPECT_EQ(sender.done, 2);
  EXPECT_EQ(stream.offers.size(), 3u);
  PacketStreamSender_Free(&s);
  stream.free();
}

TEST_F(FlowTest, ConnectorKeepsItsPacketAcrossOutputs)
{
  PacketPassConnector c;
  PacketPassConnector_Init(&c, 50, &m_pg);
  TestPassSender sender;
  sender.attach(PacketPassConnector_GetInput(&c));
  sender.send("held");
  runJobs(&m_pg);
  // With no output connected the packet waits in the connector, and the sender is not told it is
  // done.
  EXPECT_EQ(sender.done, 0);

  TestPassSink first;
  first.autoComplete = false;
  first.init(50, &m_pg);
  PacketPassConnector_ConnectOutput(&c, &first.iface);
  runJobs(&m_pg);
  ASSERT_EQ(first.packets.size(), 1u);
  // Detach before completion; the old output goes away and the next gets the whole packet again.
  PacketPassConnector_DisconnectOutput(&c);
  first.free();
  TestPassSink second;
  // An output may take larger packets than the connector's own limit of 50.
  second.init(60, &m_pg);
  PacketPassConnector_ConnectOutput(&c, &second.iface);
  runJobs(&m_pg);
  EXPECT_EQ(second.packets, (std::vector<std::string>{"held"}));
  EXPECT_EQ(sender.done, 1);
  PacketPassConnector_Free(&c);
  second.free();
}

TEST(InactivityMonitor, PassesPacketsAndIdleExpiryCallsNothing)
{
  int live = DebugObjectGlobal_Count();
  BReactor r;
  ASSERT_TRUE(BReactor_Init(&r));
  TestPassSink sink;
  sink.init(30, BReactor_PendingGroup(&r));
  PacketPassInactivityMonitor mon;
  // Static, so that the handler can reach it without a capture; a lambda with captures would not
  // convert to a plain function pointer.
  static int handlerCalls = 0;
  PacketPassInactivityMonitor_Init(&mon, &sink.iface, &r, 1, [](void *) { handlerCalls++; }, nullptr);
  EXPECT_FALSE(BTimer_IsRunning(&mon.timer));
  TestPassSender sender;
  sender.attach(PacketPassInactivityMonitor_GetInput(&mon));
  sender.send("ping");
  BTimer quit;
  // Ends BReactor_Exec after 20 ms, which leaves time for the monitor's much shorter interval to
  // pass.
  BTimer_Init(&quit, 20, [](void *u) { BReactor_Quit(static_cast<BReactor *>(u), 0); }, &r);
  BReactor_SetTimer(&r, &quit);
  PacketPassInactivityMonitor_Force(&mon);
  BReactor_Exec(&r);
  EXPECT_EQ(sink.packets, (std::vector<std::string>{"ping"}));
  EXPECT_EQ(sender.done, 1);
  // Neither the elapsed interval nor the Force call above may reach the handler.
  EXPECT_EQ(handlerCalls, 0);
  PacketPassInactivityMonitor_Free(&mon);
  sink.free();
  BReactor_Free(&r);
  EXPECT_EQ(DebugObjectGlobal_Count(), live);
}
