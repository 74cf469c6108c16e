// The notice store opening a database an earlier client left: its notices listed newest first in the
// order they were stored (not by id), copies stored twice shown once as the first that came, the repeat
// check still keeping a notice sent again out, and the store's indexes there afterwards so that the list is
// read from an index without sorting, the repeat check is one seek, and the first notices to let go of are
// the first rows of an index.
//
// The store opens the model database once per process, so each earlier database is opened by a child run
// of this program (notice_upgrade_main.cpp starts it): it writes the old file, works the store over it
// and reports what it saw, one line per finding; the test compares the lines.

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>

#include "ModelStore/NXDatabase.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "ServicePagesSupport.h"

namespace noticeupgrade {

// The table as the record layer of every earlier client made it.
constexpr const char *kTable =
    "CREATE TABLE IF NOT EXISTS QVNoticeModel(pk INTEGER primary key,NX_account TEXT,NX_id TEXT,NX_title TEXT,"
    "NX_type TEXT,NX_text TEXT,NX_sender TEXT,NX_mode TEXT,NX_num TEXT,NX_extra_text TEXT,NX_status TEXT,"
    "NX_time TEXT);";

// The indexes of each earlier database: none (the table alone), the account's (clients before the repeat
// check's index), the account and id's in its place (the client before this one).
struct OldSchema
{
    const char *name;
    const char *index; // null: none
};
constexpr OldSchema kOldSchemas[] = {
    {"no-index", nullptr},
    {"account-index", "create index QVNoticeModel_account on QVNoticeModel (NX_account)"},
    {"account-id-index", "create index QVNoticeModel_account_id on QVNoticeModel (NX_account, NX_id)"},
};

// Rows in the order they were stored. alice's ids are out of order; her notice 30 was stored twice before
// the repeat check kept copies out (the first read, the copy not); two text messages without an id are
// two notices.
struct OldRow
{
    const char *account, *id, *title, *status;
};
constexpr OldRow kOldRows[] = {
    {"alice", "30", "A", "0"}, {"bob", "5", "X", "1"},   {"alice", "10", "B", "1"}, {"alice", "30", "A", "1"},
    {"alice", "20", "C", "1"}, {"alice", "", "T", "1"},  {"alice", "", "T", "1"},
};

namespace {

bool exec(sqlite3 *db, const QByteArray &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "old database: %s: %s\n", sql.constData(), error ? error : "?");
    sqlite3_free(error);
    return false;
}

bool writeOldDatabase(const QString &path, const OldSchema &schema)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK && exec(db, kTable);
    if (ok && schema.index)
        ok = exec(db, schema.index);
    for (const OldRow &row : kOldRows) {
        if (!ok)
            break;
        constexpr const char *kInsert =
            "insert into QVNoticeModel (NX_account,NX_id,NX_title,NX_type,NX_text,NX_sender,NX_mode,NX_num,"
            "NX_extra_text,NX_status,NX_time) values (?,?,?,'1','body','op','0','0','',?,'t')";
        sqlite3_stmt *insert = nullptr;
        ok = sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr) == SQLITE_OK;
        const char *values[] = {row.account, row.id, row.title, row.status};
        for (int i = 0; ok && i < 4; ++i)
            ok = sqlite3_bind_text(insert, i + 1, values[i], -1, SQLITE_STATIC) == SQLITE_OK;
        ok = ok && sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_finalize(insert);
    }
    sqlite3_close(db);
    return ok;
}

QString listed(const QVNoticeModel::List &list)
{
    QStringList out;
    for (const auto &n : list)
        out << QStringLiteral("%1:%2:%3:%4").arg(n->pk).arg(n->id, n->title, n->status);
    return out.join(QLatin1Char(' '));
}

// The plan SQLite makes for a statement, its details joined by "; ".
QString planOf(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    QStringList details;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *plan = nullptr;
        const QByteArray text = "EXPLAIN QUERY PLAN " + sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), -1, &plan, nullptr) == SQLITE_OK) {
            while (sqlite3_step(plan) == SQLITE_ROW)
                details << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(plan, 3)));
        }
        sqlite3_finalize(plan);
    }
    sqlite3_close(db);
    return details.join(QStringLiteral("; "));
}

QString indexesOf(const QString &path)
{
    sqlite3 *db = nullptr;
    QStringList names;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *query = nullptr;
        if (sqlite3_prepare_v2(db,
                               "select name from sqlite_master where type = 'index' and tbl_name = 'QVNoticeModel' "
                               "order by name",
                               -1, &query, nullptr) == SQLITE_OK) {
            while (sqlite3_step(query) == SQLITE_ROW)
                names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(query, 0)));
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return names.join(QLatin1Char(' '));
}

void report(const char *key, const QString &value)
{
    std::printf("%s=%s\n", key, value.toUtf8().constData());
}

} // namespace

// The child's part: the old database, then the store over it. Returns the exit code.
int runChild(const QString &schemaName)
{
    const OldSchema *schema = nullptr;
    for (const OldSchema &s : kOldSchemas) {
        if (schemaName == QLatin1String(s.name))
            schema = &s;
    }
    // The model database's file, where the store will open it (below this run's home folder).
    const QString path = NXDatabase::dbPathWithDBName(QStringLiteral("NX"));
    if (!schema || !writeOldDatabase(path, *schema))
        return 3;

    servicetest::ScopedUserManager users;
    users.signIn(QStringLiteral("alice"));

    report("list", listed(QVNoticeStore::getDatasource()));
    // Notice 10 sent again at a sign-in, and a new one.
    for (const char *id : {"10", "40"}) {
        QVariantMap notice = QVNoticeStore::dictionaryFromPacket(QByteArray(id).toInt(), QStringLiteral("B"), 1,
                                                                 QStringLiteral("body"), QStringLiteral("op"), 0, 0,
                                                                 QString(), QStringLiteral("t"));
        if (QByteArray(id) == "40")
            notice.insert(QStringLiteral("title"), QStringLiteral("N"));
        notice.insert(QStringLiteral("account"), QStringLiteral("alice"));
        QVNoticeStore::handWithDict(notice);
    }
    report("after", listed(QVNoticeStore::getDatasource()));
    report("indexes", indexesOf(path));
    report("list-plan",
           planOf(path, NXDatabase::db_findTableName(QVNoticeModel::sqlTableName(), QVNoticeStore::listCondition())));
    const auto repeat = QVNoticeModel::conditionStringFromConditionDict(
        {{QStringLiteral("account"), QStringLiteral("alice")}, {QStringLiteral("id"), QStringLiteral("10")}});
    report("repeat-plan", planOf(path, NXDatabase::db_findTableName(QVNoticeModel::sqlTableName(), repeat->text)));
    report("let-go-plan",
           planOf(path, QStringLiteral("select * from %1 %2 limit 1")
                            .arg(QVNoticeModel::sqlTableName(), QVNoticeStore::letGoOrder())));
    std::fflush(stdout);
    return 0;
}

} // namespace noticeupgrade

using namespace noticeupgrade;

TEST(NoticeUpgrade, AnEarlierClientsDatabaseListsInStoredOrderKeepsCopiesOutAndGetsTheIndexes)
{
    for (const OldSchema &schema : kOldSchemas) {
        SCOPED_TRACE(schema.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QV_HOME_OVERRIDE"), home.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--open-old-notices"), QString::fromLatin1(schema.name)});
        ASSERT_TRUE(child.waitForFinished(60000)) << "the child run did not end";
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        QMap<QString, QString> found;
        for (const QString &line : out.split(QLatin1Char('\n'))) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                found.insert(line.left(eq), line.mid(eq + 1));
        }
        // pk:id:title:status, newest first. The copy of 30 (pk 4) gives way to the first (pk 1, read);
        // the two notices without an id are both listed.
        EXPECT_EQ(found.value(QStringLiteral("list")), QStringLiteral("7::T:1 6::T:1 5:20:C:1 3:10:B:1 1:30:A:0"));
        // Notice 10 sent again is not stored again; the new one heads the list.
        EXPECT_EQ(found.value(QStringLiteral("after")),
                  QStringLiteral("8:40:N:1 7::T:1 6::T:1 5:20:C:1 3:10:B:1 1:30:A:0"));
        EXPECT_EQ(found.value(QStringLiteral("indexes")),
                  QStringLiteral("QVNoticeModel_account QVNoticeModel_account_id QVNoticeModel_status"));
        const QString listPlan = found.value(QStringLiteral("list-plan"));
        EXPECT_TRUE(listPlan.contains(QStringLiteral("USING INDEX QVNoticeModel_account (NX_account=?)")))
            << listPlan.toStdString();
        EXPECT_FALSE(listPlan.contains(QStringLiteral("TEMP B-TREE")))
            << "the list is sorted: " << listPlan.toStdString();
        EXPECT_TRUE(found.value(QStringLiteral("repeat-plan"))
                        .contains(QStringLiteral("USING INDEX QVNoticeModel_account_id (NX_account=? AND NX_id=?)")))
            << found.value(QStringLiteral("repeat-plan")).toStdString();
        // The first notices the store lets go of are read from the read mark's index, without sorting the table.
        const QString letGoPlan = found.value(QStringLiteral("let-go-plan"));
        EXPECT_TRUE(letGoPlan.contains(QStringLiteral("USING INDEX QVNoticeModel_status"))) << letGoPlan.toStdString();
        EXPECT_FALSE(letGoPlan.contains(QStringLiteral("TEMP B-TREE"))) << letGoPlan.toStdString();
    }
}
