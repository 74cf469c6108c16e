// Scripted-peer tables: each row is one connection's script on the virtual clock (segments in, segments
// expected out, time, application actions and callbacks), with the control-block invariants checked after
// every step. Times follow the owner's 250 ms timer call; the slow timer runs on the first, third, ... call.
#include "tcp_script.h"

using namespace tcpkit;

namespace {

// One row of a table: a script of steps played in order on one fresh fixture, so a step depends on
// what the steps before it left behind. The sequence and acknowledgement numbers in a script are
// offsets from each side's initial sequence number: 0 is the SYN, 1 the first data byte.
struct Case {
  const char* name;
  std::vector<Step> steps;
  uint32_t peer_iss = 1000;  // the peer's initial sequence number
};

// An empty join of the scripting fixture and the parameter interface, so that one test body serves
// every table below; a new table needs a function returning rows and its own instantiation.
class TcpTable : public TcpScriptTest, public ::testing::WithParamInterface<Case> {};

// The peer's origin has to be set before run plays the first step, because the SYN already carries
// it and the later offsets are counted from it.
TEST_P(TcpTable, Script) {
  peer_iss = GetParam().peer_iss;
  run(GetParam().steps);
}

// GoogleTest builds the test's name from this, so a row's name may hold only letters, digits and
// underscores and must be unique within its instantiation.
std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
// Found by argument-dependent lookup, so it must stay in the same namespace as Case. Without it
// GoogleTest would print a failing parameter as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Slow timer tick k (1-based) runs at this time on the virtual clock.
int64_t slow_tick_ms(int64_t k) { return 250 + (k - 1) * 500; }

// ---------------------------------------------------------------------------------------------------

std::vector<Case> handshake_cases() {
  // The expected first congestion window depends on the segment size: three segments for 1460
  // (4380), four for 536 (2144). In the last row the SYN|ACK is resent at tick 6 (2750 ms) and,
  // with the interval doubled to 12, at tick 18 (8750 ms). The block goes at tick 41 (20250 ms),
  // the first tick more than 40 ticks, or 20 s, after the start. No callback is expected then,
  // since the application was never told of the connection.
  return {
      {"PassiveOnPretendInterfaceAnyAddress", join({passive_open(), {quiet(), field("mss", 1460), field("cwnd", 4380)}})},
      {"PassiveWithoutMssOptionSends536",
       {in(S, 0, 0, 0, 65535, 0), out(S | A, 0, 1, 0, 5840, 1460), in(A, 1, 1), events("accept"),
        field("mss", 536), field("cwnd", 2144)}},
      {"PeerMssZeroOrHugeMeans1460", {in(S, 0, 0, 0, 65535, 9000), out(S | A, 0, 1, 0, 5840, 1460), in(A, 1, 1),
                                      events("accept"), field("mss", 1460)}},
      {"PeerMss512", {in(S, 0, 0, 0, 65535, 512), out(S | A, 0, 1, 0, 5840, 1460), in(A, 1, 1), events("accept"),
                      field("mss", 512)}},
      // A peer cannot shrink segments to a few bytes each, nor change their size once the handshake is over.
      {"PeerMssBelowTheFloorIsRaisedTo64", {in(S, 0, 0, 0, 65535, 10), out(S | A, 0, 1, 0, 5840, 1460), in(A, 1, 1),
                                            events("accept"), field("mss", 64)}},
      {"MssOptionAfterTheHandshakeIsIgnored",
       join({passive_open(), {in(A, 1, 1, 0, 65535, 512), quiet(), field("mss", 1460), state(ESTABLISHED)}})},
      {"DuplicateSynResendsSynAck",
       {in(S, 0, 0, 0, 65535, 1460), out(S | A, 0, 1, 0, 5840, 1460), in(S, 0, 0, 0, 65535, 1460),
        out(S | A, 0, 1, 0, 5840, 1460), field("active", 1), in(A, 1, 1), events("accept"), state(ESTABLISHED)}},
      {"AckOutsideRangeInSynRcvdIsReset",
       {in(S, 0, 0, 0, 65535, 1460), out(S | A, 0, 1, 0, 5840, 1460), in(A, 1, 7), out(R | A, 7, 1, 0, 5840),
        field("active", 1), in(A, 1, 1), events("accept")}},
      {"ActiveOpen",
       {connect_to(80), out(S, 0, ANY, 0, 5840, 1460), in(S | A, 0, 1, 0, 65535, 1460), events("connected"),
        out(A, 1, 1, 0, 5840), state(ESTABLISHED), field("mss", 1460)}},
      {"ActiveOpenAnsweredWithBadAckIsResetAndSynResent",
       {connect_to(80), out(S, 0, ANY, 0, 5840, 1460), in(S | A, 0, 9, 0, 65535, 1460), out(R | A, 9, 1, 0, 5840),
        out(S, 0, ANY, 0, 5840, 1460), in(S | A, 0, 1, 0, 65535, 1460), events("connected"), out(A, 1, 1)}},
      // A reset that does not acknowledge the SYN is ignored; nothing is received yet that an answer could
      // acknowledge (its sequence number 100 lies inside the window from 0).
      {"ActiveOpenIgnoresResetWithoutItsAck",
       {connect_to(80), out(S, 0, ANY, 0, 5840, 1460), in(R | A, -900, 5), quiet(), state(SYN_SENT)}},
      {"ActiveOpenRefusedByReset",
       {connect_to(80), out(S, 0, ANY, 0, 5840, 1460), in(R | A, 0, 1), events("err -14"), gone()}},
      {"SynRcvdTimesOutAfter20s",
       {in(S, 0, 0, 0, 65535, 1460), out(S | A, 0, 1, 0, 5840, 1460), wait_ms(slow_tick_ms(6) - 1), quiet(),
        wait_ms(1), out(S | A, 0, 1, 0, 5840, 1460), wait_ms(slow_tick_ms(18) - slow_tick_ms(6)),
        out(S | A, 0, 1, 0, 5840, 1460), field("active", 1), wait_ms(slow_tick_ms(41) - slow_tick_ms(18) - 1),
        field("active", 1), wait_ms(1), quiet(), gone(), events("")}},
  };
}

// Builds the script of an active open that nobody answers: the SYN goes out once, is resent at
// ticks 6, 12, 18, 24, 30 and 36, and the connection is given up at tick 37.
std::vector<Step> syn_sent_gives_up() {
  std::vector<Step> s = {connect_to(80), out(S, 0, ANY, 0, 5840, 1460)};
  // wait_ms counts from the previous step while slow_tick_ms gives absolute times, so now carries
  // the time the script has reached and each wait is a difference.
  int64_t now = 0;
  for (int k = 1; k <= 6; k++) {  // every 6 ticks, not backed off
    // The first retry is due at tick 6, 2750 ms, and the second at tick 12, 5750 ms, which makes
    // the second wait 3000 ms.
    int64_t at = slow_tick_ms(6 * k);
    s.push_back(wait_ms(at - now));
    s.push_back(out(S, 0, ANY, 0, 5840, 1460));
    now = at;
  }
  // The last retry was at tick 36 (17750 ms). The end comes on the very next tick, 18250 ms, not
  // another six ticks later: 499 ms pass without a callback, and the one millisecond after them
  // brings the error.
  s.push_back(wait_ms(slow_tick_ms(37) - now - 1));
  s.push_back(events(""));
  s.push_back(wait_ms(1));
  s.push_back(events("err -13"));  // removed, no reset
  s.push_back(quiet());
  s.push_back(gone());
  return s;
}

// The first argument becomes the front of each test's name and must differ between the
// instantiations of this one suite.
INSTANTIATE_TEST_SUITE_P(Handshake, TcpTable, ::testing::ValuesIn(handshake_cases()), case_name);
// The row names no peer_iss, so it keeps the default of 1000.
INSTANTIATE_TEST_SUITE_P(SynSent, TcpTable, ::testing::Values(Case{"GivesUpAfterSixRetries", syn_sent_gives_up()}),
                         case_name);

// ---------------------------------------------------------------------------------------------------

std::vector<Case> rst_syn_cases() {
  // After the handshake the receive window covers offsets 1 to 5840, and the reset rows probe it
  // at three places: exactly at the next expected byte (1) the reset is obeyed, at 101 it is
  // inside but not exact and only draws an acknowledgement, at 100000 it is outside and ignored.
  // In these tables the error callback gives -14 when the peer's reset ended the connection and
  // -13 when this side ended it, by an abort or a time-out.
  return {
      {"ResetAtRcvNxtEndsConnection", join({passive_open(), {in(R | A, 1, 1), events("err -14"), quiet(), gone()}})},
      {"ResetInsideWindowGetsChallengeAck",
       join({passive_open(), {in(R, 101, 0), out(A, 1, 1, 0, 5840), state(ESTABLISHED), events("")}})},
      {"ResetOutsideWindowIgnored", join({passive_open(), {in(R, 100000, 0), quiet(), state(ESTABLISHED)}})},
      {"SynOnEstablishedGetsAckOnly",
       join({passive_open(), {in(S, 0, 0, 0, 65535, 1460), out(A, 1, 1), state(ESTABLISHED), field("active", 1)}})},
      // Inside the window too, a SYN is answered with an acknowledgement and nothing else: its MSS option does
      // not shrink the segments of a connection already open.
      {"SynInsideTheWindowGetsAckOnlyAndChangesNothing",
       join({passive_open(), {in(S, 50, 0, 0, 65535, 64), out(A, 1, 1), field("mss", 1460), state(ESTABLISHED),
                              field("active", 1), events("")}})},
      {"ResetWhileDataInFlight",
       join({passive_open(), {write(100), out(P | A, 1, 1, 100), in(R, 1, 0), events("err -14"), gone()}})},
      {"AbortSendsReset", join({passive_open(), {app_abort(), out(R | A, 1, 1, 0, 5840), events("err -13"), gone()}})},
  };
}
INSTANTIATE_TEST_SUITE_P(ResetAndSyn, TcpTable, ::testing::ValuesIn(rst_syn_cases()), case_name);

// ---------------------------------------------------------------------------------------------------

// A segment whose TCP checksum does not match was damaged or forged on the way: it is dropped unseen, with no
// answer, no data delivered and no change to the connection; the same segment intact is then taken as usual.
std::vector<Case> damaged_cases() {
  // Each damaged segment is followed by a check for silence and unchanged state. In the data row
  // the extra 250 ms matter: an acknowledgement of accepted data may be delayed until the fast
  // timer, so silence straight after the input would prove nothing. The intact copy then shows
  // that the sequence number was still free to be used.
  return {
      {"SynOpensNothing",
       {in_damaged(S, 0, 0, 0, 1460), quiet(), field("active", 0), in(S, 0, 0, 0, 65535, 1460),
        out(S | A, 0, 1, 0, 5840, 1460), field("active", 1)}},
      {"DataIsNeitherDeliveredNorAcked",
       join({passive_open(), {in_damaged(P | A, 1, 1, 100), quiet(), events(""), wait_ms(250), quiet(),
                              in(P | A, 1, 1, 100), events("recv 100"), wait_ms(250), out(A, 1, 101, 0, 5740)}})},
      {"AckReleasesNoSentData",
       join({passive_open(), {write(100), out(P | A, 1, 1, 100), in_damaged(A, 1, 101), quiet(), events(""),
                              in(A, 1, 101), events("sent 100")}})},
      {"ResetLeavesTheConnection",
       join({passive_open(), {in_damaged(R | A, 1, 1), quiet(), events(""), state(ESTABLISHED)}})},
      {"FinLeavesTheReceiveSideOpen",
       join({passive_open(), {in_damaged(F | A, 1, 1), quiet(), events(""), state(ESTABLISHED), in(F | A, 1, 1),
                              events("fin"), state(CLOSE_WAIT), out(A, 1, 2)}})},
  };
}
INSTANTIATE_TEST_SUITE_P(DamagedChecksum, TcpTable, ::testing::ValuesIn(damaged_cases()), case_name);

// ---------------------------------------------------------------------------------------------------

std::vector<Case> receive_cases() {
  // The advertised window starts at 5840, so its right edge is offset 5841. The edge stays there
  // while it could move by less than a segment: 100 bytes in give 5740, 200 give 5640. In the
  // window update row 1000 consumed bytes send nothing, and 500 more make 1500, above 1460, so
  // 4500 is announced. Out-of-order data from 1001 is cut to 5841 - 1001 = 4840 bytes. Refused
  // data is acknowledged all the same, but a FIN arriving behind it is not taken until the data is
  // accepted, so the peer has to send it again.
  return {
      {"SingleSegmentAckedByFastTimer",
       join({passive_open(), {in(P | A, 1, 1, 100), events("recv 100"), quiet(), wait_ms(249), quiet(), wait_ms(1),
                              out(A, 1, 101, 0, 5740)}})},
      {"EverySecondSegmentAckedAtOnce",
       join({passive_open(),
             {in(A, 1, 1, 100), quiet(), in(A, 101, 1, 100), out(A, 1, 201, 0, 5640), events("recv 100,recv 100")}})},
      {"OutOfOrderThenGapFilled",
       join({passive_open(),
             {in(A, 101, 1, 100), out(A, 1, 1, 0, 5840), in(A, 201, 1, 100), out(A, 1, 1, 0, 5840), events(""),
              in(A, 1, 1, 100), events("recv 300"), quiet(), wait_ms(250), out(A, 1, 301, 0, 5540)}})},
      {"OverlapDeliversOnlyNewBytes",
       join({passive_open(), {in(A, 1, 1, 100), in(A, 1, 1, 200), events("recv 100,recv 100"), out(A, 1, 201)}})},
      {"DuplicateSegmentAckedAtOnce",
       join({passive_open(), {in(A, 1, 1, 100), wait_ms(250), out(A, 1, 101), in(A, 1, 1, 100), out(A, 1, 101),
                              events("recv 100")}})},
      {"OversizeSegmentCutToWindowLosesFin",
       join({passive_open(), {manual_window(), in(F | A, 1, 1, 6000), events("recv 5840"), wait_ms(250),
                              out(A, 1, 5841, 0, 0), recved(5840), out(A, 1, 5841, 0, 5840), in(F | A, 5841, 1),
                              events("fin"), out(A, 1, 5842), state(CLOSE_WAIT)}})},
      // Held out of order, a segment that runs past the window keeps only what the window takes.
      {"OutOfOrderSegmentPastTheWindowIsCutToIt",
       join({passive_open(), {in(A, 1001, 1, 5000), out(A, 1, 1), field("ooseq", 4840), in(A, 1, 1, 1000),
                              events("recv 5840"), wait_ms(250), out(A, 1, 5841)}})},
      // What waits out of order is let go once the connection has been quiet for six retransmission times;
      // the peer sends it again.
      {"OutOfOrderDataIsLetGoWhenTheFlowStaysQuiet",
       join({passive_open(), {in(A, 101, 1, 100), out(A, 1, 1), field("ooseq", 100), wait_ms(slow_tick_ms(36) - 1),
                              field("ooseq", 100), wait_ms(1), field("ooseq", 0), quiet(), in(A, 1, 1, 100),
                              events("recv 100")}})},
      {"OutOfOrderFinStopsLaterData",
       join({passive_open(), {in(F | A, 201, 1, 100), out(A, 1, 1), in(A, 401, 1, 100), out(A, 1, 1),
                              field("ooseq", 100),
                              in(A, 1, 1, 200), events("recv 300,fin"), out(A, 1, 302), state(CLOSE_WAIT)}})},
      {"InOrderFinEmptiesOutOfOrderQueue",
       join({passive_open(), {in(A, 201, 1, 100), out(A, 1, 1), in(F | A, 1, 1, 100), events("recv 100,fin"),
                              out(A, 1, 102), state(CLOSE_WAIT)}})},
      {"SegmentOutsideWindowAckedAndDropped",
       join({passive_open(), {in(A, 7000, 1, 100), out(A, 1, 1), events(""), in(A, 1, 1, 10), events("recv 10")}}),
      },
      {"WindowUpdateOnlyWhenEdgeMovesAnMss",
       join({passive_open(), {manual_window(), in(A, 1, 1, 1420), in(A, 1421, 1, 1420), out(A, 1, 2841, 0, 3000),
                              events("recv 1420,recv 1420"), recved(1000), quiet(), recved(500),
                              out(A, 1, 2841, 0, 4500), field("rcv_wnd", 4500)}})},
      // An owner that reports more consumed bytes than it received leaves the window at its maximum; the
      // connection goes on.
      {"OverReportedConsumptionKeepsTheWindowAtItsMaximum",
       join({passive_open(), {manual_window(), recved(65536 - 5840), quiet(), field("rcv_wnd", 5840),
                              in(A, 1, 1, 100), events("recv 100"), state(ESTABLISHED)}})},
      {"RefusedDataOfferedAgainWithFinBehind",
       join({passive_open(), {refuse(true), in(A, 1, 1, 100), events("refused 100"), in(F | A, 101, 1),
                              events("refused 100"), wait_ms(250), events("refused 100"), out(A, 1, 101),
                              refuse(false), in(F | A, 101, 1), events("recv 100,fin"), out(A, 1, 102)}})},
  };
}
INSTANTIATE_TEST_SUITE_P(Receive, TcpTable, ::testing::ValuesIn(receive_cases()), case_name);

// The peer's sequence numbers pass 2^32 after its 255th byte: order, windows and duplicates are counted
// across the wrap as anywhere else.
std::vector<Case> wrap_cases() {
  // Offset 255 is 0xFFFFFFFF and offset 256 is 0, so the segment at 221 with 80 bytes spans the
  // wrap. In the second row the next expected byte, offset 301, is 0x2D, while the old reset at
  // offset 1 is 0xFFFFFF01: larger as a plain number, yet older. A plain unsigned comparison would
  // get this order wrong.
  const uint32_t iss = 0xFFFFFF00u;
  // The 180 bytes held out of order are 80 from offset 221 and 100 from 301. The 20 bytes at 201
  // close the gap, and all 200 reach the application in a single callback.
  return {
      {"DataOutOfOrderAndDuplicatesAcrossTheWrap",
       join({passive_open(),
             {in(A, 1, 1, 200), events("recv 200"),
              in(A, 301, 1, 100), out(A, 1, 201),   // after the wrap, out of order
              in(A, 221, 1, 80), out(A, 1, 201),    // across the wrap, in front of it
              field("ooseq", 180), in(A, 201, 1, 20), events("recv 200"), wait_ms(250), out(A, 1, 401),
              in(A, 101, 1, 100), out(A, 1, 401), events(""),  // from before the wrap: a duplicate
              in(A, 401, 1, 10), events("recv 10"), state(ESTABLISHED)}}),
       iss},
      {"ResetFromBeforeTheWrapIsIgnored",
       join({passive_open(), {in(A, 1, 1, 300), events("recv 300"), in(R, 1, 0), quiet(), state(ESTABLISHED),
                              in(R, 301, 0), events("err -14"), gone()}}),
       iss},
  };
}
INSTANTIATE_TEST_SUITE_P(SequenceWrap, TcpTable, ::testing::ValuesIn(wrap_cases()), case_name);

// ---------------------------------------------------------------------------------------------------

std::vector<Case> send_cases() {
  // Small writes behind unacknowledged data are gathered: 200 and 300 leave as one segment of 500.
  // A peer whose largest window was 2000 gets segments of 1000. In the congestion row an
  // acknowledgement of 1000 bytes grows the window from 4380 to 5380 but reports nothing sent,
  // because the first segment of 1460 is only partly covered. The last 620 bytes, less than a full
  // segment, still wait until nothing is in flight. Where the FIN rides on 100 bytes of data, the
  // final acknowledgement is 102: the data ends at 101 and the FIN takes one more number.
  return {
      {"NagleHoldsSmallWritesAndFillsSpareRoom",
       join({passive_open(), {write(100), out(P | A, 1, 1, 100), write(200), quiet(), write(300), quiet(),
                              in(A, 1, 101), events("sent 100"), out(P | A, 101, 1, 500), in(A, 1, 601),
                              events("sent 500")}})},
      {"NoDelaySendsEachWrite",
       join({passive_open(), {nodelay(), write(100), out(P | A, 1, 1, 100), write(200), out(P | A, 101, 1, 200)}})},
      {"SegmentsAtMostHalfThePeakWindow",
       join({passive_open(1460, 2000), {write(3000), out(A, 1, 1, 1000), out(A, 1001, 1, 1000), quiet(),
                                        in(A, 1, 2001, 0, 2000), events("sent 2000"), out(P | A, 2001, 1, 1000)}})},
      {"CongestionWindowLimitsFirstFlight",
       join({passive_open(), {write(5000), out(A, 1, 1, 1460), out(A, 1461, 1, 1460), out(A, 2921, 1, 1460), quiet(),
                              in(A, 1, 1001), events(""), field("cwnd", 5380), quiet(), in(A, 1, 4381),
                              events("sent 4380"), out(P | A, 4381, 1, 620)}})},
      {"SendBufferFullRefusesWrite",
       join({passive_open(1460, 0), {write(16384), quiet(), write_fails(1), field("persist_step", 1)}})},
      {"ReferenceWritesExtendInPlace",
       join({passive_open(), {write_ref(100), out(P | A, 1, 1, 100), write_ref(200), write_ref(300), quiet(),
                              in(A, 1, 101), events("sent 100"), out(P | A, 101, 1, 500), in(A, 1, 601),
                              events("sent 500"), write_ref(3000), out(A, 601, 1, 1460), out(A, 2061, 1, 1460),
                              quiet(), in(A, 1, 3521), events("sent 2920"), out(P | A, 3521, 1, 80)}})},
      // An acknowledgement of bytes never sent releases nothing: it is answered with what was really sent,
      // and the data in flight waits for its own acknowledgement.
      {"AckOfDataNeverSentReleasesNothing",
       join({passive_open(), {write(100), out(P | A, 1, 1, 100), in(A, 1, 1001), out(A, 101, 1), events(""),
                              in(A, 1, 101), events("sent 100"), quiet()}})},
      {"FinRidesOnLastUnsentSegment",
       join({passive_open(1460, 0), {write(100), app_close(), quiet(), in(A, 1, 1, 0, 65535), out(F | P | A, 1, 1, 100),
                                     in(A, 1, 102), events("sent 100"), state(FIN_WAIT_2)}})},
  };
}
INSTANTIATE_TEST_SUITE_P(Send, TcpTable, ::testing::ValuesIn(send_cases()), case_name);

// ---------------------------------------------------------------------------------------------------

std::vector<Step> rto_backoff_until_dropped() {
  // Builds the script of 100 bytes that are never acknowledged. The resends fall at ticks 6, 18,
  // 42, 90, 186, 378, 762, 1530, 2298, 3066, 3834 and 4602, each repeating the same segment from
  // offset 1.
  std::vector<Step> s = join({passive_open(), {write(100), out(P | A, 1, 1, 100)}});
  // Base rto 6 ticks; each time-out doubles it (shift 1..7), from the 7th on 768 ticks.
  int64_t tick = 0, rto = 6, now = 0;
  for (int k = 0; k < 12; k++) {
    tick += rto;
    int64_t at = slow_tick_ms(tick);
    // Stopping one millisecond short and finding silence, then stepping over the edge, pins the
    // resend to its exact tick; a resend that came early or late would fail the row.
    s.push_back(wait_ms(at - now - 1));
    s.push_back(quiet());
    s.push_back(wait_ms(1));
    s.push_back(out(P | A, 1, 1, 100));
    // Each time-out puts the congestion window back to one segment, and with no acknowledgement
    // arriving it cannot grow in between.
    s.push_back(field("cwnd", 1460));
    now = at;
    // This is the interval in force after the resend just scripted: k = 0 gives 12, k = 5 gives
    // 384, k = 6 gives 768, and every later k stays at 768. The next turn of the loop adds it to
    // tick.
    rto = 6 << (k + 1 < 7 ? k + 1 : 7);
    s.push_back(field("rto", rto));
  }
  // The drop comes one tick after the twelfth resend, not after a further 768 ticks, and the peer
  // gets no reset.
  s.push_back(wait_ms(500));
  s.push_back(events("err -13"));
  s.push_back(quiet());
  s.push_back(gone());
  return s;
}

std::vector<Case> retransmit_cases() {
  // Half of what was in flight is below two segments in the first of the scripted rows, so
  // ssthresh stops at 2920. In the duplicate row the first acknowledgement of 1461 is new and
  // grows cwnd to 5840; the next three are the duplicates. The third resends the missing segment
  // and sets cwnd to 2920 + 3 * 1460 = 7300, the fourth adds a segment for 8760 without a second
  // resend, and the acknowledgement of everything gives 2920 + 1460 = 4380. A repeated
  // acknowledgement with a changed window is a window update, so it sets the count back to 0.
  return {
      {"TimeoutBacksOffAndGivesUpAfterTwelve", rto_backoff_until_dropped()},
      {"NewAckRestoresBaseRto",
       join({passive_open(), {write(100), out(P | A, 1, 1, 100), wait_ms(slow_tick_ms(6)), out(P | A, 1, 1, 100),
                              field("rto", 12), field("ssthresh", 2920), field("cwnd", 1460), in(A, 1, 101),
                              // back to the base (6), then the round trip of the resent segment (0 ticks)
                              // lowers it; growth after a time-out is one MSS per acknowledgement at most
                              events("sent 100"), field("rto", 5), field("cwnd", 1560)}})},
      {"ThreeDuplicateAcksRetransmitOnce",
       join({passive_open(),
             {write(4380), out(A, 1, 1, 1460), out(A, 1461, 1, 1460), out(P | A, 2921, 1, 1460), in(A, 1, 1461),
              events("sent 1460"), field("cwnd", 5840), in(A, 1, 1461), in(A, 1, 1461), quiet(), in(A, 1, 1461),
              out(A, 1461, 1, 1460), field("ssthresh", 2920), field("cwnd", 7300), in(A, 1, 1461), quiet(),
              field("cwnd", 8760), in(A, 1, 1461), quiet(), in(A, 1, 4381), events("sent 2920"),
              field("cwnd", 4380)}})},  // recovery ends at ssthresh, then grows by one MSS
      {"WindowOpeningDuplicateDoesNotCount",
       join({passive_open(1460, 60000),
             {write(2920), out(A, 1, 1, 1460), out(P | A, 1461, 1, 1460), in(A, 1, 1, 0, 60000),
              in(A, 1, 1, 0, 60000), field("dup_acks", 2), in(A, 1, 1, 0, 65535), field("dup_acks", 0), quiet()}})},
  };
}
INSTANTIATE_TEST_SUITE_P(Retransmit, TcpTable, ::testing::ValuesIn(retransmit_cases()), case_name);

// ---------------------------------------------------------------------------------------------------

std::vector<Step> zero_window_probes_until_dropped() {
  // Builds the script of a peer that opens with a zero window and then stays silent. The 100 bytes
  // cannot be sent, so the persist timer starts with the write, and no retransmission timer is
  // involved.
  std::vector<Step> s = join({passive_open(1460, 0), {write(100), quiet(), field("persist_step", 1)}});
  // Gaps between probes in slow ticks, doubling from 3 until they are capped at 120, one minute.
  // Added up, the probes fall at ticks 3, 9, 21, 45 and so on; the first is at 1250 ms.
  const int steps[] = {3, 6, 12, 24, 48, 96, 120, 120, 120, 120, 120, 120};
  int64_t tick = 0, now = 0;
  for (int k = 0; k < 12; k++) {
    tick += steps[k];
    int64_t at = slow_tick_ms(tick);
    s.push_back(wait_ms(at - now - 1));
    s.push_back(quiet());
    s.push_back(wait_ms(1));
    // A probe carries the first waiting byte. As the peer acknowledges none of them, every probe
    // repeats offset 1.
    s.push_back(out(A, 1, 1, 1));
    now = at;
  }
  // As with retransmission, the connection ends on the tick after the twelfth probe, without a
  // reset.
  s.push_back(wait_ms(500));
  s.push_back(events("err -13"));
  s.push_back(quiet());
  s.push_back(gone());
  return s;
}

std::vector<Case> persist_cases() {
  // A probe's byte is real data. If the peer acknowledges it and nothing else waits, the persist
  // timer stops and a whole minute stays silent. If a FIN waits on the same segment, it is sent
  // although the window is still zero, and 3 acknowledges both the byte and the FIN. In the last
  // row a window of 500 cannot take a segment of 1460: nothing goes out until tick 3, when the
  // segment is split, 500 bytes first and the other 960 once the window allows them.
  return {
      {"ProbesBackOffAndGiveUpAfterTwelve", zero_window_probes_until_dropped()},
      {"WindowOpensAfterProbe",
       join({passive_open(1460, 0), {write(100), wait_ms(slow_tick_ms(3)), out(A, 1, 1, 1), in(A, 1, 1, 0, 0), quiet(),
                                     in(A, 1, 1, 0, 65535), out(P | A, 1, 1, 100), field("persist_step", 0),
                                     in(A, 1, 101), events("sent 100")}})},
      {"AcknowledgedProbeByteEndsPersist",
       join({passive_open(1460, 0), {write(1), quiet(), wait_ms(slow_tick_ms(3)), out(A, 1, 1, 1), in(A, 1, 2, 0, 0),
                                     events("sent 1"), field("persist_step", 0), wait_ms(60000), quiet(),
                                     state(ESTABLISHED)}})},
      {"CloseBehindZeroWindowStillCompletes",
       join({passive_open(1460, 0), {write(1), app_close(), quiet(), wait_ms(slow_tick_ms(3)), out(A, 1, 1, 1),
                                     in(A, 1, 2, 0, 0), out(F | P | A, 1, 1, 1), in(A, 1, 3, 0, 0),
                                     events("sent 1"), state(FIN_WAIT_2), wait_ms(5000), quiet()}})},
      {"SmallWindowSplitsSegment",
       join({passive_open(), {in(P | A, 1, 1, 10), events("recv 10"), in(A, 11, 1, 0, 500), write(1460), quiet(),
                              wait_ms(250), out(A, 1, 11, 0, 5830), wait_ms(slow_tick_ms(3) - 250),
                              out(A, 1, 11, 500), in(A, 11, 501, 0, 960), events("sent 500"),
                              out(P | A, 501, 11, 960), in(A, 11, 1461, 0, 5000), events("sent 960")}})},
  };
}
INSTANTIATE_TEST_SUITE_P(Persist, TcpTable, ::testing::ValuesIn(persist_cases()), case_name);

// ---------------------------------------------------------------------------------------------------

std::vector<Step> keepalive_until_dropped() {
  // Idle 10 s, then a probe every 75 s; the peer answers the first, then stays silent.
  std::vector<Step> s = join({passive_open(), {keepalive(10000), wait_ms(slow_tick_ms(21) - 1), quiet(), wait_ms(1),
                                               out(A, 0, 1, 0), in(A, 1, 1)}});
  // The script stands at tick 21 (10250 ms), the first tick more than 10 s after the start. The
  // peer's answer to the first probe arrives then, so idle time is counted from there again.
  int64_t now = slow_tick_ms(21), idle_since = 21;
  for (int k = 0; k < 9; k++) {
    // The nine unanswered probes are due 21 ticks after that answer and then every 150 ticks (75
    // s): ticks 42, 192 and so on up to 1242.
    int64_t at = slow_tick_ms(idle_since + 21 + 150 * k);
    s.push_back(wait_ms(at - now - 1));
    s.push_back(quiet());
    s.push_back(wait_ms(1));
    // An empty segment at offset 0, one below the next byte to send: the peer has already received
    // that number, so it must answer, and no data is used up.
    s.push_back(out(A, 0, 1, 0));
    now = at;
  }
  // 1371 is 21 + 9 * 150, a full interval after the ninth probe, so that last probe also gets its
  // 75 s to be answered.
  int64_t end = slow_tick_ms(idle_since + 1371);
  s.push_back(wait_ms(end - now - 1));
  s.push_back(quiet());
  s.push_back(wait_ms(1));
  // Unlike the retransmission and persist time-outs above, this one does tell the peer, with a
  // reset.
  s.push_back(out(R | A, 1, 1, 0, 5840));
  s.push_back(events("err -13"));
  s.push_back(gone());
  return s;
}
INSTANTIATE_TEST_SUITE_P(KeepAlive, TcpTable,
                         ::testing::Values(Case{"ProbesThenResetWhenSilent", keepalive_until_dropped()}), case_name);

// ---------------------------------------------------------------------------------------------------

std::vector<Case> close_cases() {
  // Tick 241, at 120250 ms, is the first one more than 240 ticks (two minutes) after a TIME_WAIT
  // entered at time 0. The rows that wait exactly this long must therefore enter the state before
  // letting any time pass.
  int64_t tw_end = slow_tick_ms(241);
  // A repeated FIN restarts TIME_WAIT: sent at 60000 ms, after tick 120, it moves the end to tick
  // 361 (180250 ms), and the row checks 1 ms before that. FIN_WAIT_2 ends at tick 41 after a full
  // close, even if acknowledgements keep coming: 5000 three times and 5249 make 20249 ms, one
  // short. After a shutdown of sending alone there is no such limit, and data is still received.
  // In LAST_ACK the two minutes run out at tick 241, before the next resend would be due at 378.
  return {
      {"ActiveCloseThroughTimeWait",
       join({passive_open(), {app_close(), out(F | A, 1, 1), state(FIN_WAIT_1), in(A, 1, 2), state(FIN_WAIT_2),
                              in(F | A, 1, 2), events("fin"), out(A, 2, 2), state(TIME_WAIT), field("time_wait", 1),
                              wait_ms(tw_end - 1), field("time_wait", 1), wait_ms(1), gone(), events("")}})},
      {"TimeWaitRestartsOnRepeatedFin",
       join({passive_open(), {app_close(), out(F | A, 1, 1), in(F | A, 1, 2), events("fin"), out(A, 2, 2),
                              wait_ms(60000), in(F | A, 1, 2), out(A, 2, 2), wait_ms(tw_end - 1),
                              field("time_wait", 1), wait_ms(60000), gone()}})},
      {"TimeWaitAnswersSynInWindowWithReset",
       join({passive_open(), {app_close(), out(F | A, 1, 1), in(F | A, 1, 2), events("fin"), out(A, 2, 2),
                              in(S, 2, 0), out(R | A, ANY, 3, 0, 5840), in(R | A, 2, 2), quiet(),
                              field("time_wait", 1)}})},
      {"PassiveClose",
       join({passive_open(), {in(F | A, 1, 1), events("fin"), out(A, 1, 2), state(CLOSE_WAIT), app_close(),
                              out(F | A, 1, 2), state(LAST_ACK), in(A, 2, 2), gone(), events("")}})},
      {"SimultaneousClose",
       join({passive_open(), {app_close(), out(F | A, 1, 1), in(F | A, 1, 1), events("fin"), out(A, 2, 2),
                              state(CLOSING), in(A, 2, 2), state(TIME_WAIT)}})},
      {"FinAndAckTogetherGoStraightToTimeWait",
       join({passive_open(), {app_close(), out(F | A, 1, 1), in(F | A, 1, 2), events("fin"), out(A, 2, 2),
                              state(TIME_WAIT)}})},
      {"CloseWithUnreadDataResets",
       join({passive_open(), {manual_window(), in(P | A, 1, 1, 100), events("recv 100"), app_close(),
                              out(R | A, 1, 101, 0, 5840), field("time_wait", 1), wait_ms(tw_end), quiet(),
                              gone()}})},
      {"DataAfterCloseIsReset",
       join({passive_open(), {app_close(), out(F | A, 1, 1), in(A, 1, 2), in(P | A, 1, 2, 50),
                              out(R | A, 2, 51, 0, 5840), events("err -13"), gone()}})},
      {"FinWait2TimesOutAfter20s",
       join({passive_open(), {app_close(), out(F | A, 1, 1), in(A, 1, 2), wait_ms(slow_tick_ms(41) - 1), events(""),
                              wait_ms(1), events("err -13"), quiet(), gone()}})},
      // Bare acknowledgements from a peer that never closes its side do not keep the connection.
      {"FinWait2EndsAfter20sThoughThePeerKeepsAcking",
       join({passive_open(), {app_close(), out(F | A, 1, 1), in(A, 1, 2), wait_ms(5000), in(A, 1, 2), wait_ms(5000),
                              in(A, 1, 2), wait_ms(5000), in(A, 1, 2), quiet(), wait_ms(slow_tick_ms(41) - 15001),
                              events(""), wait_ms(1), events("err -13"), quiet(), gone()}})},
      {"ShutdownSendOnlyStaysInFinWait2",
       join({passive_open(), {shut_tx(), out(F | A, 1, 1), in(A, 1, 2), wait_ms(60000), state(FIN_WAIT_2),
                              in(P | A, 1, 2, 10), events("recv 10"), wait_ms(250), out(A, 2, 11)}})},
      {"LastAckTimesOut",
       join({passive_open(), {in(F | A, 1, 1), events("fin"), out(A, 1, 2), app_close(), out(F | A, 1, 2),
                              wait_ms(slow_tick_ms(6)), out(F | A, 1, 2), wait_ms(slow_tick_ms(18) - slow_tick_ms(6)),
                              out(F | A, 1, 2), wait_ms(slow_tick_ms(42) - slow_tick_ms(18)), out(F | A, 1, 2),
                              wait_ms(slow_tick_ms(90) - slow_tick_ms(42)), out(F | A, 1, 2),
                              wait_ms(slow_tick_ms(186) - slow_tick_ms(90)), out(F | A, 1, 2),
                              wait_ms(slow_tick_ms(241) - slow_tick_ms(186)), events("err -13"), gone()}})},
      {"DataRefusedWithFinInFinWait2IsFreedWithTimeWait",
       join({passive_open(), {shut_tx(), out(F | A, 1, 1), in(A, 1, 2), refuse(true), in(F | A, 1, 2, 100),
                              events("refused 100"), out(A, 2, 102), state(TIME_WAIT), wait_ms(121000), gone()}})},
      {"SendShutdownThenPeerCloses",
       join({passive_open(), {shut_tx(), out(F | A, 1, 1), in(F | A, 1, 2), events("fin"), out(A, 2, 2),
                              state(TIME_WAIT)}})},
  };
}
INSTANTIATE_TEST_SUITE_P(Close, TcpTable, ::testing::ValuesIn(close_cases()), case_name);

}  // namespace
