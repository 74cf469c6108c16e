// The credential store on a real desktop keyring: the test starts a session bus of its own and a keyring
// daemon on it (in a private home), then checks that a password survives a new store and a restart of the
// daemon, and that none of the files the client writes holds a password in clear. Where no bus or keyring
// daemon can be started, every test skips with a line that says why.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "CommonTool/HelpMethod.h"
#include "Engine/Events/EngineEvents.h"
#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "Moudule/AutoLogin/ConfigTool.h"
#include "Moudule/AutoLogin/RememberedAccounts.h"
#include "Platform/AppPaths.h"
#include "Platform/UserDefaultsStore.h"
#include "Shell/KeyringCredentialStore.h"
#include "support/FakeEngineEvents.h"
#include "support/qtloop.h"
#include "support/ui/ManualClock.h"

namespace {

const QByteArray kUnlockPassword = "keyring-unlock-7Q";
const QString kService = QStringLiteral("QVClient-test");

// The private session: a home, a session bus and the keyring daemon on it.
class KeyringSession
{
public:
    bool start(QString *why)
    {
        if (!home.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (dbus.isEmpty() || keyring.isEmpty()) {
            *why = QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed (scripts/setup installs both)");
            return false;
        }
        m_keyringProgram = keyring;
        QDir(home.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("run")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
        // No desktop of the machine's may answer in our place.
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");

        bus.setProgram(dbus);
        bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        bus.start();
        if (!bus.waitForStarted(5000) || !bus.waitForReadyRead(5000)) {
            *why = QStringLiteral("the session bus did not start");
            return false;
        }
        const QByteArray address = bus.readLine().trimmed();
        if (address.isEmpty()) {
            *why = QStringLiteral("the session bus gave no address");
            return false;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        if (!startKeyring()) {
            *why = QStringLiteral("the keyring daemon did not come up on the session bus");
            return false;
        }
        return true;
    }

    bool startKeyring()
    {
        keyringDaemon = std::make_unique<QProcess>();
        keyringDaemon->setProgram(m_keyringProgram);
        keyringDaemon->setArguments(
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        keyringDaemon->start();
        if (!keyringDaemon->waitForStarted(5000))
            return false;
        keyringDaemon->write(kUnlockPassword);
        keyringDaemon->closeWriteChannel();
        return waitForService(true);
    }

    bool stopKeyring()
    {
        if (!keyringDaemon)
            return true;
        keyringDaemon->terminate();
        const bool ended = keyringDaemon->waitForFinished(5000);
        keyringDaemon.reset();
        return ended && waitForService(false);
    }

    void stop()
    {
        stopKeyring();
        bus.terminate();
        bus.waitForFinished(5000);
    }

    static bool waitForService(bool present)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            QDBusConnectionInterface *iface = QDBusConnection::sessionBus().interface();
            if (iface && iface->isServiceRegistered(QString::fromLatin1(KeyringCredentialStore::kSecretServiceName)).value()
                             == present)
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return false;
    }

    QTemporaryDir home;
    QProcess bus;
    std::unique_ptr<QProcess> keyringDaemon;

private:
    QString m_keyringProgram;
};

KeyringSession *g_session = nullptr;
QString g_unavailable;

class KeyringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_session)
            GTEST_SKIP() << "no keyring for this test: " << g_unavailable.toStdString();
    }
};

TEST_F(KeyringTest, PasswordSurvivesANewStoreAndARestartOfTheKeyring)
{
    {
        KeyringCredentialStore store(kService);
        ASSERT_TRUE(store.available());
        EXPECT_FALSE(store.password(QStringLiteral("alice")));
        ASSERT_TRUE(store.setPassword(QStringLiteral("alice"), QStringLiteral("päss-Wörd-1")));
        ASSERT_TRUE(store.setPassword(QStringLiteral("bob"), QStringLiteral("bob-pw")));
    }
    KeyringCredentialStore again(kService);
    EXPECT_EQ(again.password(QStringLiteral("alice")), QStringLiteral("päss-Wörd-1"));
    // Another application's items are not ours.
    EXPECT_FALSE(KeyringCredentialStore(QStringLiteral("another-app")).password(QStringLiteral("alice")));

    ASSERT_TRUE(g_session->stopKeyring());
    ASSERT_TRUE(g_session->startKeyring());
    KeyringCredentialStore afterRestart(kService);
    EXPECT_EQ(afterRestart.password(QStringLiteral("alice")), QStringLiteral("päss-Wörd-1"));
    EXPECT_TRUE(afterRestart.removePassword(QStringLiteral("alice")));
    EXPECT_FALSE(afterRestart.password(QStringLiteral("alice")));
    EXPECT_EQ(afterRestart.password(QStringLiteral("bob")), QStringLiteral("bob-pw"));
    afterRestart.removePassword(QStringLiteral("bob"));
}

// A login made with "remember" and automatic login on, through the client's own code paths: the config
// file, the remembered accounts, the user defaults and the session manager. Afterwards the password is in
// the keyring and in no file under the home, the keyring's own files included.
TEST_F(KeyringTest, NoFileTheClientWroteHoldsThePassword)
{
    const QString password = QStringLiteral("Zq7-unique-Passw0rd");
    KeyringCredentialStore store(kService);
    auto defaults = std::make_shared<UserDefaultsStore>(UserDefaultsStore::defaultPath());
    UserDefaultsStore::setStandard(defaults);
    {
        QVUserManager user;
        EngineEvents events;
        FakeEngineEvents fake(&events);
        RecordingSessionCommands commands;
        qvtest::ManualClock clock;
        QVLoginService::Deps deps;
        deps.user = &user;
        deps.events = &events;
        deps.commands = &commands;
        deps.requests = &commands;
        deps.clock = &clock;
        QVLoginService service(std::move(deps));
        bool signedIn = false;
        service.loginWithAccount(QStringLiteral("alice"), password,
                                 [&](const std::optional<QVUser> &u, const QString &) { signedIn = bool(u); });
        fake.userInfo();
        ASSERT_TRUE(signedIn);
        // What the login form does after the success.
        ASSERT_TRUE(RememberedAccounts(&store).addOrReplace(QStringLiteral("alice"), password));
        ASSERT_TRUE(ConfigTool::ConfigWrite(true, password, QStringLiteral("alice"), false, QString(), QString(), false,
                                            QString::fromLatin1(ConfigTool::kAutoLoginType), &store));
        clock.advance(1);
        service.loginOut();
    }
    ASSERT_TRUE(defaults->synchronize());
    UserDefaultsStore::setStandard(nullptr);

    // The next start finds the password for the automatic login in the keyring.
    ConfigTool config;
    config.ConfigRead(ConfigTool::defaultPath(), &store);
    EXPECT_TRUE(config.isAutoLogin);
    EXPECT_EQ(config.password, password);

    int files = 0;
    QDirIterator it(g_session->home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        ++files;
        const QByteArray content = f.readAll();
        // In clear, as UTF-16, or merely Base64-wrapped.
        EXPECT_FALSE(content.contains(password.toUtf8())) << path.toStdString();
        EXPECT_FALSE(content.contains(QByteArray(reinterpret_cast<const char *>(password.utf16()), password.size() * 2)))
            << path.toStdString();
        EXPECT_FALSE(content.contains(password.toUtf8().toBase64(QByteArray::OmitTrailingEquals)))
            << path.toStdString();
    }
    EXPECT_GE(files, 3); // config.plist, user.plist, the user defaults (and the keyring's own files)
    store.removePassword(QStringLiteral("alice"));
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    KeyringSession session;
    // Listing the tests starts nothing.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (session.start(&g_unavailable))
        g_session = &session;
    else
        std::fprintf(stderr, "keyring tests skipped: %s\n", qPrintable(g_unavailable));
    const int result = RUN_ALL_TESTS();
    session.stop();
    return result;
}
