#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "Platform/UserDefaultsStore.h"

// Every test process gets a home of its own (config.plist, user defaults, the single-instance lock), so
// tests never touch a real profile and run side by side.
int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    // Test discovery runs the binary without the test environment; widgets need no desktop here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(home.filePath(QStringLiteral("UserDefaults.plist"))));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    UserDefaultsStore::setStandard(nullptr);
    return result;
}
