#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "Platform/UserDefaultsStore.h"
#include "UI/Setting.h"

// Each test process gets a home and a user-defaults file of its own. Widgets run offscreen unless the
// screenshot script asks for the X server it started (QV_SCREENS_XVFB).
int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsSet("QV_SCREENS_XVFB"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Pages that show the client's version read it from the application.
    if (QCoreApplication::applicationVersion().isEmpty())
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    UserDefaultsStore::setStandard(
        std::make_shared<UserDefaultsStore>(home.filePath(QStringLiteral("UserDefaults.plist"))));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    UI::SettingsWriter::instance().flush();
    UserDefaultsStore::setStandard(nullptr);
    return result;
}
