// Test entry: the once-per-process tunnel start-up (logger, reactor clock, network layer), with the
// logger's lines captured for the tests instead of printed.
#include <gtest/gtest.h>

#include <mutex>

#include "base/BLog.h"
#include "system/BNetwork.h"
#include "system/BTime.h"
#include "tunnel_test_util.h"

namespace {

std::mutex g_logMutex;
std::vector<std::string> g_log;

void captureLine(const char *text)
{
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.emplace_back(text);
}

} // namespace

std::vector<std::string> capturedLog()
{
  std::lock_guard<std::mutex> lock(g_logMutex);
  return g_log;
}

void clearCapturedLog()
{
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.clear();
}

bool logContains(const std::string &needle)
{
  std::lock_guard<std::mutex> lock(g_logMutex);
  for (const std::string &line : g_log) {
    if (line.find(needle) != std::string::npos) {
      return true;
    }
  }
  return false;
}

int main(int argc, char **argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  BLog_Init(vo_log, vo_log_free);
  BLog_SetLineWriter(captureLine);
  btime_init();
  BNetwork_GlobalInit();
  return RUN_ALL_TESTS();
}
