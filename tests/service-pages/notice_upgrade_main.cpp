// The notice upgrade test's program. Run by ctest it is the test, with a home folder of its own; run with
// "--open-old-notices <schema>" it is one child run of the test (its home folder given by the test).
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace noticeupgrade {
int runChild(const QString &schemaName);
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--open-old-notices") == 0) {
        if (qEnvironmentVariableIsEmpty("QV_HOME_OVERRIDE"))
            return 2; // never the user's own profile
        QCoreApplication app(argc, argv);
        return noticeupgrade::runChild(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
