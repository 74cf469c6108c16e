// What the application writes for the user (user defaults, the model database and its folders) is the
// user's alone: folders 0700, files 0600, whatever the process's umask lets through, and also when an
// older installation left them wider.
#include "ModelStore/NXDatabase.h"
#include "Platform/AppPaths.h"
#include "Platform/UserDefaultsStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

unsigned modeOf(const QString &path)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0xFFFF;
    return st.st_mode & 07777;
}

// The usual desktop umask, under which a plain create gives 0755 folders and 0644 files.
class FileModes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oldMask = ::umask(022);
        ASSERT_TRUE(m_root.isValid());
    }
    void TearDown() override { ::umask(m_oldMask); }
    QString root() const { return m_root.path(); }

private:
    mode_t m_oldMask = 022;
    QTemporaryDir m_root;
};

TEST_F(FileModes, UserDefaultsFileAndItsNewFoldersArePrivate)
{
    const QString folder = root() + "/config/QVClient";
    const QString path = folder + "/UserDefaults.plist";
    UserDefaultsStore store(path);
    store.setValue(QStringLiteral("kSomeKey"), QStringLiteral("value"));
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(root() + "/config"), 0700u);

    // A rewrite keeps the mode; no temporary file is left behind.
    store.setValue(QStringLiteral("kSomeKey"), QStringLiteral("other"));
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"UserDefaults.plist"});
}

TEST_F(FileModes, ModelDatabaseFileFoldersAndJournalArePrivate)
{
    const QString caches = root() + "/cache/QVClient";
    {
        NXDatabase db(caches);
        ASSERT_TRUE(db.dbQueue()->isOpen());
        // A write makes SQLite create its journal beside the database.
        ASSERT_TRUE(db.dbQueue()->inTransaction([](NXSqliteConnection &c, bool &) {
            ASSERT_TRUE(c.executeUpdate("CREATE TABLE IF NOT EXISTS T (a INTEGER)"));
            ASSERT_TRUE(c.executeUpdate("INSERT INTO T (a) VALUES (?)", {42}));
        }));
        EXPECT_EQ(modeOf(caches), 0700u);
        EXPECT_EQ(modeOf(caches + "/NX"), 0700u);
        EXPECT_EQ(modeOf(caches + "/NX/NX.sqlite"), 0600u);
        QDirIterator it(caches + "/NX", QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString f = it.next();
            EXPECT_EQ(modeOf(f), 0600u) << f.toStdString();
        }
    }
    // Opened again, the records are still there (the file made up front is a real database).
    NXDatabase again(caches);
    int found = 0;
    ASSERT_TRUE(again.dbQueue()->inDatabase([&](NXSqliteConnection &c) {
        NXResultSet rs = c.executeQuery("SELECT a FROM T");
        while (rs.next())
            ++found;
    }));
    EXPECT_EQ(found, 1);
}

TEST_F(FileModes, WiderModesLeftByAnOlderInstallationAreNarrowed)
{
    const QString config = root() + "/config/QVClient";
    const QString caches = root() + "/cache/QVClient";
    ASSERT_TRUE(QDir().mkpath(config));
    ASSERT_TRUE(QDir().mkpath(caches + "/NX"));
    const QString defaults = config + "/UserDefaults.plist";
    const QString database = caches + "/NX/NX.sqlite";
    for (const QString &f : {defaults, database}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ::chmod(QFile::encodeName(defaults).constData(), 0644);
    ::chmod(QFile::encodeName(database).constData(), 0666);
    ::chmod(QFile::encodeName(config).constData(), 0755);
    ::chmod(QFile::encodeName(caches + "/NX").constData(), 0777);

    UserDefaultsStore store(defaults); // an empty file is unreadable: set aside as .bad
    store.setValue(QStringLiteral("k"), 1);
    ASSERT_TRUE(store.synchronize());
    NXDatabase db(caches);
    ASSERT_TRUE(db.dbQueue()->isOpen());

    EXPECT_EQ(modeOf(defaults), 0600u);
    EXPECT_EQ(modeOf(config), 0700u);
    EXPECT_EQ(modeOf(database), 0600u);
    EXPECT_EQ(modeOf(caches + "/NX"), 0700u);
}

TEST_F(FileModes, DatabaseFileIsNeverMadeThroughASymbolicLink)
{
    // A link planted where the database goes: the target elsewhere is neither created nor changed.
    const QString caches = root() + "/cache";
    ASSERT_TRUE(QDir().mkpath(caches + "/NX"));
    const QString elsewhere = root() + "/elsewhere";
    {
        QFile file(elsewhere);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    ::chmod(QFile::encodeName(elsewhere).constData(), 0644);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(caches + "/NX/NX.sqlite").constData()),
              0);
    EXPECT_FALSE(AppPaths::makePrivateFile(caches + "/NX/NX.sqlite"));
    EXPECT_EQ(modeOf(elsewhere), 0644u);
}

} // namespace
