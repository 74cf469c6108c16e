// Relay framing: the reader reassembles headers and packets however the stream is cut, and refuses
// headers whose check word or length is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnel_kit.h"
#include "tunrelay/relay_frame.h"

namespace {

using tuntest::Bytes;

// The packet is filled only for RELAY_READ_PACKET and stays empty for heartbeats and errors, so
// comparing both fields works for whole event lists.
struct Event {
  RelayReadResult kind;
  Bytes packet;
  bool operator==(const Event &o) const { return kind == o.kind && packet == o.packet; }
};

// Returns void because ASSERT_GT leaves the function with a plain return. On an encoding failure
// the stream is left as it was and the caller carries on.
void appendFrame(Bytes &stream, const Bytes &packet)
{
  uint8_t buf[RELAY_MAX_FRAME];
  const int n = relay_frame_encode(buf, packet.data(), (int)packet.size());
  ASSERT_GT(n, 0);
  stream.insert(stream.end(), buf, buf + n);
}

// Writes a header with no payload after it, which is how a heartbeat travels: RELAY_HEARTBEAT sits
// in the length field.
void appendHeader(Bytes &stream, uint32_t length)
{
  uint8_t h[RELAY_HEADER_LEN];
  relay_header_encode(h, length);
  stream.insert(stream.end(), h, h + RELAY_HEADER_LEN);
}

// Feeds the pieces in order, collecting every event; stops at the first error.
std::vector<Event> feed(const std::vector<Bytes> &pieces)
{
  // One reader spans all the pieces, so a header or packet begun in one piece can be finished from
  // the next.
  RelayFrameReader r;
  RelayFrameReader_Reset(&r);
  std::vector<Event> out;
  for (const Bytes &piece : pieces) {
    int off = 0;
    // A call reports at most one event, so a piece holding several frames takes several calls,
    // with off moving on by what the reader used. RELAY_READ_MORE is accepted only once the piece
    // is fully consumed; bytes left behind would be lost.
    while (off < (int)piece.size()) {
      int used = 0;
      const uint8_t *p = nullptr;
      int plen = 0;
      uint32_t bad = 0;
      const RelayReadResult res =
          RelayFrameReader_Next(&r, piece.data() + off, (int)piece.size() - off, &used, &p, &plen, &bad);
      EXPECT_GE(used, 0);
      off += used;
      if (res == RELAY_READ_MORE) {
        EXPECT_EQ(off, (int)piece.size());
        break;
      }
      Event e{res, {}};
      if (res == RELAY_READ_PACKET) {
        e.packet.assign(p, p + plen);
      }
      out.push_back(e);
      if (res == RELAY_READ_BAD_CHECK || res == RELAY_READ_BAD_LENGTH) {
        return out;
      }
    }
  }
  return out;
}

TEST(RelayFrame, StreamCutAtEveryOffsetGivesTheSameFrames)
{
  const Bytes small = {0x45, 1, 2};
  const Bytes full = tuntest::randomBytes(RELAY_MTU, 7);
  const Bytes mid = tuntest::randomBytes(1400, 8);
  Bytes stream;
  appendHeader(stream, RELAY_HEARTBEAT);
  appendFrame(stream, small);
  appendFrame(stream, {}); // empty frame: nothing comes out
  appendFrame(stream, full);
  appendHeader(stream, RELAY_HEARTBEAT);
  appendFrame(stream, mid);
  const std::vector<Event> want = {{RELAY_READ_HEARTBEAT, {}},
                                   {RELAY_READ_PACKET, small},
                                   {RELAY_READ_PACKET, full},
                                   {RELAY_READ_HEARTBEAT, {}},
                                   {RELAY_READ_PACKET, mid}};
  ASSERT_EQ(feed({stream}), want);
  // Both end values are included: cut 0 and cut stream.size() make one piece empty, and feed
  // passes over it without calling the reader.
  for (size_t cut = 0; cut <= stream.size(); cut++) {
    const Bytes a(stream.begin(), stream.begin() + (long)cut);
    const Bytes b(stream.begin() + (long)cut, stream.end());
    ASSERT_EQ(feed({a, b}), want) << "cut at " << cut;
  }
  // Two cuts around each header boundary region, and one byte at a time.
  for (size_t cut = 1; cut + 9 <= stream.size(); cut += 3) {
    const Bytes a(stream.begin(), stream.begin() + (long)cut);
    // The five-byte middle piece is shorter than a header, so a header can arrive in three parts:
    // cut 1 delivers the first one as 1, 5 and 2 bytes. The loop bound leaves at least four bytes
    // for the last piece.
    const Bytes b(stream.begin() + (long)cut, stream.begin() + (long)cut + 5);
    const Bytes c(stream.begin() + (long)cut + 5, stream.end());
    ASSERT_EQ(feed({a, b, c}), want) << "cuts at " << cut << " and " << cut + 5;
  }
  std::vector<Bytes> bytes;
  for (uint8_t x : stream) {
    bytes.push_back({x});
  }
  EXPECT_EQ(feed(bytes), want);
}

TEST(RelayFrame, BadHeadersBreakTheReader)
{
  struct Case {
    const char *name;
    uint32_t length;
    uint32_t check;
    RelayReadResult want;
  };
  // The two length rows carry a matching check word, so only the length can cause the refusal. The
  // check word rows use acceptable lengths or the heartbeat marker.
  const Case cases[] = {
      {"check word of another length", 100, 101 ^ RELAY_FRAME_MASK, RELAY_READ_BAD_CHECK},
      {"check word without the mask", 100, 100, RELAY_READ_BAD_CHECK},
      {"length one above the MTU", RELAY_MTU + 1, (RELAY_MTU + 1) ^ RELAY_FRAME_MASK, RELAY_READ_BAD_LENGTH},
      {"huge length", 0x7FFFFFFF, 0x7FFFFFFFu ^ RELAY_FRAME_MASK, RELAY_READ_BAD_LENGTH},
      {"heartbeat with a wrong check word", RELAY_HEARTBEAT, RELAY_HEARTBEAT, RELAY_READ_BAD_CHECK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream;
    appendFrame(stream, {0x45});
    // Both words are written by hand, low byte first, because relay_header_encode takes only a
    // length and leaves no way to pass a mismatched check word.
    for (int i = 0; i < 4; i++) {
      stream.push_back((uint8_t)(c.length >> (8 * i)));
    }
    for (int i = 0; i < 4; i++) {
      stream.push_back((uint8_t)(c.check >> (8 * i)));
    }
    appendFrame(stream, {0x45, 2}); // never reached: nothing after a bad header is trusted
    const std::vector<Event> got = feed({stream});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Event{RELAY_READ_PACKET, {0x45}}));
    EXPECT_EQ(got[1].kind, c.want);

    // A broken reader takes nothing more until reset.
    RelayFrameReader r;
    RelayFrameReader_Reset(&r);
    int used = 0;
    const uint8_t *p;
    int plen;
    uint32_t bad = 0;
    // The good frame before it takes 8 header bytes and 1 payload byte, so the bad header fills
    // offsets 9 to 16.
    const Bytes header(stream.begin() + 9, stream.begin() + 17);
    EXPECT_EQ(RelayFrameReader_Next(&r, header.data(), 8, &used, &p, &plen, &bad), c.want);
    EXPECT_EQ(bad, c.length);
    // The stream now starts with a valid frame, yet the earlier error comes back and no bytes are
    // used. The same input yields its packet after the reset below, so the refusal comes from the
    // reader's state.
    EXPECT_EQ(RelayFrameReader_Next(&r, stream.data(), (int)stream.size(), &used, &p, &plen, &bad), c.want);
    EXPECT_EQ(used, 0);
    RelayFrameReader_Reset(&r);
    EXPECT_EQ(RelayFrameReader_Next(&r, stream.data(), (int)stream.size(), &used, &p, &plen, &bad),
              RELAY_READ_PACKET);
  }
}

TEST(RelayFrame, EncodeBoundsAndLayout)
{
  // The spare bytes leave room for a frame one byte over the limit.
  uint8_t buf[RELAY_MAX_FRAME + 8];
  const Bytes full(RELAY_MTU, 0xAB);
  EXPECT_EQ(relay_frame_encode(buf, full.data(), RELAY_MTU), RELAY_MAX_FRAME);
  EXPECT_EQ(relay_frame_encode(buf, full.data(), RELAY_MTU + 1), -1);
  EXPECT_EQ(relay_frame_encode(buf, full.data(), -1), -1);
  const uint8_t pkt[3] = {1, 2, 3};
  // 8 header bytes plus 3 payload bytes make 11.
  ASSERT_EQ(relay_frame_encode(buf, pkt, 3), 11);
  // Little-endian length, then length XOR mask.
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(buf[1] | buf[2] | buf[3], 0);
  // The casts come before the shifts because a uint8_t promotes to signed int, where a top byte of
  // 0x80 or more shifted by 24 would reach the sign bit.
  const uint32_t check = (uint32_t)buf[4] | ((uint32_t)buf[5] << 8) | ((uint32_t)buf[6] << 16) | ((uint32_t)buf[7] << 24);
  EXPECT_EQ(check, 3u ^ RELAY_FRAME_MASK);
  // The payload follows the header directly, at offsets 8 to 10.
  EXPECT_EQ(buf[8], 1);
  EXPECT_EQ(buf[10], 3);
}

} // namespace
