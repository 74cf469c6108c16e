/*
 * Checks the channel logger from level filtering to the finished text. Messages go in through a
 * single call or through a begin, append and finish sequence, and the tests read the resulting
 * lines from a capture buffer that they clear first. The separate formatter that adds the date and
 * elapsed time is called directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/BLog.h"
#include "tunnel_test_util.h"

TEST(ChannelLogger, LevelsPerChannelDecideWhatIsWritten)
{
  struct Case {
    int channel;
    int level;
    int expected;
  };
  const Case cases[] = {
    {BLOG_CHANNEL_dadod, BLOG_DEBUG, 0},  {BLOG_CHANNEL_dadod, BLOG_INFO, 1},
    {BLOG_CHANNEL_dadod, BLOG_ERROR, 1},  {BLOG_CHANNEL_uclooper, BLOG_INFO, 0},
    {BLOG_CHANNEL_uclooper, BLOG_NOTICE, 1}, {BLOG_CHANNEL_ucsignal, BLOG_INFO, 0},
    {BLOG_CHANNEL_BPredicate, BLOG_NOTICE, 1}, {BLOG_CHANNEL_ncd_objref, BLOG_INFO, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(BLog_WouldLog(c.channel, c.level), c.expected) << BLog_ChannelName(c.channel) << " " << c.level;
  }
  EXPECT_STREQ(BLog_ChannelName(BLOG_CHANNEL_PacketProtoDecoder), "PacketProtoDecoder");
  // Channel numbers start at 0, so 146 is the last of 147.
  EXPECT_STREQ(BLog_ChannelName(146), "ncd_objref");
  EXPECT_EQ(BLOG_NUM_CHANNELS, 147);
}

TEST(ChannelLogger, LineFormatAndDebugLinesDropped)
{
  clearCapturedLog();
  BLog_LogToChannel(BLOG_CHANNEL_dadod, BLOG_DEBUG, "device: received packet");
  BLog_LogToChannel(BLOG_CHANNEL_dadod, BLOG_INFO, "accepted");
  BLog_LogToChannel(BLOG_CHANNEL_dadod, BLOG_NOTICE, "entering loop");
  std::vector<std::string> lines = capturedLog();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO(dadod): accepted\n");
  EXPECT_EQ(lines[1], "NOTICE(dadod): entering loop\n");
}

TEST(ChannelLogger, LongLinesAreCutTwice)
{
  clearCapturedLog();
  std::string longText(3000, 'x');
  BLog_LogToChannel(BLOG_CHANNEL_dadod, BLOG_INFO, "%s", longText.c_str());
  std::vector<std::string> lines = capturedLog();
  ASSERT_EQ(lines.size(), 1u);
  // The logger keeps 2,047 characters of text.
  EXPECT_EQ(lines[0], "INFO(dadod): " + std::string(2047, 'x') + "\n");

  // The line writer keeps 1,023 characters of its text.
  char out[WRITETOLOG_MAX + 128];
  // Month, day and time are padded to two digits, and 12.3456 is rounded to 12.346.
  int n = dadod_formatLogLine(out, sizeof(out), 2027, 1, 5, 3, 4, 9, 12.3456, lines[0].c_str());
  std::string s(out, static_cast<size_t>(n));
  const std::string prefix = "2027-01-05 03:04:09 12.346: ";
  ASSERT_EQ(s.substr(0, prefix.size()), prefix);
  // The line passed in has 13 + 2047 + 1 = 2061 characters. The limit applies to that whole line,
  // channel tag included, but not to the date prefix.
  EXPECT_EQ(s.size() - prefix.size(), 1023u);
}

TEST(ChannelLogger, BuildsALinePieceByPiece)
{
  clearCapturedLog();
  BLog_Begin();
  // Pieces are joined with nothing between them, so the separator belongs to the piece itself; 3
  // prints as 00003.
  BLog_Append("%05d (%s %s): ", 3, "1.2.3.4:80", "10.0.0.1:5000");
  BLog_Append("connected");
  BLog_Finish(BLOG_CHANNEL_dadod, BLOG_INFO);
  EXPECT_TRUE(logContains("INFO(dadod): 00003 (1.2.3.4:80 10.0.0.1:5000): connected\n"));
}

TEST(ChannelLoggerDeath, MisuseIsFatal)
{
  EXPECT_TUNNEL_ASSERT(BLog_Init(vo_log, vo_log_free), "dadod/base/BLog.cpp:[0-9]+ Assertion failed");
  EXPECT_TUNNEL_ASSERT(
    {
      BLog_Begin();
      BLog_Begin();
    },
    "Assertion failed");
  EXPECT_TUNNEL_ASSERT(BLog_LogToChannel(BLOG_CHANNEL_dadod, 6, "x"), "Assertion failed");
}

TEST(ChannelLogger, TickIsMonotonicMilliseconds)
{
  uint64_t a = GetSystemTick();
  usleep(3000);
  uint64_t b = GetSystemTick();
  // Holds even when ticks are cut to whole milliseconds: 10.9 reads as 10, and 3 ms later 13.9
  // reads as 13.
  EXPECT_GE(b, a + 3);
}
