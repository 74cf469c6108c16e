// The notice list's query (newest first, one account) over a table of 10,000 notices, beside the same
// query on the same database file in raw SQLite (one prepared statement, every column read into the
// same eleven text fields, newest first), in the same run.
//   bench_notices [--benchmark_filter=...]
// The database lives in a temporary home folder (QV_HOME_OVERRIDE), never in the user's profile.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDirIterator>

#include "Manager/QVUserManager.h"
#include "Moudule/Notice/QVNoticeStore.h"

namespace {

constexpr int kRows = 10000;

QVNoticeModel::Ptr makeNotice(int i, const QString &account)
{
    auto n = std::make_shared<QVNoticeModel>();
    n->account = account;
    n->id = QString::number(i);
    n->title = QStringLiteral("标题 %1").arg(i);
    n->type = QStringLiteral("1");
    n->text = QStringLiteral("notice body text number %1, long enough to look like a real one").arg(i);
    n->sender = QStringLiteral("system");
    n->mode = QStringLiteral("0");
    n->num = QStringLiteral("0");
    n->status = QStringLiteral("1");
    n->time = QStringLiteral("2026-12-12 14:00:00");
    return n;
}

// accounts: how many accounts share the 10,000 rows (round robin); the signed-in one is "account0".
void fillTable(int accounts)
{
    QVNoticeStore::ensureSchema();
    QVNoticeModel::clearTable();
    QVNoticeModel::List list;
    list.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        list.append(makeNotice(i, QStringLiteral("account%1").arg(i % accounts)));
    QVNoticeModel::saveObjects(list);
}

void signIn(QVUserManager &users)
{
    QVUser user;
    user.account = QStringLiteral("account0");
    users.setUser(user);
    users.setLogin(true);
}

// All 10,000 notices belong to the signed-in account.
void BM_GetDatasourceAll10k(benchmark::State &state)
{
    QVUserManager users;
    QVUserManager::install(&users);
    signIn(users);
    fillTable(1);
    for (auto _ : state) {
        const auto list = QVNoticeStore::getDatasource();
        if (list.size() != kRows)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GetDatasourceAll10k)->Unit(benchmark::kMillisecond);

// 10,000 notices of 10 accounts on one machine; the signed-in account holds 1,000.
void BM_GetDatasourceOneOfTen(benchmark::State &state)
{
    QVUserManager users;
    QVUserManager::install(&users);
    signIn(users);
    fillTable(10);
    for (auto _ : state) {
        const auto list = QVNoticeStore::getDatasource();
        if (list.size() != kRows / 10)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(state.iterations() * (kRows / 10));
}
BENCHMARK(BM_GetDatasourceOneOfTen)->Unit(benchmark::kMillisecond);

// An account with no notices among 10,000 rows: the cost of the lookup itself.
void BM_GetDatasourceEmptyAccount(benchmark::State &state)
{
    QVUserManager users;
    QVUserManager::install(&users);
    QVUser user;
    user.account = QStringLiteral("nobody");
    users.setUser(user);
    fillTable(10);
    for (auto _ : state) {
        const auto list = QVNoticeStore::getDatasource();
        if (!list.isEmpty())
            state.SkipWithError("unexpected rows");
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_GetDatasourceEmptyAccount)->Unit(benchmark::kMicrosecond);

// The reference: the notices of one account as plain structs, read with the SQLite C API.
struct RawNotice
{
    QString fields[11];
};

QString databaseFile()
{
    QDirIterator it(qEnvironmentVariable("QV_HOME_OVERRIDE"), {QStringLiteral("*.sqlite")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// range(0): how many accounts share the rows, as in the store's rows above (1: all 10,000; 10: 1,000).
void BM_RawSqlite(benchmark::State &state)
{
    const int accounts = int(state.range(0));
    const std::size_t expected = std::size_t(kRows / accounts);
    QVUserManager users;
    QVUserManager::install(&users);
    signIn(users);
    fillTable(accounts);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(databaseFile().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the store's database");
        sqlite3_close(db);
        return;
    }
    // The store's notice table is the one with a "sender" column.
    QString table;
    sqlite3_stmt *names = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%sender%'", -1,
                       &names, nullptr);
    if (sqlite3_step(names) == SQLITE_ROW)
        table = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(names, 0)));
    sqlite3_finalize(names);
    // The store names each column NX_<field>.
    const QByteArray sql = "SELECT NX_account, NX_id, NX_title, NX_type, NX_text, NX_sender, NX_mode, NX_num, "
                           "NX_extra_text, NX_status, NX_time FROM \"" +
                           table.toUtf8() + "\" WHERE NX_account = ?1 ORDER BY rowid DESC";
    sqlite3_stmt *query = nullptr;
    if (table.isEmpty() || sqlite3_prepare_v2(db, sql.constData(), -1, &query, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    for (auto _ : state) {
        std::vector<RawNotice> list;
        list.reserve(expected);
        sqlite3_bind_text(query, 1, "account0", -1, SQLITE_STATIC);
        while (sqlite3_step(query) == SQLITE_ROW) {
            RawNotice &n = list.emplace_back();
            for (int c = 0; c < 11; ++c)
                n.fields[c] = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(query, c)),
                                                sqlite3_column_bytes(query, c));
        }
        sqlite3_reset(query);
        if (list.size() != expected)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(list);
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * int64_t(expected));
}
BENCHMARK(BM_RawSqlite)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
