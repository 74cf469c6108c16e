/*
 * Checks how SingleInstance lets one client per folder and name run while later launches ask it to
 * come forward. Two objects in one process stand for two launches: the first claims, the second is
 * refused and notifies, and a signal spy on the first sees the request once the event loop runs.
 */
#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "Shell/SingleInstance.h"

namespace {

// The process id in the name keeps test programs running side by side off each other's sockets;
// each test also gets a fresh folder.
class SingleInstanceTest : public ::testing::Test
{
protected:
    QString name() const { return QStringLiteral("qvtest-%1-single").arg(::getpid()); }
    QTemporaryDir dir;
};

TEST_F(SingleInstanceTest, SecondLaunchRaisesTheFirstInsteadOfStarting)
{
    SingleInstance first(dir.path(), name());
    ASSERT_TRUE(first.claim());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);

    SingleInstance second(dir.path(), name());
    EXPECT_FALSE(second.claim());
    EXPECT_FALSE(second.isPrimary());
    EXPECT_TRUE(second.notifyPrimary(2000));
    EXPECT_TRUE(raised.wait(2000));
    EXPECT_EQ(raised.count(), 1);
}

TEST_F(SingleInstanceTest, ALaterLaunchMayStartOnceTheFirstHasEnded)
{
    {
        // The scope destroys the first instance, and with it the claim, before the next one tries.
        SingleInstance first(dir.path(), name());
        ASSERT_TRUE(first.claim());
    }
    SingleInstance next(dir.path(), name());
    EXPECT_TRUE(next.claim());
}

TEST_F(SingleInstanceTest, SocketLeftByADeadClientIsTakenOver)
{
    // This server takes the name without any claim in the folder, so claim() must succeed although
    // the name is in use.
    QLocalServer leftover;
    ASSERT_TRUE(leftover.listen(name()));
    SingleInstance first(dir.path(), name());
    ASSERT_TRUE(first.claim());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    SingleInstance second(dir.path(), name());
    ASSERT_FALSE(second.claim());
    EXPECT_TRUE(second.notifyPrimary(2000));
    EXPECT_TRUE(raised.wait(2000));
}

TEST_F(SingleInstanceTest, OtherRequestsDoNotRaise)
{
    SingleInstance first(dir.path(), name());
    ASSERT_TRUE(first.claim());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    QLocalSocket socket;
    socket.connectToServer(name());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("quit\n" + QByteArray(200, 'x'));
    socket.waitForBytesWritten(2000);
    EXPECT_FALSE(raised.wait(300));
}

TEST_F(SingleInstanceTest, NobodyAnsweringIsReported)
{
    SingleInstance lonely(dir.path(), name() + QStringLiteral("-none"));
    EXPECT_FALSE(lonely.notifyPrimary(200));
}

} // namespace
