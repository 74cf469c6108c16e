// Runner of the Qt-side tests that need no widgets: one QCoreApplication for the whole run (queued
// notifications and timers are delivered by turning its loop) and a private home, so that nothing
// the tests write touches the user's real files.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "crash_trace.h"

int main(int argc, char **argv)
{
    qvtest::installCrashTrace();
    QTemporaryDir home;
    if (home.isValid())
        qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
