// A platform that sends a flood of fresh notices right behind the user's record at every sign-in, through
// the real engine, the real bridge and the real login service (which signs in again by itself when the
// platform drops the link) into the notice store and the main window with its notice panel open:
// - every notice of the first sign-in is kept or counted, those the platform sent before the GUI thread had
//   taken the user's record in included;
// - what the client keeps stays within the store's bounds, in the model database (rows, pages in use, the
//   file's size) and in memory (the panel's list, the process's own memory), and a sign-in after the first
//   costs no more than the first;
// - the same notices offered again at the next sign-in cost no write, those the store let go of included.
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Engine/PlatformPackets/PlatformPacketNames.h"
#include "Main/ViewController/ViewController.h"
#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "Moudule/Notice/QVNoticeView.h"
#include "Platform/ProcessMemory.h"
#include "peers/platform/platformpeer.h"
#include "platformopcodes.h"
#include "support/engine_road.h"
#include "support/notice_flood.h"
#include "support/process_usage.h"
#include "support/qtloop.h"

using namespace std::chrono_literals;
namespace op = peer::op;
using peer::Link;
using qvtest::pumpUntil;

namespace {

constexpr int kWaitMs = 120000;
// The first of a million notice ids no other test of this process uses.
uint32_t takeIdRange()
{
    static std::atomic<uint32_t> next{50000001};
    return next.fetch_add(1000000);
}

// What the texts of a list of notices take in memory.
qint64 textBytes(const QVNoticeModel::List &notices)
{
    qint64 bytes = 0;
    for (const QVNoticeModel::Ptr &n : notices)
        bytes += (n->title.size() + n->text.size() + n->sender.size() + n->time.size()) * qint64(sizeof(QChar));
    return bytes;
}

class NoticeSignInRoad : public qvtest::EngineRoadTest
{
protected:
    void TearDown() override
    {
        stopEngine();
        window.reset();
        service.reset();
        EngineRoadTest::TearDown();
        QVNoticeModel::clearTable();
    }

    // The platform sends `perSignIn` fresh notices with texts of `textBytes` behind the user's record at every
    // sign-in; the client's main window is up with its notice panel open, as after the first sign-in. With
    // `sameEachTime`, every sign-in offers the same notices, followed by a short fresh one of its own (its
    // last).
    void start(int perSignIn, size_t bytesEach, bool sameEachTime = false)
    {
        QVUserManager::install(&user);
        ASSERT_TRUE(QVNoticeStore::ensureSchema());
        ASSERT_TRUE(QVNoticeModel::clearTable());
        refusedBefore = QVNoticeStore::refusedCount();
        letGoBefore = QVNoticeStore::letGoCount();

        peer::PlatformPeerConfig cfg;
        // The platform's heartbeat keeps the link up for as long as a flood takes.
        cfg.heartbeatPeriod = 1s;
        cfg.responder = [this, perSignIn, bytesEach, sameEachTime](Link link, const peer::PeerPacket &p) {
            std::vector<peer::PeerPacket> flood;
            if (link != Link::Frontend || p.opcode != op::kFrontendConnect)
                return flood;
            const uint32_t first = nextId;
            for (int i = 0; i < perSignIn; ++i)
                flood.push_back({PlatformPacket::kPlatformMessage, qvtest::platformNoticeBody(nextId++, bytesEach)});
            if (sameEachTime) {
                nextId = first;
                flood.push_back({PlatformPacket::kPlatformMessage, qvtest::platformNoticeBody(lastOfSignIn + ++signIns, 10)});
            }
            sent += int(flood.size());
            return flood;
        };
        server = std::make_unique<peer::PlatformPeer>(qvtest::roadPlatformConfig(cfg));
        ASSERT_TRUE(server->start());
        road.make(server->loginPort(), scheduler, &notices, [] { return kDeviceId; }, &events);
        ASSERT_TRUE(road.load());
        QVLoginService::Deps login;
        login.user = &user;
        login.events = &events;
        login.commands = road.bridge.get();
        login.requests = road.requests.get();
        login.deviceIdentity = [] { return kDeviceId; };
        service = std::make_unique<QVLoginService>(std::move(login));
        // The engine fetches its initial data on a link of its own first.
        ASSERT_TRUE(server->waitClosed(Link::Login, kPeerWait));

        MainWindowDeps deps;
        deps.user = &user;
        deps.startupFetches = false;
        window = std::make_unique<ViewController>(deps);
        window->viewDidLoad();
        window->resize(ViewController::kContentWidth, ViewController::kContentHeight);
        window->show();
        window->navigationToolAction(NavigationOperation::PostInfo);
        ASSERT_TRUE(window->noticeView()->isVisible());
    }

    // The user signs in. With `busyUntilHandedOver`, the GUI thread turns no event (the window busy, as it is
    // at a sign-in) until the bridge has handed that many notices over: they all come before the GUI thread
    // takes the user's record in.
    void signIn(int busyUntilHandedOver = 0)
    {
        bool answered = false;
        std::optional<QVUser> signedIn;
        service->loginWithAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"),
                                  [&](const std::optional<QVUser> &u, const QString &) {
                                      answered = true;
                                      signedIn = u;
                                  });
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (notices.handedOver.load() < busyUntilHandedOver && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(notices.handedOver.load(), busyUntilHandedOver);
        ASSERT_TRUE(pumpUntil([&] { return answered; }));
        ASSERT_TRUE(signedIn);
    }

    // Kept, refused and let go of since the start of the test.
    struct Accounts
    {
        qint64 kept = 0;
        quint64 refused = 0;
        quint64 letGo = 0;
        qint64 total() const { return kept + qint64(refused + letGo); }
    };
    Accounts accounts() const
    {
        return {qvtest::storedNotices(), QVNoticeStore::refusedCount() - refusedBefore,
                QVNoticeStore::letGoCount() - letGoBefore};
    }

    // Waits until every notice the platform has sent so far is kept, refused or let go of (checked twice a
    // second, while the GUI thread turns).
    bool everyNoticeAccounted(int expected, int waitMs = kWaitMs)
    {
        QElapsedTimer sinceCheck;
        return pumpUntil(
            [&] {
                if (sent.load() < expected || (sinceCheck.isValid() && sinceCheck.elapsed() < 500))
                    return false;
                sinceCheck.start();
                return accounts().total() >= expected;
            },
            waitMs);
    }

    qvtest::CountingNoticeSink notices;
    std::unique_ptr<QVLoginService> service;
    std::unique_ptr<ViewController> window;
    // Each test's notices have ids of their own (the store knows what it let go of for as long as the
    // process runs, and a test clears the table behind its back).
    const uint32_t idBase = takeIdRange();
    std::atomic<uint32_t> nextId{idBase};
    std::atomic<int> sent{0};
    // The ids of the fresh notice that ends each sign-in's offer when the same notices come every time.
    const uint32_t lastOfSignIn = idBase + 900000;
    std::atomic<uint32_t> signIns{0};
    quint64 refusedBefore = 0;
    quint64 letGoBefore = 0;
};

// The platform's notices come right behind the user's record, so the bridge hands them over while the GUI
// thread, busy at the sign-in, has not taken the record in yet and the account is not known: they are kept for
// the account all the same, none refused and none lost.
TEST_F(NoticeSignInRoad, TheNoticesOfTheFirstSignInAreAllKept)
{
    constexpr int kNotices = 3000;
    start(kNotices, 100);
    ASSERT_FALSE(HasFatalFailure());
    signIn(kNotices);
    ASSERT_FALSE(HasFatalFailure());

    const bool accounted = everyNoticeAccounted(kNotices, 30000);
    const Accounts a = accounts();
    std::printf("[ figures  ] %d notices sent at the first sign-in: %lld kept, %llu refused, %llu let go of\n",
                sent.load(), static_cast<long long>(a.kept), static_cast<unsigned long long>(a.refused),
                static_cast<unsigned long long>(a.letGo));
    // One sign-in, one flood.
    EXPECT_EQ(sent.load(), kNotices);
    EXPECT_TRUE(accounted) << kNotices - a.total() << " of " << kNotices << " notices neither kept nor counted";
    EXPECT_EQ(a.kept, kNotices);
    EXPECT_EQ(a.refused, 0u);
    // All of them the signed-in account's, the first sent included.
    const QVNoticeModel::List listed = QVNoticeStore::getDatasource();
    ASSERT_EQ(listed.size(), kNotices);
    EXPECT_EQ(listed.last()->id, QString::number(nextId.load() - kNotices));
}

// Fresh notices of nearly the largest size a packet carries, more at every sign-in than the store keeps, and
// the link dropped after each: the client signs in again by itself each time, and the model database, the
// panel's list and the process's own memory stay where the first sign-in left them.
TEST_F(NoticeSignInRoad, FreshNoticesAtEverySignInKeepTheClientWithinItsBounds)
{
    constexpr int kSignIns = 4;
    constexpr int kPerSignIn = 300;
    constexpr size_t kTextBytes = 64000;
    start(kPerSignIn, kTextBytes);
    ASSERT_FALSE(HasFatalFailure());
    QVNoticeView *panel = window->noticeView();

    struct Figures
    {
        qint64 rows;
        qint64 pages;
        qint64 file;
        qsizetype listed;
        qint64 listedBytes;
        long long ownKb;
    };
    std::vector<Figures> after;
    for (int i = 1; i <= kSignIns; ++i) {
        SCOPED_TRACE(i);
        if (i == 1) {
            signIn();
            ASSERT_FALSE(HasFatalFailure());
        } else {
            // The platform drops the link; the client signs in again by itself and gets the next flood.
            server->drop(Link::Frontend);
        }
        ASSERT_TRUE(everyNoticeAccounted(i * kPerSignIn)) << accounts().total() << " of " << i * kPerSignIn;
        // The panel has read the list again since the newest notice came.
        const QString newest = QString::number(nextId.load() - 1);
        ASSERT_TRUE(pumpUntil([&] { return !panel->dataArr().isEmpty() && panel->dataArr().first()->id == newest; },
                              kWaitMs));
        // What the allocator keeps free for later is handed back first: what is left is what the client holds.
        ProcessMemory::giveBackFreeMemory();
        after.push_back({qvtest::storedNotices(), qvtest::databasePagesInUse(), qvtest::databaseFileBytes(),
                         panel->dataArr().size(), textBytes(panel->dataArr()), qvtest::ownMemoryKb()});
        const Figures &f = after.back();
        std::printf("[ figures  ] sign-in %d: %lld notices stored, %lld KB of pages in use, NX.sqlite %lld KB; the "
                    "panel lists %lld (%lld KB of texts); own memory %lld KB\n",
                    i, static_cast<long long>(f.rows), static_cast<long long>(f.pages / 1024),
                    static_cast<long long>(f.file / 1024), static_cast<long long>(f.listed),
                    static_cast<long long>(f.listedBytes / 1024), f.ownKb);

        // Within the store's bounds.
        EXPECT_LE(f.rows, QVNoticeStore::kMaxStored.notices);
        EXPECT_LE(f.pages, QVNoticeStore::kMaxStored.bytes);
        EXPECT_LE(f.listed, QVNoticeStore::kMaxStored.notices);
        // A text of the panel takes two bytes a character, at most twice what it takes in the database.
        EXPECT_LE(f.listedBytes, 2 * QVNoticeStore::kMaxStored.bytes);
        // The file grows past the pages kept by one write's batch at most.
        EXPECT_LE(f.file, QVNoticeStore::kMaxStored.bytes + 2 * QVNoticeStore::kWriteBatch.bytes);
        // A sign-in after the first costs no more than the first.
        if (i > 1) {
            EXPECT_LE(f.file, after.front().file + QVNoticeStore::kWriteBatch.bytes);
            EXPECT_LE(f.listedBytes, after.front().listedBytes + qint64(kTextBytes) * 4);
            EXPECT_LE(f.ownKb, after.front().ownKb + 32 * 1024) << "own memory grew by "
                                                                 << (f.ownKb - after.front().ownKb) / 1024 << " MB";
        }
    }
    // The newest stay, and the oldest went.
    const Accounts a = accounts();
    EXPECT_EQ(a.total(), kSignIns * kPerSignIn);
    EXPECT_GT(a.letGo, 0u);
    EXPECT_EQ(panel->dataArr().first()->id, QString::number(nextId.load() - 1));
    EXPECT_EQ(panel->dataArr().last()->id, QString::number(nextId.load() - panel->dataArr().size()));
}

// The rows written to the notice table so far: a row's key is one more than the largest key then (the
// newest notice is never let go of), so the largest key counts every row written.
qint64 rowsWritten()
{
    return qMax<qint64>(0, qvtest::databaseFigure(QStringLiteral("select ifnull(max(pk), 0) from %1")
                                                       .arg(QVNoticeModel::sqlTableName())));
}

// More fresh notices at every sign-in than the store keeps, the window busy while they come (as it is at a
// sign-in): the client writes only those it keeps, the newest; those the newer ones of the same flood leave
// no room for are let go of before they are written (counted, and known again if offered), at the first
// sign-in and at each automatic one after it.
TEST_F(NoticeSignInRoad, TheNoticesAFloodLeavesNoRoomForAreNeverWritten)
{
    constexpr int kSignIns = 3;
    constexpr int kPerSignIn = 300;
    constexpr size_t kTextBytes = 64000;
    start(kPerSignIn, kTextBytes);
    ASSERT_FALSE(HasFatalFailure());
    // The notices of one write's batch (the store's slack beyond its bounds).
    constexpr qint64 kBatchNotices = QVNoticeStore::kWriteBatch.bytes / qint64(kTextBytes);
    for (int i = 1; i <= kSignIns; ++i) {
        SCOPED_TRACE(i);
        const qint64 rowsBefore = rowsWritten();
        const long long bytesBefore = qvtest::storageWrittenBytes();
        if (i == 1) {
            signIn(kPerSignIn);
            ASSERT_FALSE(HasFatalFailure());
        } else {
            // The platform drops the link, the client signs in again by itself, and the window is busy from the
            // flood's first notice on until the bridge has handed the whole flood over.
            server->drop(Link::Frontend);
            ASSERT_TRUE(pumpUntil([&] { return notices.handedOver.load() > (i - 1) * kPerSignIn; }, kWaitMs));
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
            while (notices.handedOver.load() < i * kPerSignIn && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            ASSERT_GE(notices.handedOver.load(), i * kPerSignIn);
        }
        ASSERT_TRUE(everyNoticeAccounted(i * kPerSignIn)) << accounts().total() << " of " << i * kPerSignIn;
        // Once the newest is stored, every notice of the flood has been written or let go of.
        const QString newest = QString::number(nextId.load() - 1);
        ASSERT_TRUE(pumpUntil(
            [&] {
                return qvtest::databaseFigure(QStringLiteral("select count(*) from %1 where NX_id = '%2'")
                                                  .arg(QVNoticeModel::sqlTableName(), newest))
                       == 1;
            },
            kWaitMs));
        const qint64 written = rowsWritten() - rowsBefore;
        const qint64 kept = qvtest::storedNotices();
        std::printf("[ figures  ] sign-in %d: %d notices of %zu bytes sent, %lld written, %lld kept (%lld KB of pages "
                    "in use); %lld KB written to storage\n",
                    i, kPerSignIn, kTextBytes, static_cast<long long>(written), static_cast<long long>(kept),
                    static_cast<long long>(qvtest::databasePagesInUse() / 1024),
                    (qvtest::storageWrittenBytes() - bytesBefore) / 1024);
        EXPECT_LE(kept, QVNoticeStore::kMaxStored.notices);
        EXPECT_GT(kept, 0);
        // Not the whole flood is written: those the newer ones leave no room for are let go of first. How many
        // more than the kept (and one write's batch) are written depends on how the flood is spread in time: a
        // machine that hands it over slowly writes some of it before the newest come (186 of 300 on two loaded
        // cores, 131 on a quiet machine; every one of the 300 without the letting go).
        EXPECT_LT(written, kPerSignIn) << "the whole flood was written (" << kept << " kept, batch of "
                                       << kBatchNotices << ")";
    }
    const Accounts a = accounts();
    EXPECT_EQ(a.total(), kSignIns * kPerSignIn);
    EXPECT_EQ(a.refused, 0u);
    // The store lists the newest, in order.
    const QVNoticeModel::List listed = QVNoticeStore::getDatasource();
    ASSERT_FALSE(listed.isEmpty());
    EXPECT_EQ(listed.first()->id, QString::number(nextId.load() - 1));
    EXPECT_EQ(listed.last()->id, QString::number(nextId.load() - listed.size()));
}

// The bridge's receive thread is kept off its processors for a few seconds right as a flood of large notices
// begins (a loaded machine): the engine waits for it to read on, and every notice arrives over the one
// platform link, none lost and the link kept.
TEST_F(NoticeSignInRoad, AReceiveThreadHeldForSecondsLosesNoNoticeAndKeepsTheLink)
{
    constexpr int kNotices = 300;
    start(kNotices, 64000);
    ASSERT_FALSE(HasFatalFailure());
    // Long past what the channel from the engine holds of the flood.
    notices.holdNextMs = 3000;
    signIn();
    ASSERT_FALSE(HasFatalFailure());
    const bool accounted = everyNoticeAccounted(kNotices);
    const Accounts a = accounts();
    EXPECT_TRUE(accounted) << a.total() << " of " << kNotices << " notices kept or counted";
    EXPECT_EQ(notices.handedOver.load(), kNotices);
    EXPECT_EQ(a.refused, 0u);
    // One sign-in, one flood, one frontend link.
    EXPECT_EQ(sent.load(), kNotices);
    EXPECT_EQ(server->accepted(Link::Frontend), 1);
}

// The model database's file change counter (bytes 24 to 27 of its header, big-endian): every write
// transaction committed to the file adds one, whichever connection or process committed it.
quint32 fileChangeCounter()
{
    QFile file(NXDBModel::storeQueueFor(QVNoticeModel::recordType())->path());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(24))
        return 0;
    const QByteArray b = file.read(4);
    if (b.size() != 4)
        return 0;
    return (quint32(quint8(b[0])) << 24) | (quint32(quint8(b[1])) << 16) | (quint32(quint8(b[2])) << 8) | quint8(b[3]);
}

// The platform offers the same notices at every sign-in, more of them than the store keeps, and drops the
// link: the client signs in again by itself, and the notices it judged at the first sign-in (those it keeps,
// and those it let go of to keep within its bounds) cost no write; the one fresh notice that ends the offer
// is the sign-in's only write, and the file does not grow.
TEST_F(NoticeSignInRoad, TheSameNoticesAtTheNextSignInCostNoWrite)
{
    constexpr int kPerSignIn = 200;
    constexpr size_t kTextBytes = 64000;
    start(kPerSignIn, kTextBytes, true);
    ASSERT_FALSE(HasFatalFailure());
    // Stored once the offer's last notice is: every notice before it has been judged.
    const auto lastStored = [this](uint32_t signIn) {
        return pumpUntil(
            [this, signIn] {
                return qvtest::databaseFigure(QStringLiteral("select count(*) from %1 where NX_id = '%2'")
                                                  .arg(QVNoticeModel::sqlTableName())
                                                  .arg(lastOfSignIn + signIn))
                       == 1;
            },
            kWaitMs);
    };
    signIn();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(lastStored(1));
    // The store is full, and has let go of some of the first offer.
    ASSERT_GT(QVNoticeStore::letGoCount() - letGoBefore, 0u);
    const qint64 fileBefore = qvtest::databaseFileBytes();
    const qint64 rowsBefore = qvtest::storedNotices();

    for (uint32_t again = 2; again <= 3; ++again) {
        SCOPED_TRACE(again);
        const quint32 changesBefore = fileChangeCounter();
        const quint64 letGoBeforeSignIn = QVNoticeStore::letGoCount();
        server->drop(Link::Frontend);
        ASSERT_TRUE(lastStored(again));
        const quint32 changes = fileChangeCounter() - changesBefore;
        const quint64 letGo = QVNoticeStore::letGoCount() - letGoBeforeSignIn;
        std::printf("[ figures  ] sign-in %u: %u writes to NX.sqlite, %llu notices let go of, file %lld KB\n", again,
                    changes, static_cast<unsigned long long>(letGo),
                    static_cast<long long>(qvtest::databaseFileBytes() / 1024));
        // The fresh notice, in one transaction with what it lets go of; nothing for the notices offered again.
        EXPECT_EQ(changes, 1u);
        EXPECT_LE(qvtest::databaseFileBytes(), fileBefore);
        EXPECT_LE(qvtest::storedNotices(), rowsBefore + (again - 1)); // the fresh ones, each a short notice
    }
}

} // namespace
