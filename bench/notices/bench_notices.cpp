// The notice list's query (newest first, one account) over a table of 10,000 notices, beside the same
// query on the same database file in raw SQLite: the very statement text the store runs, with the same
// schema and indexes, prepared once, every column the store reads (the key and the eleven texts) read
// into a plain struct, in the same run. At the end the store's time is printed beside the raw time with
// their ratio (CPU time per pass; with --benchmark_repetitions the medians).
//   bench_notices [--benchmark_filter=...] [--benchmark_repetitions=N]
// The database lives in a temporary home folder (QV_HOME_OVERRIDE), never in the user's profile.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDirIterator>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "Manager/QVUserManager.h"
#include "ModelStore/NXDatabase.h"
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
    qint64 pk = 0;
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
    // The statement the store's list runs, word for word: the key and the eleven text columns.
    const QByteArray sql =
        NXDatabase::db_findTableName(QVNoticeModel::sqlTableName(), QVNoticeStore::listCondition()).toUtf8();
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &query, nullptr) != SQLITE_OK ||
        sqlite3_column_count(query) != 12) {
        state.SkipWithError(query ? "unexpected columns" : sqlite3_errmsg(db));
        sqlite3_finalize(query);
        sqlite3_close(db);
        return;
    }
    for (auto _ : state) {
        std::vector<RawNotice> list;
        list.reserve(expected);
        sqlite3_bind_text(query, 1, "account0", -1, SQLITE_STATIC);
        while (sqlite3_step(query) == SQLITE_ROW) {
            RawNotice &n = list.emplace_back();
            n.pk = sqlite3_column_int64(query, 0);
            for (int c = 0; c < 11; ++c)
                n.fields[c] = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(query, c + 1)),
                                                sqlite3_column_bytes(query, c + 1));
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

// The console table as usual, then each store figure beside its raw reference.
class BesideReporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal, as the library's own reporter does.
    BesideReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    m_median[name] = run.GetAdjustedCPUTime();
            } else {
                m_passes[name].push_back(run.GetAdjustedCPUTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const std::pair<const char *, const char *> pairs[] = {
            {"BM_GetDatasourceAll10k", "BM_RawSqlite/1"},
            {"BM_GetDatasourceOneOfTen", "BM_RawSqlite/10"},
        };
        std::printf("\n%-28s %12s %12s %10s\n", "notice list (CPU ms/pass)", "store", "raw SQLite", "store/raw");
        for (const auto &[store, raw] : pairs) {
            const double a = figure(store);
            const double b = figure(raw);
            if (a > 0 && b > 0)
                std::printf("%-28s %12.3f %12.3f %9.2fx\n", store + 3, a, b, a / b);
        }
        std::fflush(stdout);
    }

private:
    double figure(const std::string &name) const
    {
        if (const auto it = m_median.find(name); it != m_median.end())
            return it->second;
        const auto it = m_passes.find(name);
        if (it == m_passes.end() || it->second.empty())
            return 0;
        std::vector<double> values = it->second;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    std::map<std::string, double> m_median;
    std::map<std::string, std::vector<double>> m_passes;
};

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
    BesideReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
