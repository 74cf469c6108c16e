// The database file, its queues and the statement texts.
#include "ModelDbSupport.h"

#include "ModelStore/NXDatabase.h"
#include "ModelStore/QVNoticeModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <sqlite3.h>
#include <thread>
#include <atomic>

using namespace modeldb;

namespace {

struct TemplateCase {
    const char *what;
    QString built;
    const char *expected;
};

// Byte for byte, trailing blanks included; a null argument stands for an absent one.
TEST(NXDatabaseTemplates, BuildersAreByteExact)
{
    const TemplateCase cases[] = {
        {"create", NXDatabase::db_createTableName("T", "pk INTEGER primary key,NX_a TEXT"),
         "CREATE TABLE IF NOT EXISTS T(pk INTEGER primary key,NX_a TEXT);"},
        {"copy", NXDatabase::db_insertIntoTableName("tmpSqliteT", "T", "pk,NX_a"),
         "INSERT INTO tmpSqliteT (pk,NX_a) SELECT pk,NX_a from T"},
        {"drop", NXDatabase::db_deleteTableName("T"), "DROP table T"},
        {"rename", NXDatabase::db_updateTableName("tmpSqliteT", "T"), "ALTER TABLE tmpSqliteT RENAME TO T"},
        {"add column", NXDatabase::db_addColumTableName("T", "NX_b REAL"), "ALTER TABLE T ADD COLUMN NX_b REAL "},
        {"insert", NXDatabase::db_saveTableName("T", "NX_a,NX_b", "?,?"), "INSERT INTO T(NX_a,NX_b) VALUES (?,?);"},
        {"delete", NXDatabase::db_deleteObjectWithTableName("T", "pk = 3"), "DELETE FROM T where pk = 3 "},
        {"delete without condition", NXDatabase::db_deleteObjectWithTableName("T", QString()),
         "DELETE FROM T where (null) "},
        {"update", NXDatabase::db_updateTableName("T", " NX_a=?, NX_b=?", "pk"),
         "UPDATE T SET  NX_a=?, NX_b=? WHERE pk = ?;"},
        {"find", NXDatabase::db_findTableName("T", " NX_a=?"), "SELECT * FROM T where  NX_a=?"},
        {"find without condition", NXDatabase::db_findTableName("T", QString()), "SELECT * FROM T"},
        {"find with empty condition", NXDatabase::db_findTableName("T", QString(QLatin1String(""))),
         "SELECT * FROM T where "},
        {"absent table", NXDatabase::db_deleteTableName(QString()), "DROP table (null)"},
    };
    for (const TemplateCase &c : cases)
        EXPECT_EQ(c.built.toStdString(), std::string(c.expected)) << c.what;
}

TEST(NXDatabasePath, MakesTheFolderAndNamesTheFile)
{
    QTemporaryDir caches;
    const QString path = NXDatabase::dbPathWithDBName("NX", caches.path() + "/deeper");
    EXPECT_EQ(path, caches.path() + "/deeper/NX/NX.sqlite");
    EXPECT_TRUE(QFileInfo(caches.path() + "/deeper/NX").isDir());
    EXPECT_EQ(NXDatabase::dbQueueWithQueueName("NXDB")->label(), QString("com.NXDB.sqlite.queue"));
}

TEST(NXDatabaseShare, OpensNXSqliteInTheUsersCacheFolder)
{
    NXDatabase &db = NXDatabase::share();
    EXPECT_EQ(&db, &NXDatabase::share());
    const QString expected = qEnvironmentVariable("QV_HOME_OVERRIDE") + "/.cache/QVClient/NX/NX.sqlite";
    EXPECT_EQ(db.dbQueue()->path(), expected);
    EXPECT_TRUE(db.dbQueue()->isOpen());
    EXPECT_TRUE(QFileInfo::exists(expected));
    EXPECT_EQ(db.queue()->label(), QString("com.NXDB.sqlite.queue"));
}

// ---- A database that cannot be opened ----

NXDatabase *g_lostDb = nullptr;

class LostRecord final : public NXRecord<LostRecord>
{
public:
    QString a;
    static const NXRecordType &recordType()
    {
        static const NXRecordType type = [] {
            NXRecordType t = NXRecordType::declare<LostRecord>("LostRecord", {nxProperty("a", &LostRecord::a)});
            t.storeQueue = [] { return g_lostDb->dbQueue(); };
            t.dbQueue = [] { return g_lostDb->queue(); };
            return t;
        }();
        return type;
    }
};

QMutex g_logMutex;
QStringList g_log;

void captureLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg || QString::fromUtf8(context.category) != "qv.modelstore")
        return;
    QMutexLocker lock(&g_logMutex);
    g_log.append(message);
}

// "NX" is a file, so the folder cannot be made and the file not opened. Every operation must then say
// it failed; one log line says why.
TEST(NXDatabaseUnopenable, EveryOperationReportsFailureWithOneLogLine)
{
    QTemporaryDir caches;
    QFile blocker(caches.path() + "/NX");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    g_log.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    auto db = std::make_unique<NXDatabase>(caches.path());
    g_lostDb = db.get();
    EXPECT_FALSE(db->dbQueue()->isOpen());

    auto record = std::make_shared<LostRecord>();
    record->a = "x";
    EXPECT_FALSE(LostRecord::isExistInTable());
    EXPECT_FALSE(LostRecord::createTable());
    EXPECT_FALSE(record->save());
    EXPECT_EQ(record->pk, 0);
    record->pk = 4;
    EXPECT_FALSE(record->update());
    EXPECT_FALSE(record->deleteObject());
    EXPECT_FALSE(LostRecord::saveObjects(LostRecord::List{record}));
    EXPECT_FALSE(LostRecord::updateObjects(LostRecord::List{record}));
    EXPECT_FALSE(LostRecord::deleteObjects(LostRecord::List{record}));
    EXPECT_FALSE(LostRecord::deleteObjectsByCriteriaDict({{"a", "x"}}));
    EXPECT_FALSE(LostRecord::deleteObjectsByCriteria(std::nullopt));
    EXPECT_TRUE(LostRecord::findAll().isEmpty());
    EXPECT_EQ(LostRecord::findFirstByCriteriaDict({{"a", "x"}}), nullptr);
    EXPECT_FALSE(LostRecord::clearTable());
    EXPECT_FALSE(LostRecord::deleteTable());

    std::optional<bool> saved;
    record->saveCompletion([&](bool ok) { saved = ok; });
    EXPECT_TRUE(waitUntil([&] { return saved.has_value(); }));
    EXPECT_EQ(saved, std::optional<bool>(false));

    qInstallMessageHandler(previous);
    ASSERT_EQ(g_log.size(), 1) << g_log.join('\n').toStdString();
    EXPECT_TRUE(g_log.first().contains(caches.path() + "/NX/NX.sqlite")) << g_log.first().toStdString();
    g_lostDb = nullptr;
}

TEST(NXDatabaseUnopenable, AFileThatIsNoDatabaseIsNotOpened)
{
    QTemporaryDir caches;
    ASSERT_TRUE(QDir().mkpath(caches.path() + "/NX"));
    QFile junk(caches.path() + "/NX/NX.sqlite");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    NXDatabase db(caches.path());
    EXPECT_FALSE(db.dbQueue()->isOpen());
}

// Two processes of the user's share the file (two databases on one cache folder stand for them): a write
// while the other holds the file's lock for a moment waits for it and goes in, rather than failing and
// losing its row.
TEST(NXDatabaseShare, AWriteWaitsForAnotherConnectionsLockAndGoesIn)
{
    QTemporaryDir caches;
    NXDatabase first(caches.path());
    NXDatabase second(caches.path());
    ASSERT_TRUE(first.dbQueue()->isOpen());
    ASSERT_TRUE(second.dbQueue()->isOpen());
    ASSERT_TRUE(first.dbQueue()->inDatabase(
        [](NXSqliteConnection &db) { ASSERT_TRUE(db.executeUpdate("CREATE TABLE t(v TEXT)")); }));

    std::atomic<bool> holding{false};
    std::thread holder([&] {
        first.dbQueue()->inTransaction([&](NXSqliteConnection &db, bool &) {
            db.executeUpdate("INSERT INTO t VALUES ('first')");
            holding = true;
            // Well inside the wait a statement is allowed.
            std::this_thread::sleep_for(std::chrono::milliseconds(NXSqliteConnection::kBusyWaitMs / 4));
        });
    });
    while (!holding)
        std::this_thread::yield();
    bool written = false;
    second.dbQueue()->inDatabase(
        [&](NXSqliteConnection &db) { written = db.executeUpdate("INSERT INTO t VALUES ('second')"); });
    holder.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(rawColumn(second.dbQueue(), "SELECT v FROM t ORDER BY v", "v"), (QStringList{"first", "second"}));
}

// Another process of the user's holds the file's lock when the client first opens it, and for longer than a
// statement waits: the database opens all the same, and work goes in once the lock is let go.
TEST(NXDatabaseShare, AFileLockedElsewhereAtOpeningIsOpenedAndWrittenOnceFree)
{
    QTemporaryDir caches;
    {
        NXDatabase made(caches.path());
        ASSERT_TRUE(made.dbQueue()->inDatabase(
            [](NXSqliteConnection &db) { ASSERT_TRUE(db.executeUpdate("CREATE TABLE t(v TEXT)")); }));
    }
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(NXDatabase::dbPathWithDBName("NX", caches.path())).constData(), &other),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    NXDatabase client(caches.path());
    EXPECT_TRUE(client.dbQueue()->isOpen());
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    bool written = false;
    client.dbQueue()->inDatabase(
        [&](NXSqliteConnection &db) { written = db.executeUpdate("INSERT INTO t VALUES ('after')"); });
    EXPECT_TRUE(written);
    EXPECT_EQ(rawColumn(client.dbQueue(), "SELECT v FROM t", "v"), QStringList{"after"});
}

// ---- The database queue ----

class NXDatabaseQueueTest : public ModelDbTest
{
};

TEST_F(NXDatabaseQueueTest, WorkStartedFromInsideWorkIsRefusedNotDeadlocked)
{
    bool innerRan = false;
    bool innerAccepted = true;
    ASSERT_TRUE(queue()->inDatabase([&](NXSqliteConnection &) {
        innerAccepted = queue()->inDatabase([&](NXSqliteConnection &) { innerRan = true; });
    }));
    EXPECT_FALSE(innerAccepted);
    EXPECT_FALSE(innerRan);
    // The queue is usable again afterwards.
    EXPECT_TRUE(queue()->inDatabase([](NXSqliteConnection &) {}));
}

TEST_F(NXDatabaseQueueTest, TransactionCommitsOrRollsBack)
{
    ASSERT_TRUE(rawExec(queue(), "CREATE TABLE t(v TEXT)"));
    EXPECT_TRUE(queue()->inTransaction([](NXSqliteConnection &db, bool &) { db.executeUpdate("INSERT INTO t VALUES ('a')"); }));
    EXPECT_TRUE(queue()->inTransaction([](NXSqliteConnection &db, bool &rollback) {
        db.executeUpdate("INSERT INTO t VALUES ('b')");
        rollback = true;
    }));
    EXPECT_EQ(rawColumn(queue(), "SELECT v FROM t", "v"), QStringList{"a"});
}

// The connection keeps statements it ran prepared: a statement run again must behave as a fresh one
// (its own arguments, its own rows, the table as it is now), whatever ran in between.
TEST_F(NXDatabaseQueueTest, AStatementRunAgainAnswersAsAFreshOne)
{
    ASSERT_TRUE(rawExec(queue(), "CREATE TABLE k(a TEXT UNIQUE, b TEXT)"));
    ASSERT_TRUE(rawExec(queue(), "INSERT INTO k VALUES ('x', '1'), ('y', '2'), ('z', '3')"));
    const QString byA = QStringLiteral("SELECT b FROM k WHERE a = ?");
    const auto read = [](NXSqliteConnection &db, const QString &sql, const QVariantList &args) {
        QStringList out;
        NXResultSet rows = db.executeQuery(sql, args);
        while (rows.next())
            out << rows.stringAt(0);
        return out;
    };
    ASSERT_TRUE(queue()->inDatabase([&](NXSqliteConnection &db) {
        // Each run with its own argument.
        EXPECT_EQ(read(db, byA, {"x"}), QStringList{"1"});
        EXPECT_EQ(read(db, byA, {"y"}), QStringList{"2"});

        // The same query again while its first reading is half way: each reads its own rows to the end.
        const QString all = QStringLiteral("SELECT a FROM k ORDER BY a");
        NXResultSet outer = db.executeQuery(all);
        ASSERT_TRUE(outer.next());
        EXPECT_EQ(outer.stringAt(0), "x");
        EXPECT_EQ(read(db, all, {}), (QStringList{"x", "y", "z"}));
        QStringList rest;
        while (outer.next())
            rest << outer.stringAt(0);
        EXPECT_EQ(rest, (QStringList{"y", "z"}));
        // Read to the end, a result set stays at its end rather than starting over.
        EXPECT_FALSE(outer.next());
        outer = NXResultSet();

        // An insert that fails (the value is there already) and the same insert with a new value.
        const QString insert = QStringLiteral("INSERT INTO k VALUES (?, ?)");
        EXPECT_FALSE(db.executeUpdate(insert, {"x", "9"}));
        EXPECT_TRUE(db.executeUpdate(insert, {"w", "4"}));
        // A wrong number of arguments is refused each time, and the statement still works after.
        EXPECT_FALSE(db.executeUpdate(insert, {"v"}));
        EXPECT_TRUE(db.executeUpdate(insert, {"v", "5"}));

        // More distinct statements than the connection keeps, then the first again.
        for (int i = 0; i < NXSqliteConnection::kKeptStatements + 8; ++i)
            EXPECT_EQ(read(db, QStringLiteral("SELECT %1").arg(i), {}), QStringList{QString::number(i)});
        EXPECT_EQ(read(db, byA, {"w"}), QStringList{"4"});

        // A column added since: "*" takes it in.
        const QString star = QStringLiteral("SELECT * FROM k WHERE a = ?");
        EXPECT_EQ(db.executeQuery(star, {"x"}).columnCount(), 2);
        EXPECT_TRUE(db.executeUpdate("ALTER TABLE k ADD COLUMN c TEXT"));
        EXPECT_TRUE(db.executeUpdate("UPDATE k SET c = 'new' WHERE a = 'x'"));
        NXResultSet widened = db.executeQuery(star, {"x"});
        ASSERT_TRUE(widened.next());
        EXPECT_EQ(widened.stringForColumn("c"), "new");
    }));
    // A kept statement holds no lock: the table can be dropped.
    EXPECT_TRUE(rawExec(queue(), "DROP TABLE k"));
}

TEST_F(NXDatabaseQueueTest, WorkFromManyThreadsRunsOneAtATime)
{
    ASSERT_TRUE(rawExec(queue(), "PRAGMA synchronous = OFF")); // 200 commits: no need to wait for the disk
    ASSERT_TRUE(rawExec(queue(), "CREATE TABLE c(n INTEGER)"));
    ASSERT_TRUE(rawExec(queue(), "INSERT INTO c VALUES (0)"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 50; ++i) {
                // Read, then write back: lost updates would show if two works overlapped.
                queue()->inDatabase([](NXSqliteConnection &db) {
                    NXResultSet rs = db.executeQuery("SELECT n FROM c");
                    rs.next();
                    const qint64 n = rs.longLongIntForColumn("n");
                    rs = NXResultSet();
                    db.executeUpdate("UPDATE c SET n = ?", {n + 1});
                });
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(rawColumn(queue(), "SELECT n FROM c", "n"), QStringList{"200"});
}

} // namespace
