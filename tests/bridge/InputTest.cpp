// Input forwarding: direct engine calls, clamped positions, lock variants (the idle restarts each input
// makes: the composition root's test, through the hook the root sets).
#include "BridgeTestSupport.h"

using namespace bridgetest;

namespace {

using InputTest = BridgeFixture;

struct ClampCase
{
    int x, y;
    int wantX, wantY;
};

TEST_F(InputTest, PositionsAreClampedToTheInputSpaceAndTheRestPassesUnchanged)
{
    const std::vector<ClampCase> cases = {
        {-5, 2000, 0, 1079}, {1919, 1079, 1919, 1079}, {1920, 1080, 1919, 1079}, {0, 0, 0, 0},
        {100, -1, 100, 0},   {INT32_MIN, INT32_MAX, 0, 1079},
    };
    for (const ClampCase &c : cases) {
        const QStringList before = engine.calls();
        bridge->vClienMouseMovedWithAbsX(c.x, c.y, -120, -4000, 7);
        bridge->vClienMousePressedWithAbsx(c.x, c.y, 3, 9); // button 9 goes on; the engine refuses it
        bridge->vClienMouseReleasedWithAbsx(c.x, c.y, 0, 1);
        const QStringList calls = engine.calls().mid(before.size());
        ASSERT_EQ(calls.size(), 3);
        EXPECT_EQ(calls[0], QStringLiteral("mouseMoved %1 %2 -120 -4000 7").arg(c.wantX).arg(c.wantY));
        EXPECT_EQ(calls[1], QStringLiteral("mousePressed %1 %2 3 9").arg(c.wantX).arg(c.wantY));
        EXPECT_EQ(calls[2], QStringLiteral("mouseReleased %1 %2 0 1").arg(c.wantX).arg(c.wantY));
    }
}

TEST_F(InputTest, LockVariantsPressNowAndReleaseFiftyMillisecondsLater)
{
    bridge->vClienKeyLockWithKeycode(0x9D); // extended code, passed unchanged
    bridge->vClienMouseLockWithAbsx(5000, 10, 0, 1);
    EXPECT_EQ(engine.calls(), (QStringList{QStringLiteral("keyPressed 157"), QStringLiteral("mousePressed 1919 10 0 1")}));
    ASSERT_EQ(scheduler.tasks.size(), 2u);
    EXPECT_DOUBLE_EQ(scheduler.tasks[0].seconds, 0.05);
    EXPECT_DOUBLE_EQ(scheduler.tasks[1].seconds, 0.05);
    scheduler.runAll();
    EXPECT_EQ(engine.calls().mid(2),
              (QStringList{QStringLiteral("keyReleased 157"), QStringLiteral("mouseReleased 1919 10 0 1")}));
}

TEST_F(InputTest, ADelayedReleaseOfADestroyedBridgeDoesNothing)
{
    bridge->vClienKeyLockWithKeycode(1);
    bridge.reset();
    scheduler.runAll();
    EXPECT_EQ(engine.calls(), QStringList{QStringLiteral("keyPressed 1")});
}

TEST_F(InputTest, SessionViewIsHandedToTheEngine)
{
    auto *view = reinterpret_cast<UC::VideoSurface *>(0x1000);
    bridge->vCSetSafaceView(view);
    EXPECT_EQ(engine.surface, view);
    bridge->vCSetSafaceView(nullptr);
    EXPECT_EQ(engine.surface, nullptr);
}

} // namespace
