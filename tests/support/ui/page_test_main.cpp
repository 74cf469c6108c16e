#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "Platform/UserDefaultsStore.h"
#include "UI/Setting.h"

namespace {

// Every test starts from empty user defaults of its own, as a new user's client does: what one test writes
// (a guide seen, terms accepted, a room chosen) never reaches the next, in whatever order they run.
class FreshUserDefaults : public ::testing::EmptyTestEventListener
{
public:
    explicit FreshUserDefaults(QString folder)
        : m_folder(std::move(folder))
    {
    }

    void OnTestStart(const ::testing::TestInfo &) override
    {
        const QString path = QDir(m_folder).filePath(QStringLiteral("UserDefaults-%1.plist").arg(++m_count));
        UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(path));
    }

    // Writes still pending from the test go to its own store before the next test gets a new one.
    void OnTestEnd(const ::testing::TestInfo &) override { UI::SettingsWriter::instance().flush(); }

private:
    QString m_folder;
    int m_count = 0;
};

} // namespace

// Each test process gets a home of its own and each test a user-defaults file of its own. Widgets run
// offscreen unless the screenshot script asks for the X server it started (QV_SCREENS_XVFB).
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
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshUserDefaults(home.path()));
    const int result = RUN_ALL_TESTS();
    UI::SettingsWriter::instance().flush();
    UserDefaultsStore::setStandard(nullptr);
    return result;
}
