// A platform that floods the client with distinct notices once it is signed in: every notice reaches the
// account's store and the main window's notice panel, while the panel reads the whole list a few times, not
// once a notice (which held a copy of the list per notice, growing with the square of their number), and
// writes them in a few transactions, not one (with its own sync of the file) a notice. A client that quits
// during a flood keeps every notice it took, or counts it refused; one that cannot write them (another
// process holds the model database) still ends in the orderly way before the quit's deadline, every notice
// counted.
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <csignal>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include "Main/ViewController/ViewController.h"
#include "ModelStore/NXDatabase.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "Moudule/Notice/QVNoticeView.h"
#include "Platform/UserDefaultsStore.h"
#include "RootTestKit.h"
#include "Shell/SignalQuit.h"
#include "Shell/AppServices.h"
#include "vomessage.h"

namespace {

constexpr int kNotices = 2000;
constexpr int kWaitMs = 90000;

// Reads of an account's whole notice list, as SQLite runs them: every connection the process opens reports the
// statements it starts, and each run of the list's query is counted.
std::atomic<quint64> g_listReads{0};

int countListRead(unsigned type, void *, void *statement, void *text)
{
    // A trigger's statements are reported with their own text, starting "--"; the list's query has none.
    if (type != SQLITE_TRACE_STMT || std::string_view(static_cast<const char *>(text)).starts_with("--"))
        return 0;
    static const std::string listQuery =
        NXDatabase::db_findTableName(QVNoticeModel::sqlTableName(), QVNoticeStore::listCondition()).toStdString();
    const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(statement));
    if (sql && listQuery == sql)
        g_listReads.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int traceConnection(sqlite3 *db, char **, const sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, countListRead, nullptr);
    return SQLITE_OK;
}

// Registered before main, so before the client opens its database.
[[maybe_unused]] const bool g_tracing =
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection)) == SQLITE_OK;

quint64 listReads()
{
    return g_listReads.load(std::memory_order_relaxed);
}

// Lets what a flood left queued run out (announcements, the panel's reads and their answers), then says how
// many reads of the list the client made since `readsBefore`. A read of the test's own goes behind all the work
// queued on the store before it, and its answer behind all posted before it: a round that saw no read but the
// test's own ends the wait. The test's own reads are left out of the count.
quint64 clientReadsOnceSettled(quint64 readsBefore)
{
    QObject asker;
    quint64 ownReads = 0;
    for (;;) {
        const quint64 roundStart = listReads();
        bool answered = false;
        QVNoticeStore::getDatasource(&asker, [&answered](const QVNoticeModel::List &) { answered = true; });
        ++ownReads;
        if (!QTest::qWaitFor([&answered] { return answered; }, kWaitMs) || listReads() - roundStart == 1)
            break;
    }
    return listReads() - readsBefore - ownReads;
}

// Write transactions committed on the model database so far.
quint64 databaseCommits()
{
    return NXDBModel::storeQueueFor(QVNoticeModel::recordType())->commits();
}

// CPU time of the calling thread, in milliseconds.
double threadCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The account signs in, as the login flow leaves the session manager.
void signIn(AppServices &services, const QString &account)
{
    QVUser record;
    record.account = account;
    services.user.setUser(record);
    services.user.setAccount(record.account);
    services.user.setLogin(true);
}

// Clears the account's notices and waits until they are gone.
bool clearNotices()
{
    bool cleared = false;
    QVNoticeStore::removeAll([&cleared] { cleared = true; });
    return QTest::qWaitFor([&cleared] { return cleared; }, kWaitMs);
}

// As the bridge hands platform packets over: from its receive thread, as fast as they come.
void floodFromReceiveThread(AppServices &services, int count)
{
    std::thread receiver([&services, count] {
        for (int i = 1; i <= count; ++i) {
            const QByteArray packet =
                roottest::noticePacket(i, QStringLiteral("通知 %1").arg(i), QStringLiteral("正文 %1").arg(i));
            services.bridge.dispatchMessage(UC::MsgRecvPlatformPacket, packet.constData(), int(packet.size()));
        }
    });
    receiver.join();
}

TEST(NoticeFlood, ThousandsOfPlatformNoticesReachStoreAndPanelWithAFewReadsOfTheList)
{
    const std::shared_ptr<UserDefaultsStore> previousDefaults = UserDefaultsStore::standard();
    roottest::IdleEngine engine;
    {
        AppServices services(&engine);
        signIn(services, QStringLiteral("flooded"));
        ASSERT_TRUE(QVNoticeStore::ensureSchema());
        ASSERT_TRUE(clearNotices());

        MainWindowDeps deps;
        deps.user = &services.user;
        deps.startupFetches = false;
        ViewController window(deps);
        window.viewDidLoad();
        window.resize(ViewController::kContentWidth, ViewController::kContentHeight);
        window.show();
        QVNoticeView *panel = window.noticeView();
        ASSERT_NE(panel, nullptr);
        // The user opens the notice list through the sidebar before the flood begins.
        window.navigationToolAction(NavigationOperation::PostInfo);
        ASSERT_TRUE(panel->isVisible());
        const quint64 readsBefore = listReads();
        const quint64 commitsBefore = databaseCommits();
        QElapsedTimer wall;
        wall.start();
        const double cpuBefore = threadCpuMs();

        floodFromReceiveThread(services, kNotices);

        // Every notice reaches the panel, newest first, and only the rows in view have widgets.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->dataArr().size() == kNotices; }, kWaitMs))
            << "the panel lists " << panel->dataArr().size() << " of " << kNotices << " after "
            << listReads() - readsBefore << " reads";
        const quint64 commits = databaseCommits() - commitsBefore;
        std::printf("[ figures  ] %d notices stored and listed: %lld ms, GUI thread CPU %.0f ms, %llu commits\n",
                    kNotices, static_cast<long long>(wall.elapsed()), threadCpuMs() - cpuBefore,
                    static_cast<unsigned long long>(commits));
        // Written a batch at a time, not in a transaction (and a sync of the file) a notice.
        EXPECT_LE(commits, quint64(kNotices / 50)) << commits << " commits for " << kNotices << " notices";
        EXPECT_EQ(panel->dataArr().first()->title, QStringLiteral("通知 %1").arg(kNotices));
        EXPECT_EQ(panel->dataArr().last()->title, QStringLiteral("通知 1"));
        EXPECT_FALSE(panel->cells().isEmpty());
        EXPECT_LT(panel->cells().size(), 12);
        const quint64 reads = clientReadsOnceSettled(readsBefore);
        // The panel lists them from a read of the list: none seen is a meter that does not see the client's.
        EXPECT_GT(reads, 0u) << "no read of the list was seen";
        // The whole list was read about once a second while notices came, not once a notice.
        EXPECT_LE(reads, quint64(kNotices / 50)) << reads << " reads of the list for " << kNotices << " notices";
        // All of them are stored, each once.
        EXPECT_EQ(QVNoticeStore::getDatasource().size(), kNotices);

        EXPECT_TRUE(clearNotices());
        services.user.setLogin(false);
    }
    UserDefaultsStore::setStandard(previousDefaults);
}

// More notices than may wait, handed over while the window is not taking any: the oldest waiting ones make
// room for the newest, each of them refused and counted, and the window takes the kept ones. Of those, the
// store keeps the newest it may hold and lets the older ones go, counted too: every notice is accounted for.
TEST(NoticeFlood, NoticesBeyondWhatMayWaitRefuseTheOldestAndEveryNoticeIsCounted)
{
    const std::shared_ptr<UserDefaultsStore> previousDefaults = UserDefaultsStore::standard();
    roottest::IdleEngine engine;
    {
        AppServices services(&engine);
        const QString account = QStringLiteral("capped");
        signIn(services, account);
        ASSERT_TRUE(QVNoticeStore::ensureSchema());
        ASSERT_TRUE(clearNotices());

        constexpr int kBeyond = 300;
        const int total = int(QVNoticeStore::kMaxWaiting.notices) + kBeyond;
        const quint64 refusedBefore = QVNoticeStore::refusedCount();
        const quint64 letGoBefore = QVNoticeStore::letGoCount();
        // The receive thread hands them all over before the GUI thread turns its loop once.
        floodFromReceiveThread(services, total);
        EXPECT_EQ(QVNoticeStore::refusedCount() - refusedBefore, quint64(kBeyond));

        // The last one is judged last and written in the last batch: once it is in the table, all are.
        // Looked up by its id alone (one row of an index), not through the store's own read, which would
        // write what was judged so far and read the whole list at every turn of the wait.
        const QString last = QString::number(total);
        EXPECT_TRUE(QTest::qWaitFor(
            [&account, &last] {
                const NXCriteriaDict notice{{QStringLiteral("account"), account}, {QStringLiteral("id"), last}};
                return !NXDBModel::findByCriteriaDict(QVNoticeModel::recordType(), notice).isEmpty();
            },
            kWaitMs))
            << "notice " << last.toStdString() << " was not stored";
        // The newest came in, as many as the store keeps; the oldest were refused or let go.
        const QVNoticeModel::List list = QVNoticeStore::getDatasource();
        EXPECT_EQ(list.size(), QVNoticeStore::kMaxStored.notices);
        ASSERT_FALSE(list.isEmpty());
        EXPECT_EQ(list.first()->title, QStringLiteral("通知 %1").arg(total));
        EXPECT_EQ(list.last()->title, QStringLiteral("通知 %1").arg(total - QVNoticeStore::kMaxStored.notices + 1));
        EXPECT_EQ(QVNoticeStore::refusedCount() - refusedBefore, quint64(kBeyond));
        EXPECT_EQ(QVNoticeStore::letGoCount() - letGoBefore,
                  quint64(QVNoticeStore::kMaxWaiting.notices - QVNoticeStore::kMaxStored.notices));

        EXPECT_TRUE(clearNotices());
        services.user.setLogin(false);
    }
    UserDefaultsStore::setStandard(previousDefaults);
}

// The child of the test below: signs in, takes a flood, quits the event loop right after the last notice
// was handed over (before the write that follows them had its turn) and says how many notices the account
// holds by then, and how many were refused (those the quit's time did not reach, on a loaded machine).
constexpr const char *kQuitChildEnv = "QV_NOTICE_QUIT_CHILD";

TEST(NoticeFlood, QuitDuringAFloodChild)
{
    if (qEnvironmentVariableIsEmpty(kQuitChildEnv))
        GTEST_SKIP() << "runs as the child of QuitDuringAFloodKeepsEveryNoticeTaken";
    roottest::IdleEngine engine;
    AppServices services(&engine);
    const QString account = QStringLiteral("quitting");
    signIn(services, account);
    ASSERT_TRUE(QVNoticeStore::ensureSchema());
    const quint64 refusedBefore = QVNoticeStore::refusedCount();

    floodFromReceiveThread(services, kNotices);
    // Queued behind every notice handed over: the application quits as soon as they are handled.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    QCoreApplication::exec();
    // Counted straight from the table (the store's own reads would write what waits first).
    const qsizetype stored = NXDBModel::findByCriteriaDict(QVNoticeModel::recordType(),
                                                           {{QStringLiteral("account"), account}})
                                 .size();
    std::printf("stored %lld refused %llu\n", static_cast<long long>(stored),
                static_cast<unsigned long long>(QVNoticeStore::refusedCount() - refusedBefore));
    std::fflush(stdout);
    // Gone at once, as a process that dies after its event loop ended: nothing written later counts.
    std::_Exit(0);
}

TEST(NoticeFlood, QuitDuringAFloodKeepsEveryNoticeTaken)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kQuitChildEnv), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=NoticeFlood.QuitDuringAFloodChild")});
    ASSERT_TRUE(child.waitForFinished(kWaitMs)) << "the child did not end";
    const QByteArray output = child.readAllStandardOutput();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
    const qsizetype at = output.indexOf("stored ");
    ASSERT_GE(at, 0) << output.constData() << child.readAllStandardError().constData();
    const QList<QByteArray> words = output.mid(at).split('\n').first().split(' ');
    ASSERT_EQ(words.size(), 4) << output.constData();
    const int stored = words.at(1).toInt();
    const int refused = words.at(3).toInt();
    // Every notice is stored or refused, none lost with the write the quit came before; the quit judges as
    // many as its time allows (all of them unless the machine is loaded) and writes them.
    EXPECT_EQ(stored + refused, kNotices) << output.constData();
    EXPECT_GT(stored, 0) << output.constData();
}

// The child of the test below: takes SIGTERM the way the client does while a flood waits to be judged and
// another process of the user's holds the model database's write lock for as long as this one runs. Once its
// event loop has ended (the quit done), it stops the deadline's timer and says how many notices were stored
// and refused; it ends with 0 when that is every notice handed over.
[[noreturn]] void quitWhileTheDatabaseIsHeld()
{
    SignalQuit quit;
    if (!quit.isActive())
        ::_exit(2);
    QObject::connect(&quit, &SignalQuit::signalReceived, qApp, &QCoreApplication::quit);
    roottest::IdleEngine engine;
    AppServices services(&engine);
    const QString account = QStringLiteral("held");
    signIn(services, account);
    if (!QVNoticeStore::ensureSchema())
        ::_exit(3);
    const quint64 refusedBefore = QVNoticeStore::refusedCount();

    floodFromReceiveThread(services, kNotices);
    sqlite3 *other = nullptr;
    const QByteArray path = NXDBModel::storeQueueFor(QVNoticeModel::recordType())->path().toUtf8();
    if (sqlite3_open(path.constData(), &other) != SQLITE_OK
        || sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
        ::_exit(4);
    ::kill(::getpid(), SIGTERM);
    QCoreApplication::exec();

    // The orderly quit is over before the deadline: counting what it left may take its time.
    const itimerval none{};
    ::setitimer(ITIMER_REAL, &none, nullptr);
    sqlite3_close(other);
    const qsizetype stored =
        NXDBModel::findByCriteriaDict(QVNoticeModel::recordType(), {{QStringLiteral("account"), account}}).size();
    const quint64 refused = QVNoticeStore::refusedCount() - refusedBefore;
    std::fprintf(stderr, "%lld stored and %llu refused of %d\n", static_cast<long long>(stored),
                 static_cast<unsigned long long>(refused), kNotices);
    ::_exit(stored + qsizetype(refused) == kNotices ? 0 : 5);
}

// Judging what waits and waiting for the database's lock both take their time from what the quit's deadline
// leaves: the quit ends before it, the notices it could not write refused and counted, none lost.
TEST(NoticeFlood, AQuitWhileTheDatabaseIsHeldEndsBeforeItsDeadlineWithEveryNoticeCounted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quitWhileTheDatabaseIsHeld(), ::testing::ExitedWithCode(0),
                QStringLiteral("0 stored and %1 refused of %1").arg(kNotices).toStdString());
}

} // namespace
