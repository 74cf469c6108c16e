/*
 * Keeps one process-wide flag that both init forms set and that BDatagram_Init asserts before it
 * creates a socket.
 */
#include "system/BNetwork.h"

#include <csignal>

#include <atomic>

#include "base/BLog.h"
#include "base/debug.h"

#define BLOG_CURRENT_CHANNEL BLOG_CHANNEL_BNetwork

namespace {
std::atomic<int> g_initialized{0};
}

int BNetwork_GlobalInit()
{
  DADOD_ASSERT(!g_initialized.load());
  struct sigaction act = {};
  act.sa_handler = SIG_IGN;
  sigemptyset(&act.sa_mask);
  // By default SIGPIPE ends the process when it writes to a stream whose peer has closed.
  if (sigaction(SIGPIPE, &act, nullptr) < 0) {
    BLog(BLOG_ERROR, "sigaction failed");
    return 0;
  }
  g_initialized.store(1);
  return 1;
}

int BNetwork_GlobalInit_skip()
{
  g_initialized.store(1);
  return 1;
}

int BNetwork_IsInitialized()
{
  return g_initialized.load();
}

void BNetwork_Assert()
{
  DADOD_ASSERT(g_initialized.load());
}
