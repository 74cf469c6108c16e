// Save and find times of the notice record over a table of 10,000 rows.
//   bench_modeldb [--benchmark_filter=...]
// The database lives in a temporary home folder (QV_HOME_OVERRIDE), never in the user's profile.
#include "ModelStore/QVNoticeModel.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 10000;
constexpr int kAccounts = 10; // 1,000 notices per account

QVNoticeModel::Ptr makeNotice(int i)
{
    auto n = std::make_shared<QVNoticeModel>();
    n->account = QStringLiteral("account%1").arg(i % kAccounts);
    n->id = QString::number(i);
    n->title = QStringLiteral("标题 %1").arg(i);
    n->type = QStringLiteral("1");
    n->text = QStringLiteral("notice body text number %1, long enough to look like a real one").arg(i);
    n->sender = QStringLiteral("system");
    n->mode = QStringLiteral("0");
    n->num = QStringLiteral("0");
    n->extra_text = QString();
    n->status = QStringLiteral("1");
    n->time = QStringLiteral("2026-12-12 14:00:00");
    return n;
}

QVNoticeModel::List makeNotices(int count)
{
    QVNoticeModel::List list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append(makeNotice(i));
    return list;
}

void fillTable()
{
    QVNoticeModel::clearTable();
    QVNoticeModel::saveObjects(makeNotices(kRows));
}

// One notice per save, each its own statement and commit (how new notices arrive).
void BM_SaveOne(benchmark::State &state)
{
    QVNoticeModel::clearTable();
    const auto notice = makeNotice(1);
    for (auto _ : state) {
        if (!notice->save())
            state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveOne)->Unit(benchmark::kMicrosecond);

// 10,000 notices in one transaction.
void BM_SaveObjects10k(benchmark::State &state)
{
    const auto notices = makeNotices(kRows);
    for (auto _ : state) {
        state.PauseTiming();
        QVNoticeModel::clearTable();
        state.ResumeTiming();
        if (!QVNoticeModel::saveObjects(notices))
            state.SkipWithError("saveObjects failed");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SaveObjects10k)->Unit(benchmark::kMillisecond);

// One account's notices (1,000 of 10,000 rows), as the notice list reads them.
void BM_FindByAccount(benchmark::State &state)
{
    fillTable();
    for (auto _ : state) {
        const auto found = QVNoticeModel::findByCriteriaDict({{QStringLiteral("account"), QStringLiteral("account3")}});
        if (found.size() != kRows / kAccounts)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * (kRows / kAccounts));
}
BENCHMARK(BM_FindByAccount)->Unit(benchmark::kMillisecond);

// Every row of the table as records.
void BM_FindAll10k(benchmark::State &state)
{
    fillTable();
    for (auto _ : state) {
        const auto all = QVNoticeModel::findAll();
        if (all.size() != kRows)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(all);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FindAll10k)->Unit(benchmark::kMillisecond);

// Marking one notice read among 10,000 rows.
void BM_UpdateOne(benchmark::State &state)
{
    fillTable();
    const auto notice = QVNoticeModel::findFirstByCriteriaDict({{QStringLiteral("id"), QStringLiteral("5000")}});
    if (!notice) {
        state.SkipWithError("notice missing");
        return;
    }
    for (auto _ : state) {
        notice->status = notice->status == QLatin1String("1") ? QStringLiteral("0") : QStringLiteral("1");
        if (!notice->update())
            state.SkipWithError("update failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateOne)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toUtf8());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
