// Links planted where the client keeps its model database (the notices live there) and its folders: the
// database is never opened through a link, a folder that is a link is never re-moded, and a link or folder
// that another user planted on the way is not filled.
#include "ModelStore/NXDatabase.h"
#include "Platform/AppPaths.h"
#include "Platform/UserDefaultsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "PlantedKit.h"

#include <sqlite3.h>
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

INSTANTIATE_TEST_SUITE_P(Attack, PlantedByAnotherUser,
                         ::testing::Values(Planting{"LinkOfAnotherUser", true, false},
                                           Planting{"LinkOfAnotherUserToTheirFolder", true, true},
                                           Planting{"FolderOfAnotherUser", false, true}),
                         [](const ::testing::TestParamInfo<Planting> &info) { return info.param.name; });

} // namespace
