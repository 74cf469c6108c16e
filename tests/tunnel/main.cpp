// Test entry: the tunnel's logger writes into a capture the tests can search; the proxy stays quiet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/BLog.h"
#include "sock5unit.h"
#include "system/BNetwork.h"
#include "system/BTime.h"
#include "tunnel_kit.h"

namespace {

std::mutex g_logMutex;
std::vector<std::string> g_log;

// QV_TUNNEL_LOG=1 also prints every line (for debugging a failing case).
const bool g_print = std::getenv("QV_TUNNEL_LOG") != nullptr;

void captureLine(const char *text)
{
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_print) {
    std::fputs(text, stderr);
  }
  if (g_log.size() < 200000) {
    g_log.emplace_back(text);
  }
}

void quietProxy(ProxyLogKind, const char *) {}

} // namespace

namespace tuntest {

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

void clearLog()
{
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.clear();
}

} // namespace tuntest

int main(int argc, char **argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  BLog_Init(vo_log, vo_log_free);
  BLog_SetLineWriter(captureLine);
  sock5unit_set_log(quietProxy);
  BNetwork_GlobalInit();
  tunrelay_process_init();
  return RUN_ALL_TESTS();
}
