// Test entry of the tunnel's test programs: the once-per-process tunnel start-up (logger, reactor clock,
// network layer) with the logger's lines captured for the tests instead of printed. Programs that hold
// the local proxy (QV_TEST_QUIET_PROXY) keep its lines out of the output; programs that run the tunnel
// core (QV_TEST_TUNRELAY_INIT) start it once here. QV_TUNNEL_LOG=1 also prints every line (for
// debugging a failing case).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/BLog.h"
#include "support/tunnel_log_capture.h"
#include "system/BNetwork.h"
#include "system/BTime.h"
#ifdef QV_TEST_QUIET_PROXY
#include "sock5unit.h"
#endif
#ifdef QV_TEST_TUNRELAY_INIT
#include "tunrelay/tunrelay.h"
#endif

namespace {

constexpr std::size_t kMaxLines = 200000;

std::mutex g_logMutex;
std::vector<std::string> g_log;
const bool g_print = std::getenv("QV_TUNNEL_LOG") != nullptr;

void captureLine(const char *text)
{
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_print) {
    std::fputs(text, stderr);
  }
  if (g_log.size() < kMaxLines) {
    g_log.emplace_back(text);
  }
}

#ifdef QV_TEST_QUIET_PROXY
void quietProxy(ProxyLogKind, const char *) {}
#endif

} // namespace

namespace logcapture {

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

bool logContains(const std::string &needle) { return logCount(needle) > 0; }

} // namespace logcapture

int main(int argc, char **argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  BLog_Init(vo_log, vo_log_free);
  BLog_SetLineWriter(captureLine);
#ifdef QV_TEST_QUIET_PROXY
  sock5unit_set_log(quietProxy);
#endif
  btime_init();
  BNetwork_GlobalInit();
#ifdef QV_TEST_TUNRELAY_INIT
  tunrelay_process_init();
#endif
  return RUN_ALL_TESTS();
}
