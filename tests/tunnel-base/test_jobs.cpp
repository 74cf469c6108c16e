/*
 * Pins down the order in which a job group runs its jobs: as a stack, with the most recently set
 * job on top. The fixture owns four jobs named A to D, whose shared handler appends the job's name
 * to a string and may set another job or itself. Tests set jobs by name, drain the group and
 * compare the string. The last test covers the uses that must abort.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/BPending.h"
#include "tunnel_test_util.h"

namespace {

struct JobRecorder;

struct Job {
  JobRecorder *rec;
  char name;
  BPending job;
  Job *setOnRun = nullptr; // job this job's handler sets
  bool setSelfOnce = false;
};

struct JobRecorder {
  std::string order;
};

void jobHandler(void *user)
{
  auto *j = static_cast<Job *>(user);
  j->rec->order += j->name;
  if (j->setOnRun) {
    BPending_Set(&j->setOnRun->job);
  }
  if (j->setSelfOnce) {
    // Cleared before the job is set again; otherwise it would set itself on every run and the
    // drain would never end.
    j->setSelfOnce = false;
    BPending_Set(&j->job);
  }
}

class JobsTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_live = DebugObjectGlobal_Count();
    BPendingGroup_Init(&m_group);
    for (int i = 0; i < 4; i++) {
      m_jobs[i].rec = &m_rec;
      m_jobs[i].name = static_cast<char>('A' + i);
      BPending_Init(&m_jobs[i].job, &m_group, jobHandler, &m_jobs[i]);
    }
  }
  void TearDown() override
  {
    // Jobs go before their group, because freeing a group that still has live jobs is fatal.
    for (Job &j : m_jobs) {
      BPending_Free(&j.job);
    }
    BPendingGroup_Free(&m_group);
    EXPECT_EQ(DebugObjectGlobal_Count(), m_live);
  }
  void set(const char *names)
  {
    for (const char *p = names; *p; p++) {
      BPending_Set(&m_jobs[*p - 'A'].job);
    }
  }
  // Accepts 'A' to 'D' only; the letter is turned straight into an array index.
  Job &job(char name) { return m_jobs[name - 'A']; }

  BPendingGroup m_group;
  Job m_jobs[4];
  JobRecorder m_rec;
  int m_live = 0;
};

} // namespace

TEST_F(JobsTest, RunMostRecentlySetFirst)
{
  struct Case {
    const char *set;
    const char *expected;
  };
  // Setting a job that is already set moves it to the top; it runs once.
  const Case cases[] = {{"ABC", "CBA"}, {"ABCB", "BCA"}, {"AA", "A"}, {"ABCA", "ACB"}, {"", ""}};
  for (const Case &c : cases) {
    m_rec.order.clear();
    set(c.set);
    runJobs(&m_group);
    EXPECT_EQ(m_rec.order, c.expected) << "set " << c.set;
    EXPECT_FALSE(BPendingGroup_HasJobs(&m_group));
  }
}

TEST_F(JobsTest, FollowUpJobsRunBeforeOlderOnes)
{
  // C is on top and runs first. It sets D above the waiting B and A, which gives C, D, B, A.
  job('C').setOnRun = &job('D');
  set("ABC");
  runJobs(&m_group);
  EXPECT_EQ(m_rec.order, "CDBA");
}

TEST_F(JobsTest, HandlerSettingItselfRunsAgainFirst)
{
  job('B').setSelfOnce = true;
  set("AB");
  runJobs(&m_group);
  // B sits above A, runs, puts itself back on top and runs again before A gets its turn.
  EXPECT_EQ(m_rec.order, "BBA");
}

TEST_F(JobsTest, UnsetAndFreeRemoveSilently)
{
  EXPECT_FALSE(BPendingGroup_HasJobs(&m_group));
  BPending_Unset(&job('A').job); // not set: nothing happens
  set("ABC");
  EXPECT_TRUE(BPending_IsSet(&job('B').job));
  BPending_Unset(&job('B').job);
  EXPECT_FALSE(BPending_IsSet(&job('B').job));
  // C is still set here; freeing it takes it off the group without running it.
  BPending_Free(&job('C').job);
  runJobs(&m_group);
  EXPECT_EQ(m_rec.order, "A");
  BPending_Init(&job('C').job, &m_group, jobHandler, &job('C')); // for TearDown
}

TEST_F(JobsTest, MarkerJobSeparatesConsequences)
{
  // The synchronisation pattern: a marker with no handler, consequences set above it, run down to it.
  BPending marker;
  BPending_Init(&marker, &m_group, nullptr, nullptr);
  set("A");
  BPending_Set(&marker);
  job('B').setOnRun = &job('C');
  set("B");
  // The stack is A, marker, B. B runs and sets C above the marker, C runs, and the marker is then
  // on top, so A stays waiting. The loop must stop before executing the marker, which has no
  // handler.
  while (BPendingGroup_PeekJob(&m_group) != &marker.base) {
    BPendingGroup_ExecuteJob(&m_group);
  }
  EXPECT_EQ(m_rec.order, "BC");
  // Removes the marker first, since the drain below would otherwise reach it.
  BPending_Free(&marker);
  runJobs(&m_group);
  EXPECT_EQ(m_rec.order, "BCA");
}

TEST(JobsDeath, BrokenRulesAreFatal)
{
  BPendingGroup g;
  BPendingGroup_Init(&g);
  BPending j;
  BPending_Init(&j, &g, [](void *) {}, nullptr);
  // A live job, even one that is not set, keeps the group from being freed.
  EXPECT_TUNNEL_ASSERT(BPendingGroup_Free(&g), "dadod/base/BPending.cpp:[0-9]+ Assertion failed");
  // The job exists but is not set, so there is nothing to execute.
  EXPECT_TUNNEL_ASSERT(BPendingGroup_ExecuteJob(&g), "Assertion failed");
  BPending marker;
  BPending_Init(&marker, &g, nullptr, nullptr);
  BPending_Set(&marker);
  EXPECT_TUNNEL_ASSERT(BPendingGroup_ExecuteJob(&g), "Assertion failed");
  BPending_Free(&marker);
  BPending_Free(&j);
  EXPECT_TUNNEL_ASSERT(BPending_Set(&j), "Assertion failed"); // used after free
  BPendingGroup_Free(&g);
}
