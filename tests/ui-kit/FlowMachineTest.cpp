/*
 * Drives a state machine through a small connection flow and checks which moves it accepts, in
 * what order its hooks run and what a refused move leaves behind. connectFlow() builds a fresh
 * machine whose hooks write to the calling test's own journal, so the journal records the order.
 */
#include <QStringList>

#include <gtest/gtest.h>

#include "UI/FlowMachine.h"
#include "support/log_capture.h"

namespace {

enum class Step { Idle, Connecting, Queued, Connected, Failed };

QString stepName(Step s)
{
    switch (s) {
    case Step::Idle: return QStringLiteral("Idle");
    case Step::Connecting: return QStringLiteral("Connecting");
    case Step::Queued: return QStringLiteral("Queued");
    case Step::Connected: return QStringLiteral("Connected");
    case Step::Failed: return QStringLiteral("Failed");
    }
    // The switch has no default, so a compiler can warn when a step lacks a name; this return
    // serves values outside the enum.
    return {};
}

// The hooks keep a reference to journal, so it must outlive the returned machine. They do not
// capture flow, which is why the local one can be returned.
UI::FlowMachine<Step> connectFlow(QStringList &journal)
{
    UI::FlowMachine<Step> flow(QStringLiteral("connect"), Step::Idle, stepName);
    flow.allow(Step::Idle, Step::Connecting)
        .allow(Step::Connecting, {Step::Queued, Step::Connected})
        .allow(Step::Queued, Step::Connected)
        .allowFrom({Step::Connecting, Step::Queued}, Step::Failed)
        .allow(Step::Failed, Step::Idle);
    for (Step s : {Step::Idle, Step::Connecting, Step::Queued, Step::Connected, Step::Failed}) {
        flow.onEnter(s, [&journal, s](Step, Step) { journal << "enter " + stepName(s); });
        flow.onLeave(s, [&journal, s](Step, Step) { journal << "leave " + stepName(s); });
    }
    return flow;
}

TEST(FlowMachine, DeclaredMovesRunLeaveThenEnter)
{
    QStringList journal;
    auto flow = connectFlow(journal);
    EXPECT_TRUE(flow.go(Step::Connecting));
    EXPECT_TRUE(flow.go(Step::Queued));
    EXPECT_TRUE(flow.go(Step::Connected));
    EXPECT_EQ(flow.state(), Step::Connected);
    EXPECT_EQ(journal, QStringList({"leave Idle", "enter Connecting", "leave Connecting", "enter Queued",
                                    "leave Queued", "enter Connected"}));
}

TEST(FlowMachine, UndeclaredMoveIsRefusedLoggedAndChangesNothing)
{
    struct Case
    {
        const char *name;
        QList<Step> before;
        Step refused;
    };
    const Case cases[] = {
        {"skip a step", {}, Step::Connected},
        {"back to where it is", {Step::Connecting}, Step::Connecting},
        {"leave the end state", {Step::Connecting, Step::Connected}, Step::Idle},
        {"fail from idle", {}, Step::Failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList journal;
        auto flow = connectFlow(journal);
        for (Step s : c.before)
            ASSERT_TRUE(flow.go(s));
        const Step at = flow.state();
        journal.clear();
        // Starts after the setup moves, so the single warning expected below belongs to the
        // refused move alone.
        LogCapture log;
        EXPECT_FALSE(flow.go(c.refused));
        EXPECT_EQ(flow.state(), at);
        EXPECT_TRUE(journal.isEmpty()) << "no hook runs for a refused move";
        const QStringList warnings = log.messages(QtWarningMsg);
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_EQ(warnings.first(), QStringLiteral("connect refused %1 -> %2").arg(stepName(at), stepName(c.refused)));
    }
}

TEST(FlowMachine, EnterHookMayStartTheNextMove)
{
    QStringList journal;
    auto flow = connectFlow(journal);
    // A connection that fails as soon as it starts.
    flow.onEnter(Step::Connecting, [&flow, &journal](Step, Step) {
        // This hook takes the place of the one from connectFlow(): the journal holds "enter
        // Connecting" once.
        journal << "enter Connecting";
        EXPECT_EQ(flow.state(), Step::Connecting);
        flow.go(Step::Failed);
    });
    // The outer go() still returns true, since its own move was made, though the nested one has
    // already taken the state on to Failed.
    EXPECT_TRUE(flow.go(Step::Connecting));
    EXPECT_EQ(flow.state(), Step::Failed);
    EXPECT_EQ(journal, QStringList({"leave Idle", "enter Connecting", "leave Connecting", "enter Failed"}));
}

} // namespace
