// Links planted where the client keeps its model database (the notices live there) and its folders: the
// database is never opened through a link, a folder that is a link is never re-moded, and a link or folder
// that another user planted on the way is not filled.
#include "AppLog/ClientLog.h"
#include "ModelStore/NXDatabase.h"
#include "Platform/AppPaths.h"
#include "Platform/UserDefaultsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "PlantedKit.h"
#include "misc.h"
#include "support/scoped_env.h"

#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534;

using planted::contentOf;
using planted::modeOf;

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A table made through the model database, as the notice store makes its own.
bool makeTable(NXDatabase &db)
{
    return db.dbQueue()->isOpen() && db.dbQueue()->inTransaction([](NXSqliteConnection &c, bool &) {
        c.executeUpdate("CREATE TABLE IF NOT EXISTS QVNoticeModel (account TEXT)");
        c.executeUpdate("INSERT INTO QVNoticeModel (account) VALUES (?)", {QStringLiteral("someone")});
    });
}

// A warning through the application's log (as main() installs it) and a line through the engine's log, with the
// state folder below stateHome (XDG_STATE_HOME, no test home in the way); what reached the terminal's standard
// error comes back.
std::string writeBothLogs(const QString &stateHome)
{
    const qvtest::ScopedEnv noTestHome("QV_HOME_OVERRIDE", QByteArray());
    const qvtest::ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(stateHome));
    const qvtest::ScopedEnv quiet("QV_VERBOSE", "0");
    testing::internal::CaptureStderr();
    ClientLog::install(false);
    qWarning("a warning line of the application");
    qInstallMessageHandler(nullptr);
    UC::resetLogPathForTesting();
    UC::resetLogEchoForTesting();
    writeToLog("a line of the engine");
    UC::resetLogPathForTesting();
    UC::resetLogEchoForTesting();
    return testing::internal::GetCapturedStderr();
}

class PlantedFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        root = m_root.path();
    }
    void link(const QString &target, const QString &at)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(at).path()));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    }
    // Another user's folder with mode 0755.
    QString folderAt(const QString &path)
    {
        EXPECT_TRUE(QDir().mkpath(path));
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }

    QString root;

private:
    QTemporaryDir m_root;
};

// The user's own state folder takes both logs (the case below is judged against it).
TEST_F(PlantedFolder, TheApplicationsLogAndTheEnginesGoToTheUsersStateFolder)
{
    writeBothLogs(root + "/state");
    EXPECT_EQ(entriesOf(root + "/state/QVClient"), (QStringList{QStringLiteral("qvclient.log"), QStringLiteral("volog.txt")}));
}

TEST_F(PlantedFolder, DatabaseFileThatIsALinkIsReplacedAndItsTargetKept)
{
    // Another SQLite file (the user's own or someone else's) the link points at.
    const QString victim = root + "/victim.sqlite";
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(victim).constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE Victim (a INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const QByteArray before = contentOf(victim);
    const QString caches = root + "/cache/QVClient";
    link(victim, caches + "/NX/NX.sqlite");

    NXDatabase db(caches);
    ASSERT_TRUE(makeTable(db));

    EXPECT_EQ(contentOf(victim), before);
    EXPECT_EQ(modeOf(caches + "/NX/NX.sqlite", false), S_IFREG | 0600u);
}

TEST_F(PlantedFolder, ALinkedConfigurationFolderIsUsedButNotReModed)
{
    // The user keeps the folder elsewhere and links it in: it works, and keeps the mode the user gave it.
    const QString elsewhere = folderAt(root + "/elsewhere");
    const QString config = root + "/config/QVClient";
    link(elsewhere, config);

    UserDefaultsStore store(config + "/UserDefaults.plist");
    store.setValue(QStringLiteral("k"), 1);
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(modeOf(elsewhere, false), S_IFDIR | 0755u);
    EXPECT_EQ(modeOf(config, false) & S_IFMT, unsigned(S_IFLNK));
    EXPECT_EQ(modeOf(elsewhere + "/UserDefaults.plist", false), S_IFREG | 0600u);
}

// Planted by another user in a shared place: a link of theirs on the way, or a folder of theirs.
struct Planting
{
    const char *name;
    bool linkOfOther;   // the folder is a link owned by the other user
    bool folderOfOther; // the folder (or the link's target) belongs to the other user
};

class PlantedByAnotherUser : public PlantedFolder, public ::testing::WithParamInterface<Planting>
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
        PlantedFolder::SetUp();
    }
    // Plants `at` as the case says; the folder that would be filled.
    QString plant(const QString &at)
    {
        const QString target = folderAt(GetParam().linkOfOther ? root + "/theirs" : at);
        if (GetParam().folderOfOther) {
            EXPECT_EQ(::chown(QFile::encodeName(target).constData(), kOtherUser, kOtherUser), 0);
        }
        if (GetParam().linkOfOther) {
            link(target, at);
            EXPECT_EQ(::lchown(QFile::encodeName(at).constData(), kOtherUser, kOtherUser), 0);
        }
        return target;
    }
};

TEST_P(PlantedByAnotherUser, ConfigurationFolderIsNeitherFilledNorReModed)
{
    const QString config = root + "/config/QVClient";
    const QString target = plant(config);
    const unsigned mode = modeOf(target, false);

    UserDefaultsStore store(config + "/UserDefaults.plist");
    store.setValue(QStringLiteral("k"), 1);
    EXPECT_FALSE(store.synchronize());
    EXPECT_FALSE(AppPaths::ensureDir(config));
    EXPECT_EQ(entriesOf(target), QStringList{});
    EXPECT_EQ(modeOf(target, false), mode);
}

TEST_P(PlantedByAnotherUser, ModelDatabaseIsNotMadeThere)
{
    const QString caches = root + "/cache/QVClient";
    const QString target = plant(caches);

    NXDatabase db(caches);
    EXPECT_FALSE(db.dbQueue()->isOpen());
    EXPECT_EQ(entriesOf(target), QStringList{});
}

// XDG_STATE_HOME names a folder whose QVClient folder another user planted: the application's log and the
// engine's are written by one rule, and neither goes there.
TEST_P(PlantedByAnotherUser, NeitherTheApplicationsLogNorTheEnginesIsWrittenThere)
{
    const QString stateHome = root + "/state";
    const QString target = plant(stateHome + "/QVClient");
    const std::string stderrText = writeBothLogs(stateHome);

    EXPECT_EQ(entriesOf(target), QStringList{});
    EXPECT_NE(stderrText.find("refusing the folder"), std::string::npos) << stderrText;
}

INSTANTIATE_TEST_SUITE_P(Attack, PlantedByAnotherUser,
                         ::testing::Values(Planting{"LinkOfAnotherUser", true, false},
                                           Planting{"LinkOfAnotherUserToTheirFolder", true, true},
                                           Planting{"FolderOfAnotherUser", false, true}),
                         [](const ::testing::TestParamInfo<Planting> &info) { return info.param.name; });

} // namespace
