// A platform that floods the signed-in client with tens of thousands of distinct notices, through the real
// engine and the real bridge into the notice store: the platform link keeps answering its heartbeat in time
// (the gaps between the answers are measured at the platform), the link is never dropped, and every notice
// that was sent is either kept, or counted as refused or let go of (the store keeps the newest it may hold).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Engine/PlatformPackets/PlatformPacketNames.h"
#include "Manager/QVUserManager.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "Platform/UserDefaultsStore.h"
#include "peers/platform/platformpeer.h"
#include "support/engine_road.h"
#include "support/notice_flood.h"
#include "support/platform_road.h"
#include "support/qtloop.h"

using namespace std::chrono_literals;
using peer::Link;

namespace {

constexpr int kNotices = 40000;
// The platform's heartbeat period here; the client closes a link whose heartbeat is 20 s late.
constexpr auto kHeartbeat = 250ms;
// The longest the answers to the heartbeat may stay away during the flood (a loaded machine included).
constexpr auto kMaxGap = 5s;
constexpr int kWaitMs = 90000;

// A platform notice (1488) with its own id, title and text.
std::vector<uint8_t> noticeBody(int n)
{
    return qvtest::platformNoticeBody(uint32_t(40000000 + n), "洪水通知 " + std::to_string(n),
                                      "第 " + std::to_string(n) + " 条");
}

TEST(NoticeFloodRoad, TheLinkKeepsItsHeartbeatAndEveryNoticeIsStoredOrRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(dir.path() + QStringLiteral("/UD.plist")));
    // The notice store reads the arrival's account through the process's session manager.
    QVUserManager user;
    QVUserManager::install(&user);
    QVUser record;
    record.account = QStringLiteral("tester");
    user.setUser(record);
    user.setAccount(record.account);
    ASSERT_TRUE(QVNoticeStore::ensureSchema());
    bool cleared = false;
    QVNoticeStore::removeAll([&cleared] { cleared = true; });
    ASSERT_TRUE(qvtest::pumpUntil([&] { return cleared; }, kWaitMs));

    peer::PlatformPeerConfig cfg;
    cfg.heartbeatPeriod = kHeartbeat;
    peer::PlatformPeer server(qvtest::roadPlatformConfig(cfg));
    ASSERT_TRUE(server.start());
    MainQueueScheduler scheduler;
    QVPlatformNoticeSink notices;
    {
        qvtest::EngineRoad road(user);
        road.make(server.loginPort(), scheduler, &notices);
        ASSERT_TRUE(road.load());
        ASSERT_TRUE(road.logIn());
        // The heartbeat is answered before the flood.
        ASSERT_TRUE(server.waitFor(Link::Frontend, 601, 20s, 2));

        const quint64 refusedBefore = QVNoticeStore::refusedCount();
        const quint64 letGoBefore = QVNoticeStore::letGoCount();
        const auto floodStart = std::chrono::steady_clock::now();
        std::atomic<int> sent{0};
        std::atomic<bool> flooded{false};
        // As fast as the link takes them, the heartbeat between them as the platform's own timer asks.
        std::thread flooder([&] {
            for (int n = 1; n <= kNotices; ++n) {
                if (!server.send(Link::Frontend, PlatformPacket::kPlatformMessage, noticeBody(n)))
                    break;
                sent.fetch_add(1);
            }
            flooded.store(true);
        });
        qsizetype stored = 0;
        quint64 refused = 0;
        quint64 letGo = 0;
        QElapsedTimer sinceCount;
        const bool accounted = qvtest::pumpUntil(
            [&] {
                // A dropped link ends the wait: what it did not bring never comes.
                if (server.waitClosed(Link::Frontend, 0ms))
                    return true;
                // The whole list is read at most twice a second.
                if (!flooded.load() || (sinceCount.isValid() && sinceCount.elapsed() < 500))
                    return false;
                sinceCount.start();
                stored = QVNoticeStore::getDatasource().size();
                refused = QVNoticeStore::refusedCount() - refusedBefore;
                letGo = QVNoticeStore::letGoCount() - letGoBefore;
                return stored + qsizetype(refused + letGo) >= kNotices;
            },
            kWaitMs);
        flooder.join();
        const auto floodEnd = std::chrono::steady_clock::now();

        // The gaps between the client's answers to the heartbeat, from the flood's start to its end.
        std::vector<std::chrono::steady_clock::time_point> answers{floodStart};
        for (const peer::PeerPacket &p : server.received(Link::Frontend))
            if (p.opcode == 601 && p.at > floodStart)
                answers.push_back(p.at);
        answers.push_back(std::max(floodEnd, answers.back()));
        std::chrono::steady_clock::duration longest{};
        for (size_t i = 1; i < answers.size(); ++i)
            longest = std::max(longest, answers[i] - answers[i - 1]);
        const auto ms = [](auto d) { return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
        std::printf("[ figures  ] %d notices sent (%d reached the link) in %lld ms: %lld kept, %llu refused, %llu let "
                    "go of; %zu heartbeat answers, longest gap %lld ms; frontend links %d\n",
                    kNotices, sent.load(), ms(floodEnd - floodStart), static_cast<long long>(stored),
                    static_cast<unsigned long long>(refused), static_cast<unsigned long long>(letGo),
                    answers.size() - 2, ms(longest), server.accepted(Link::Frontend));

        EXPECT_TRUE(accounted && stored + qsizetype(refused + letGo) == kNotices)
            << stored << " kept, " << refused << " refused and " << letGo << " let go of, of " << kNotices;
        EXPECT_LE(stored, QVNoticeStore::kMaxStored.notices);
        EXPECT_EQ(sent.load(), kNotices) << "the link went down during the flood";
        EXPECT_LT(longest, kMaxGap) << "the heartbeat went unanswered for " << ms(longest) << " ms";
        // The link was never dropped: still the one frontend connection, still open.
        EXPECT_EQ(server.accepted(Link::Frontend), 1);
        EXPECT_FALSE(server.waitClosed(Link::Frontend, 0ms));

        bool clearedAgain = false;
        QVNoticeStore::removeAll([&clearedAgain] { clearedAgain = true; });
        EXPECT_TRUE(qvtest::pumpUntil([&] { return clearedAgain; }, kWaitMs));
    }
    server.stop();
    user.setLogin(false);
    UserDefaultsStore::setStandard(nullptr);
}

} // namespace
