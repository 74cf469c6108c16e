// Helpers shared by the tunnel foundation tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/BPending.h"
#include "base/debug.h"
#include "support/tunnel_log_capture.h"
#include "system/BReactor.h"

// Every line the tunnel's logger wrote since the last clear (the shared test entry installs the capture).
using logcapture::capturedLog;
using logcapture::clearCapturedLog;
using logcapture::logContains;

// Runs the jobs of a group until none is set (flow tests drive components without a kernel wait).
inline void runJobs(BPendingGroup *g)
{
  int guard = 0;
  while (BPendingGroup_HasJobs(g)) {
    ASSERT_LT(++guard, 10000000) << "jobs keep setting each other";
    BPendingGroup_ExecuteJob(g);
  }
}

// A fixture with a live reactor; at the end every tunnel object made by the test must have been freed.
class ReactorTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_liveBefore = DebugObjectGlobal_Count();
    ASSERT_TRUE(BReactor_Init(&m_reactor));
    BTimer_Init(&m_guard, 10000, guardHandler, this);
    BReactor_SetTimer(&m_reactor, &m_guard);
  }

  void TearDown() override
  {
    BReactor_RemoveTimer(&m_reactor, &m_guard);
    BReactor_Free(&m_reactor);
    EXPECT_EQ(DebugObjectGlobal_Count(), m_liveBefore) << "tunnel objects left alive";
  }

  // Runs the loop until a handler or another thread quits; a guard timer ends a stuck test with code 99.
  // A quit asked before run() is kept (the loop returns at once, as the reactor does); the flag is cleared
  // once the loop has returned, so that the next run() waits again.
  int run()
  {
    const int code = BReactor_Exec(&m_reactor);
    m_reactor.exiting.store(0);
    return code;
  }

  BPendingGroup *pg() { return BReactor_PendingGroup(&m_reactor); }

  static void guardHandler(void *user)
  {
    auto *self = static_cast<ReactorTest *>(user);
    ADD_FAILURE() << "reactor guard timer fired";
    BReactor_Quit(&self->m_reactor, 99);
  }

  BReactor m_reactor;
  BTimer m_guard;
  int m_liveBefore = 0;
};

// Death tests: the tunnel prints its assertion line to standard output; send it where gtest looks.
#define EXPECT_TUNNEL_ASSERT(stmt, regex) \
  EXPECT_DEATH( \
    { \
      dup2(2, 1); \
      stmt; \
    }, \
    regex)
