// Entry of the guide tests that need a real X server (the GL video widget): a private Xvfb for this
// process on the xcb platform, else the offscreen platform (the GL test then skips, saying why). Each
// process gets a home and a user-defaults file of its own.

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "Platform/UserDefaultsStore.h"
#include "UI/Setting.h"
#include "support/private_xvfb.h"

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    qvtest::usePrivateXvfb(qvtest::listingOnly(argc, argv));
    int result = 0;
    {
        QApplication app(argc, argv);
        UserDefaultsStore::setStandard(
            std::make_shared<UserDefaultsStore>(home.filePath(QStringLiteral("UserDefaults.plist"))));
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
        UI::SettingsWriter::instance().flush();
        UserDefaultsStore::setStandard(nullptr);
    }
    qvtest::stopPrivateXvfb();
    return result;
}
