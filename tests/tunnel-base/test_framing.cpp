/*
 * Checks length-prefixed framing in both directions: an encoder that puts a two-byte length before
 * each payload, a decoder that recovers packets from a byte stream, and a buffered flow that joins
 * a writer to an output. Expected bytes come from two small helpers, one building a frame and one
 * a recognisable payload. The decoder tests go through a shared routine that plays a stream in
 * scripted read sizes and records packets and errors. As work happens in jobs, results are read
 * after the group has been drained.
 */
#include <gtest/gtest.h>

#include "flow/PacketProto.h"
#include "flow_test_util.h"
#include "tunnel_test_util.h"

namespace {

// Builds the expected wire form: low length byte, high length byte, payload. A 300-byte payload
// (0x012C) starts with 2C 01. Two bytes can express lengths up to 65535, so payloads must not be
// longer.
std::string frame(const std::string &payload)
{
  std::string f;
  f += static_cast<char>(payload.size() & 0xFF);
  f += static_cast<char>((payload.size() >> 8) & 0xFF);
  return f + payload;
}

// Fills n bytes with a sequence that repeats only every 256 positions, so lost or shifted bytes
// show up. The seed moves the starting value: seed 1 gives 7, 38, 69 and seed 2 starts at 14.
std::string pattern(size_t n, int seed)
{
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) {
    s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7) & 0xFF);
  }
  return s;
}

class Framing : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_live = DebugObjectGlobal_Count();
    BPendingGroup_Init(&m_pg);
  }
  void TearDown() override
  {
    runJobs(&m_pg);
    BPendingGroup_Free(&m_pg);
    EXPECT_EQ(DebugObjectGlobal_Count(), m_live);
  }

  // Feeds `stream` to a decoder whose output MTU is `mtu`, in reads of the scripted chunk sizes.
  struct Run {
    std::vector<std::string> packets;
    int errors = 0;
    int readsAfterError = 0;
    TestStreamSource src;
  };
  // The decoder lives only for this call, so everything the caller checks must be left in run.
  // Draining the group plays the stream as far as the decoder will read it. An empty chunk list
  // sets no read sizes.
  void decode(Run &run, const std::string &stream, int mtu, const std::vector<size_t> &chunks)
  {
    run.src.data = stream;
    run.src.chunks = chunks;
    run.src.init(&m_pg);
    TestPassSink sink;
    sink.init(mtu, &m_pg);
    PacketProtoDecoder dec;
    struct Err {
      Run *run;
    } err{&run};
    ASSERT_TRUE(PacketProtoDecoder_Init(&dec, &run.src.iface, &sink.iface, &m_pg, &err,
                                        [](void *u) { static_cast<Err *>(u)->run->errors++; }));
    runJobs(&m_pg);
    // Copied out because the sink is local and is freed below.
    run.packets = sink.packets;
    PacketProtoDecoder_Free(&dec);
    sink.free();
    run.src.free();
  }

  BPendingGroup m_pg;
  int m_live = 0;
};

} // namespace

TEST_F(Framing, EncoderWritesLittleEndianLengthInPlace)
{
  TestRecvSource src;
  src.init(300, &m_pg);
  PacketProtoEncoder enc;
  PacketProtoEncoder_Init(&enc, &src.iface, &m_pg);
  EXPECT_EQ(PacketRecvInterface_GetMTU(PacketProtoEncoder_GetOutput(&enc)), 302);
  struct Out {
    std::vector<std::string> frames;
    // Room for the largest frame: 2 length bytes plus 300 of payload.
    uint8_t buf[302];
  } out;
  PacketRecvInterface_Receiver_Init(
    PacketProtoEncoder_GetOutput(&enc),
    [](void *u, int len) {
      auto *o = static_cast<Out *>(u);
      // The bytes are copied because the next receive writes into the same buffer.
      o->frames.emplace_back(reinterpret_cast<char *>(o->buf), static_cast<size_t>(len));
    },
    &out);
  for (const std::string &p : {std::string(), std::string(1, 'a'), pattern(300, 1)}) {
    PacketRecvInterface_Receiver_Recv(PacketProtoEncoder_GetOutput(&enc), out.buf);
    runJobs(&m_pg);
    ASSERT_EQ(src.request, out.buf + 2) << "payload goes right after the length";
    src.deliver(p);
    runJobs(&m_pg);
    EXPECT_EQ(out.frames.back(), frame(p));
  }
  // Compares with literal bytes, so a byte-order mistake in the frame helper could not hide the
  // same mistake in the encoder.
  EXPECT_EQ(out.frames[2].substr(0, 2), std::string("\x2c\x01", 2));
  PacketProtoEncoder_Free(&enc);
  src.free();
}

TEST_F(Framing, DecoderSurvivesEverySplitOffset)
{
  const int mtu = 600;
  // Covers empty frames in the middle and at the end, a payload of exactly the MTU, and 299 bytes,
  // which needs the high length byte. The whole stream is 905 payload bytes plus 6 × 2 length
  // bytes, 917 in all.
  const std::vector<std::string> payloads = {pattern(5, 1), "", pattern(600, 2), pattern(1, 3), pattern(299, 4), ""};
  std::string stream;
  for (const std::string &p : payloads) {
    stream += frame(p);
  }
  // Split the stream into two reads at every offset, then also feed it one byte at a time and in
  // odd-sized pieces that make frames straddle the end of the decoder's buffer.
  for (size_t cut = 0; cut <= stream.size(); cut++) {
    Run run;
    // A cut at 0 would script an empty read, so the whole stream is offered first instead.
    std::vector<size_t> chunks = {cut == 0 ? stream.size() : cut, stream.size()};
    decode(run, stream, mtu, chunks);
    ASSERT_EQ(run.packets, payloads) << "split at " << cut;
    ASSERT_EQ(run.errors, 0);
  }
  // 601 is one byte short of the largest frame, 602 is exactly that frame, and 1000 exceeds the
  // whole stream.
  for (size_t piece : {1u, 3u, 7u, 601u, 602u, 1000u}) {
    Run run;
    decode(run, stream, mtu, {piece});
    EXPECT_EQ(run.packets, payloads) << "pieces of " << piece;
  }
}

TEST_F(Framing, TwoFramesInOneReadNeedNoSecondRead)
{
  Run run;
  std::string stream = frame("one") + frame("two");
  decode(run, stream, 100, {});
  EXPECT_EQ(run.packets, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(run.src.reads, 1);
}

TEST_F(Framing, SingleByteWaitsForTheRestOfTheLength)
{
  Run run;
  decode(run, std::string(1, '\x05'), 100, {});
  EXPECT_TRUE(run.packets.empty());
  EXPECT_EQ(run.errors, 0);
  // A lone length byte is no error; the decoder keeps a read outstanding for the other one.
  EXPECT_EQ(run.src.pendingRequests, 1);
}

TEST_F(Framing, OversizeLengthIsRefusedBeforeAnyCopyAndReadingStops)
{
  struct Case {
    int mtu;
    size_t announced;
    bool refused;
  };
  // Pairs on each side of the limit: equal to the MTU is accepted, one more is refused. 65535 is
  // the largest length the two bytes can announce.
  const Case cases[] = {{100, 100, false}, {100, 101, true}, {0, 0, false}, {0, 1, true},
                        {70000, 65535, false}, {1, 65535, true}};
  for (const Case &c : cases) {
    Run run;
    std::string stream;
    stream += static_cast<char>(c.announced & 0xFF);
    stream += static_cast<char>((c.announced >> 8) & 0xFF);
    // A refused frame carries just 10 payload bytes, so the error has to come from the length
    // alone, not from a completed payload.
    stream += pattern(c.refused ? 10 : c.announced, 5);
    // What follows a bad length would parse as a frame; it must not be delivered.
    stream += frame("");
    clearCapturedLog();
    decode(run, stream, c.mtu, {});
    if (c.refused) {
      EXPECT_EQ(run.errors, 1) << c.announced;
      EXPECT_TRUE(run.packets.empty());
      EXPECT_EQ(run.src.pendingRequests, 0) << "no read after the error";
      EXPECT_TRUE(logContains("NOTICE(PacketProtoDecoder): error: packet too large"));
    } else {
      EXPECT_EQ(run.errors, 0);
      // The announced packet and the empty frame that follows it.
      ASSERT_EQ(run.packets.size(), 2u) << c.announced;
      EXPECT_EQ(run.packets[0].size(), c.announced);
    }
  }
  int n = 0;
  const uint8_t big[2] = {0xFF, 0xFF};
  EXPECT_EQ(PacketProto_Parse(big, 2, 65534, &n), PACKETPROTO_TOO_LARGE);
  // The same two bytes pass the limit here, but no payload has arrived yet.
  EXPECT_EQ(PacketProto_Parse(big, 2, 65535, &n), PACKETPROTO_INCOMPLETE);
}

TEST_F(Framing, FlowStartSucceedsUntilTheBufferLacksRoomForAFullFrame)
{
  TestPassSink out;
  out.autoComplete = false;
  out.init(102, &m_pg);
  PacketProtoFlow flow;
  ASSERT_TRUE(PacketProtoFlow_Init(&flow, 100, 3, &out.iface, &m_pg));
  BufferWriter *w = PacketProtoFlow_GetInput(&flow);
  runJobs(&m_pg);
  int accepted = 0;
  for (int i = 0; i < 10; i++) {
    uint8_t *buf;
    if (!BufferWriter_StartPacket(w, &buf)) {
      break;
    }
    std::string p = pattern(static_cast<size_t>(100 - i), i);
    std::memcpy(buf, p.data(), p.size());
    BufferWriter_EndPacket(w, static_cast<int>(p.size()));
    // Draining after each packet lets the first one move on to the output, which is what frees
    // room for a fourth.
    runJobs(&m_pg);
    accepted++;
  }
  // Three packets wait in the buffer, one more sits in the output.
  EXPECT_EQ(accepted, 4);
  EXPECT_FALSE(BufferWriter_StartPacket(w, nullptr));
  out.complete();
  runJobs(&m_pg);
  EXPECT_TRUE(BufferWriter_StartPacket(w, nullptr));
  // Ends the packet started in the check above with length 0; it comes out last, as an empty
  // frame.
  BufferWriter_EndPacket(w, 0);
  // One packet was completed earlier; these four completions finish the other four.
  for (int i = 0; i < 4; i++) {
    runJobs(&m_pg);
    out.complete();
  }
  runJobs(&m_pg);
  ASSERT_EQ(out.packets.size(), 5u);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(out.packets[static_cast<size_t>(i)], frame(pattern(static_cast<size_t>(100 - i), i)));
  }
  EXPECT_EQ(out.packets[4], frame(""));
  PacketProtoFlow_Free(&flow);
  out.free();
}
