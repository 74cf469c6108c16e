// The client's own files: config.plist in both write modes over the shipped configuration, and user.plist
// of the remembered accounts. Both are XML property lists in the user's configuration folder, private to
// the user, and neither ever holds a password: passwords go to the credential store.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Moudule/AutoLogin/ConfigTool.h"
#include "Moudule/AutoLogin/RememberedAccounts.h"
#include "Platform/AppPaths.h"
#include "Platform/PropertyList.h"
#include "foundation/TestSupport.h"
#include "support/MemoryCredentialStore.h"

namespace {

// A credential store that cannot keep anything (no keyring reachable).
class UnreachableStore final : public ICredentialStore
{
public:
    bool available() const override { return false; }
    std::optional<QString> password(const QString &) override { return std::nullopt; }
    bool setPassword(const QString &, const QString &) override { return false; }
    bool removePassword(const QString &) override { return false; }
};

QFileDevice::Permissions privateMode() { return QFileDevice::ReadOwner | QFileDevice::WriteOwner; }

QFileDevice::Permissions modeOf(const QString &path)
{
    // Only the owner's, group's and others' bits (the "user" bits repeat the owner's).
    return QFileInfo(path).permissions()
           & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
              | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
              | QFileDevice::ExeOther);
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ----- config.plist --------------------------------------------------------------------------------------

class ConfigFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The user's own file (the main runner points the home at a private folder).
        path = ConfigTool::defaultPath();
        QFile::remove(path);
        QFile::remove(QFileInfo(path).absolutePath() + QStringLiteral("/user.plist"));
    }
    void TearDown() override
    {
        QFile::remove(path);
        QFile::remove(QFileInfo(path).absolutePath() + QStringLiteral("/user.plist"));
    }
    QVariantMap stored() const { return PropertyList::readFile(path).toMap(); }

    QString path;
    MemoryCredentialStore store;
};

TEST_F(ConfigFileTest, ShippedConfigurationIsReadWhenTheUserHasNoFile)
{
    const QVariantMap shipped = PropertyList::readFile(ConfigTool::shippedPath()).toMap();
    ASSERT_FALSE(shipped.isEmpty());
    EXPECT_FALSE(shipped.contains(QStringLiteral("password")));
    ConfigTool tool;
    tool.ConfigRead(path, &store);
    EXPECT_FALSE(tool.isAutoLogin);
    EXPECT_EQ(tool.channel, shipped.value(QStringLiteral("channel")).toString());
    EXPECT_FALSE(tool.channel.isEmpty());
    EXPECT_EQ(tool.ImageQuality, shipped.value(QStringLiteral("ImageQuality")).toBool());
}

// Each mode changes its own keys and keeps the others as stored; the channel is the shipped one whatever
// the file says.
// After each successful write the shipped configuration (not the file just written) is copied into the
// application's cache folder, whose folders the copy does not make; each step leaves its debug line.
TEST_F(ConfigFileTest, EachWriteCopiesTheShippedConfigurationIntoTheCaches)
{
    const QString copy = ConfigTool::cachesCopyPath();
    const QString folder = QFileInfo(copy).absolutePath();
    QDir(folder).removeRecursively();
    ASSERT_TRUE(copy.startsWith(AppPaths::cacheDir() + QLatin1Char('/')));
    {
        LogCapture log;
        ASSERT_TRUE(ConfigTool::ConfigWrite(false, QString(), QStringLiteral("tester"), false, QString(), QString(), false,
                                            QString::fromLatin1(ConfigTool::kAutoLoginType), &store, path));
        EXPECT_FALSE(QFileInfo::exists(copy)) << "no folder, no copy";
        EXPECT_TRUE(log.contains(QStringLiteral("kCachesDirictory: ") + copy));
        EXPECT_TRUE(log.contains(QStringLiteral("copy error:[")));
        EXPECT_FALSE(log.contains(QStringLiteral("yes copyBundle")));
        EXPECT_EQ(log.levelOf(QStringLiteral("WriteToFile success")), QtDebugMsg);
        EXPECT_EQ(stored().value(QStringLiteral("userName")).toString(), QStringLiteral("tester")) << "the write stands";
    }
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int round = 0; round < 2; ++round) {
        LogCapture log;
        ASSERT_TRUE(ConfigTool::ConfigWrite(false, QString(), QStringLiteral("tester"), false, QString(), QString(), false,
                                            QString::fromLatin1(ConfigTool::kAutoLoginType), &store, path));
        EXPECT_EQ(PropertyList::readFile(copy).toMap(), PropertyList::readFile(ConfigTool::shippedPath()).toMap());
        EXPECT_EQ(log.levelOf(QStringLiteral("yes copyBundle")), QtDebugMsg) << "round " << round;
    }
    // A failed write (its folder is a file) makes no copy.
    ASSERT_TRUE(QFile::remove(copy));
    QFile blocker(folder + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        LogCapture log;
        EXPECT_FALSE(ConfigTool::ConfigWrite(false, QString(), QStringLiteral("tester"), false, QString(), QString(), false,
                                             QString::fromLatin1(ConfigTool::kAutoLoginType), &store,
                                             folder + QStringLiteral("/blocker/config.plist")));
        EXPECT_EQ(log.levelOf(QStringLiteral("writeToFile fail")), QtDebugMsg);
        EXPECT_FALSE(QFileInfo::exists(copy));
    }
    QDir(folder).removeRecursively();
}

TEST_F(ConfigFileTest, WriteModesChangeOnlyTheirOwnKeys)
{
    const QString shippedChannel = PropertyList::readFile(ConfigTool::shippedPath()).toMap().value("channel").toString();
    ASSERT_TRUE(ConfigTool::ConfigWrite(true, QStringLiteral("pw-1"), QStringLiteral("alice"), false, QString(),
                                        QString(), false, QString::fromLatin1(ConfigTool::kAutoLoginType), &store, path));
    ASSERT_TRUE(ConfigTool::ConfigWrite(true, QStringLiteral("ignored"), QStringLiteral("ignored"), true,
                                        QStringLiteral("fps_high"), QStringLiteral("internetSpeed_low"), true,
                                        QString::fromLatin1(ConfigTool::kSetImageType), &store, path));
    // A hand-edited channel in the user's file does not win over the shipped one.
    QVariantMap edited = stored();
    edited.insert(QStringLiteral("channel"), QStringLiteral("edited"));
    ASSERT_TRUE(PropertyList::writeFile(path, edited));

    struct Step
    {
        const char *type;
        bool autoLogin;
        const char *user;
        bool quality;
        const char *fps;
        // expected after the write
        bool expAutoLogin;
        const char *expUser;
        bool expQuality;
        const char *expFps;
    };
    const Step steps[] = {
        // setImage leaves the automatic login exactly as stored, whatever is passed for it.
        {ConfigTool::kSetImageType, false, "", false, "fps_low", true, "alice", false, "fps_low"},
        // AutoLoginType with the switch off stores off together with the account (it is not cleared).
        {ConfigTool::kAutoLoginType, false, "bob", true, "fps_high", false, "bob", false, "fps_low"},
        // Any other type changes nothing and still writes the file.
        {"unknown", true, "carol", true, "fps_high", false, "bob", false, "fps_low"},
    };
    for (const Step &s : steps) {
        ASSERT_TRUE(ConfigTool::ConfigWrite(s.autoLogin, QString(), QString::fromUtf8(s.user), s.quality,
                                            QString::fromUtf8(s.fps), QStringLiteral("internetSpeed_high"), false,
                                            QString::fromUtf8(s.type), &store, path));
        ConfigTool tool;
        tool.ConfigRead(path, &store);
        EXPECT_EQ(tool.isAutoLogin, s.expAutoLogin) << s.type;
        EXPECT_EQ(tool.userName, QString::fromUtf8(s.expUser)) << s.type;
        EXPECT_EQ(tool.ImageQuality, s.expQuality) << s.type;
        EXPECT_EQ(tool.Fps, QString::fromUtf8(s.expFps)) << s.type;
        EXPECT_EQ(tool.channel, shippedChannel) << s.type;
        EXPECT_EQ(stored().value(QStringLiteral("channel")).toString(), QStringLiteral("edited")) << s.type;
        EXPECT_FALSE(stored().contains(QStringLiteral("password"))) << s.type;
        EXPECT_EQ(modeOf(path), privateMode()) << s.type;
    }
}

TEST_F(ConfigFileTest, AutoLoginPasswordLivesInTheCredentialStoreOnly)
{
    // A clear-text password left in an old file is dropped by the next write.
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{QStringLiteral("password"), QStringLiteral("old-clear")},
                                                          {QStringLiteral("userName"), QStringLiteral("alice")}}));
    ASSERT_TRUE(ConfigTool::ConfigWrite(true, QStringLiteral("s3cret"), QStringLiteral("alice"), false, QString(),
                                        QString(), false, QString::fromLatin1(ConfigTool::kAutoLoginType), &store, path));
    EXPECT_FALSE(contentOf(path).contains("s3cret"));
    EXPECT_FALSE(contentOf(path).contains("old-clear"));
    EXPECT_EQ(store.password(QStringLiteral("alice")), QStringLiteral("s3cret"));
    ConfigTool tool;
    tool.ConfigRead(path, &store);
    EXPECT_TRUE(tool.isAutoLogin);
    EXPECT_EQ(tool.password, QStringLiteral("s3cret"));

    // Switching the automatic login off forgets the password of an account the form does not remember...
    ASSERT_TRUE(ConfigTool::ConfigWrite(false, QString(), QStringLiteral("alice"), false, QString(), QString(), false,
                                        QString::fromLatin1(ConfigTool::kAutoLoginType), &store, path));
    EXPECT_FALSE(store.password(QStringLiteral("alice")));

    // ...but keeps the one of a remembered account.
    RememberedAccounts remembered(&store, QFileInfo(path).absolutePath() + QStringLiteral("/user.plist"));
    ASSERT_TRUE(remembered.addOrReplace(QStringLiteral("bob"), QStringLiteral("bob-pw")));
    ASSERT_TRUE(ConfigTool::ConfigWrite(true, QStringLiteral("bob-pw"), QStringLiteral("bob"), false, QString(),
                                        QString(), false, QString::fromLatin1(ConfigTool::kAutoLoginType), &store, path));
    ASSERT_TRUE(ConfigTool::ConfigWrite(false, QString(), QStringLiteral("bob"), false, QString(), QString(), false,
                                        QString::fromLatin1(ConfigTool::kAutoLoginType), &store, path));
    EXPECT_EQ(store.password(QStringLiteral("bob")), QStringLiteral("bob-pw"));
}

TEST_F(ConfigFileTest, WithoutAKeyringThereIsNoPasswordAndNoAutomaticLogin)
{
    UnreachableStore none;
    ASSERT_TRUE(ConfigTool::ConfigWrite(true, QStringLiteral("s3cret"), QStringLiteral("alice"), false, QString(),
                                        QString(), false, QString::fromLatin1(ConfigTool::kAutoLoginType), &none, path));
    EXPECT_FALSE(contentOf(path).contains("s3cret"));
    ConfigTool tool;
    tool.ConfigRead(path, &none);
    EXPECT_FALSE(tool.isAutoLogin);
    EXPECT_TRUE(tool.password.isEmpty());
    EXPECT_EQ(tool.userName, QStringLiteral("alice"));
}

TEST_F(ConfigFileTest, UnreadableFileIsMadeAgainFromTheShippedConfiguration)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile broken(path);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<plist><dict><key>isAutoLogin");
    broken.close();
    ASSERT_TRUE(ConfigTool::ConfigWrite(false, QString(), QString(), true, QStringLiteral("fps_medium"), QString(),
                                        false, QString::fromLatin1(ConfigTool::kSetImageType), &store, path));
    ConfigTool tool;
    tool.ConfigRead(path, &store);
    EXPECT_EQ(tool.Fps, QStringLiteral("fps_medium"));
    EXPECT_FALSE(tool.channel.isEmpty());
}

// ----- user.plist ---------------------------------------------------------------------------------------

class RememberedAccountsTest : public ::testing::Test
{
protected:
    QString file() const { return dir.filePath(QStringLiteral("cfg/user.plist")); }
    QStringList namesInFile() const
    {
        QStringList names;
        for (const QVariant &e : PropertyList::readFile(file()).toList())
            names << e.toMap().value(QStringLiteral("userName")).toString();
        return names;
    }
    QTemporaryDir dir;
    MemoryCredentialStore store;
};

TEST_F(RememberedAccountsTest, AddReplaceAndRemoveKeepTheFilesOrder)
{
    RememberedAccounts accounts(&store, file());
    int changes = 0;
    QObject::connect(&accounts, &RememberedAccounts::changed, [&] { ++changes; });
    EXPECT_TRUE(accounts.accounts().isEmpty()); // no file yet: nothing remembered

    struct Step
    {
        const char *op; // "add" name pw | "remove" name | "removeAt" index
        const char *name;
        const char *pw;
        int index;
        bool ok;
        QStringList expected;
    };
    const Step steps[] = {
        {"add", "alice", "a1", 0, true, {"alice"}},
        {"add", "bob", "b1", 0, true, {"alice", "bob"}},
        {"add", "Alice", "A1", 0, true, {"alice", "bob", "Alice"}}, // letter case makes another account
        {"add", "alice", "a2", 0, true, {"alice", "bob", "Alice"}}, // replaced in place
        {"remove", "nobody", "", 0, false, {"alice", "bob", "Alice"}},
        {"removeAt", "", "", 1, true, {"alice", "Alice"}},
        {"removeAt", "", "", 5, false, {"alice", "Alice"}},
        {"remove", "alice", "", 0, true, {"Alice"}},
    };
    for (const Step &s : steps) {
        const QString op = QString::fromLatin1(s.op);
        bool ok = false;
        if (op == QLatin1String("add"))
            ok = accounts.addOrReplace(QString::fromUtf8(s.name), QString::fromUtf8(s.pw));
        else if (op == QLatin1String("remove"))
            ok = accounts.remove(QString::fromUtf8(s.name));
        else
            ok = accounts.removeAt(s.index);
        EXPECT_EQ(ok, s.ok) << s.op << " " << s.name;
        EXPECT_EQ(accounts.accounts(), s.expected) << s.op << " " << s.name;
        EXPECT_EQ(namesInFile(), s.expected) << s.op << " " << s.name;
    }
    EXPECT_EQ(changes, 5); // three additions and two removals; the replacement is no change of the list
    // Passwords: the replaced one is the new one, removed accounts have none, the file has none.
    EXPECT_EQ(accounts.password(QStringLiteral("Alice")), QStringLiteral("A1"));
    EXPECT_FALSE(store.password(QStringLiteral("alice")));
    EXPECT_FALSE(store.password(QStringLiteral("bob")));
    EXPECT_FALSE(contentOf(file()).contains("A1"));
    EXPECT_FALSE(contentOf(file()).contains("passWord"));
    EXPECT_EQ(modeOf(file()), privateMode());
    EXPECT_EQ(modeOf(QFileInfo(file()).absolutePath()),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(RememberedAccountsTest, ReplacingTheAccountKeepsItAndForgetsAnEmptyPassword)
{
    RememberedAccounts accounts(&store, file());
    ASSERT_TRUE(accounts.addOrReplace(QStringLiteral("alice"), QStringLiteral("a1")));
    ASSERT_TRUE(accounts.addOrReplace(QStringLiteral("alice"), QString()));
    EXPECT_EQ(accounts.accounts(), QStringList{QStringLiteral("alice")});
    EXPECT_FALSE(accounts.password(QStringLiteral("alice")));
}

TEST_F(RememberedAccountsTest, WithoutAKeyringNamesAreRememberedButNoPasswords)
{
    UnreachableStore none;
    RememberedAccounts accounts(&none, file());
    EXPECT_FALSE(accounts.canRememberPasswords());
    ASSERT_TRUE(accounts.addOrReplace(QStringLiteral("alice"), QStringLiteral("a1")));
    EXPECT_EQ(accounts.accounts(), QStringList{QStringLiteral("alice")});
    EXPECT_FALSE(accounts.password(QStringLiteral("alice")));
    EXPECT_FALSE(contentOf(file()).contains("a1"));
}

TEST_F(RememberedAccountsTest, AFileThatIsNotAListIsLeftAloneAndOldPasswordsAreDropped)
{
    QDir().mkpath(QFileInfo(file()).absolutePath());
    ASSERT_TRUE(PropertyList::writeFile(file(), QVariantMap{{QStringLiteral("userName"), QStringLiteral("x")}}));
    const QByteArray before = contentOf(file());
    RememberedAccounts accounts(&store, file());
    EXPECT_TRUE(accounts.accounts().isEmpty());
    EXPECT_FALSE(accounts.addOrReplace(QStringLiteral("alice"), QStringLiteral("a1")));
    EXPECT_EQ(contentOf(file()), before);
    EXPECT_FALSE(store.password(QStringLiteral("alice")));

    // A list written with passwords in it (another client's format) loses them at the next write.
    ASSERT_TRUE(PropertyList::writeFile(
        file(), QVariantList{QVariantMap{{QStringLiteral("userName"), QStringLiteral("old")},
                                         {QStringLiteral("passWord"), QStringLiteral("old-clear")}},
                             QStringLiteral("not an account")}));
    EXPECT_EQ(accounts.accounts(), QStringList{QStringLiteral("old")});
    ASSERT_TRUE(accounts.addOrReplace(QStringLiteral("alice"), QStringLiteral("a1")));
    EXPECT_EQ(accounts.accounts(), (QStringList{QStringLiteral("old"), QStringLiteral("alice")}));
    EXPECT_FALSE(contentOf(file()).contains("old-clear"));
}

} // namespace
