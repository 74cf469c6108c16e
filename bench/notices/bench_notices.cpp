// The notice list's query (newest first, one account) over a table of 10,000 notices.
//   bench_notices [--benchmark_filter=...]
// The database lives in a temporary home folder (QV_HOME_OVERRIDE), never in the user's profile.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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
