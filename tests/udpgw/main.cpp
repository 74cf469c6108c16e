// Test entry: the once-per-process tunnel start-up (logger, reactor clock, network layer), with the
// logger's lines captured for the tests, and the local proxy's lines kept out of the output.
#include <gtest/gtest.h>

#include <mutex>

#include "base/BLog.h"
#include "sock5unit.h"
#include "system/BNetwork.h"
#include "system/BTime.h"
#include "udpgw_kit.h"

namespace {

std::mutex g_logMutex;
std::vector<std::string> g_log;

void captureLine(const char *text)
{
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.emplace_back(text);
}

void quietProxy(ProxyLogKind, const char *) {}

} // namespace

namespace udpgwtest {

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

int logCount(const std::string &needle)
{
  std::lock_guard<std::mutex> lock(g_logMutex);
  int n = 0;
  for (const std::string &line : g_log) {
    if (line.find(needle) != std::string::npos) {
      n++;
    }
  }
  return n;
}

bool logContains(const std::string &needle)
{
  return logCount(needle) > 0;
}

} // namespace udpgwtest

int main(int argc, char **argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  BLog_Init(vo_log, vo_log_free);
  BLog_SetLineWriter(captureLine);
  btime_init();
  BNetwork_GlobalInit();
  sock5unit_set_log(quietProxy);
  return RUN_ALL_TESTS();
}
