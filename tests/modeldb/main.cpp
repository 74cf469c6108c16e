// Model database tests: one QCoreApplication (completions are delivered on its thread) and a private
// home folder, so the shared database lives in a temporary cache folder and never in a real profile.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
