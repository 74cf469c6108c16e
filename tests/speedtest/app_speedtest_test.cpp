// The bridge's machine-room speed test against the real engine: the run's commands 28/35 go to the
// engine in this process, whose test clients measure test endpoints on loopback; the engine's results
// (message 29) come back to the run. The run's time-out is fired by hand. Checked: the stored room list
// after a run (measurements, order) and the bytes of the upload packet 1093.

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/PlatformPackets/PlatformPacketNames.h"
#include "vomessage.h"
#include "Engine/SpeedTest/QVSpeedTest.h"
#include "engineharness.h"
#include "speedtestpeer.h"
#include "support/engine_link.h"
#include "support/manualscheduler.h"

using namespace std::chrono_literals;
using qv::peers::SpeedTestPeer;
using qvtest::EngineLink;
using V = QVariantMap;

namespace {

const QString kRooms = EngineNames::kUserDefaultsKey_TestSpeedData;
const QString kSingle = QStringLiteral("kNotificationName_singleTestSeepData");
const QString kAll = QStringLiteral("kNotificationName_allTestSeepData");
const QString kSent = EngineNames::kNotificationName_SendPlatformPacket;

using qvtest::ManualScheduler;

// One room of the upload packet, read back independently of the builder.
struct UploadRoom
{
    qint32 mid = 0;
    QByteArray name, ip;
    qint16 port = 0;
    qint32 ping = 0, bandwidth = 0;
};

struct Upload
{
    quint16 id = 0, bodyLength = 0;
    qint32 userId = 0, version = 0, count = 0;
    quint8 isPing = 0;
    std::vector<UploadRoom> rooms;
};

class Reader
{
public:
    explicit Reader(const QByteArray &b) : m_b(b) {}
    quint64 le(int n)
    {
        quint64 v = 0;
        for (int i = 0; i < n && m_pos < m_b.size(); ++i)
            v |= quint64(quint8(m_b[m_pos++])) << (8 * i);
        return v;
    }
    QByteArray str()
    {
        const qsizetype nul = m_b.indexOf('\0', m_pos);
        const qsizetype end = nul < 0 ? m_b.size() : nul;
        QByteArray s = m_b.mid(m_pos, end - m_pos);
        m_pos = end + 1;
        return s;
    }
    bool atEnd() const { return m_pos == m_b.size(); }

private:
    const QByteArray &m_b;
    qsizetype m_pos = 0;
};

std::optional<Upload> readUpload(const QByteArray &packet)
{
    Reader r(packet);
    Upload u;
    u.id = quint16(r.le(2));
    u.bodyLength = quint16(r.le(2));
    if (packet.size() != 4 + u.bodyLength)
        return std::nullopt;
    u.userId = qint32(r.le(4));
    u.version = qint32(r.le(4));
    u.isPing = quint8(r.le(1));
    u.count = qint32(r.le(4));
    while (!r.atEnd()) {
        UploadRoom room;
        room.mid = qint32(r.le(4));
        room.name = r.str();
        room.ip = r.str();
        room.port = qint16(r.le(2));
        room.ping = qint32(r.le(4));
        room.bandwidth = qint32(r.le(4));
        u.rooms.push_back(room);
    }
    return u;
}

qint32 intOf(const QVariant &v) { return qint32(v.toLongLong()); }

class AppSpeedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(engine.start());
        for (const QString &key : {kRooms, EngineNames::kUserDefaultsKey_TestSpeedBaseData,
                                   EngineNames::kUserDefaultsKey_IsPing, QStringLiteral("kUserDefaultsKey_line"),
                                   QStringLiteral("kUserDefaultsKey_isHWTestSpeed")})
            UserDefaults_save(QVariant(), key);
        UserDefaults_save(V{{"userId", 1}, {"pingListVerison", 2}, {"count", 3}},
                          EngineNames::kUserDefaultsKey_TestSpeedBaseData);
        UserDefaults_save(QStringLiteral("0"), EngineNames::kUserDefaultsKey_IsPing);

        QVSpeedTestServices s;
        s.sink = &link;
        s.scheduler = &scheduler;
        s.post = [this](const QString &name, const QVariantMap &info) {
            std::lock_guard g(m_noteLock);
            m_notes.push_back({name, info});
        };
        s.isTestSeep = &isTestSeep;
        s.testSeepResults = [this] {
            std::lock_guard g(m_noteLock);
            return m_results;
        };
        s.setTestSeepResults = [this](const QVariantList &l) {
            std::lock_guard g(m_noteLock);
            m_results = l;
        };
        speed = std::make_unique<QVSpeedTest>(s);
    }
    void TearDown() override { engine.unload(); }

    SpeedTestPeer &peer(SpeedTestPeer::Options options)
    {
        peers.push_back(std::make_unique<SpeedTestPeer>(options));
        EXPECT_TRUE(peers.back()->start());
        return *peers.back();
    }
    static SpeedTestPeer::Options withDelay(int ms, uint32_t bytes = 4096)
    {
        SpeedTestPeer::Options o;
        o.delay = std::chrono::milliseconds(ms);
        o.replyBytes = bytes;
        return o;
    }
    static SpeedTestPeer::Options mode(SpeedTestPeer::Mode m)
    {
        SpeedTestPeer::Options o;
        o.mode = m;
        return o;
    }
    // A stored room as packet 1092 leaves it (the port in its signed 16-bit form).
    static V room(qint32 mid, int port)
    {
        return V{{"mMid", mid},
                 {"mName", QStringLiteral("机房%1").arg(mid)},
                 {"mIP", QStringLiteral("127.0.0.1")},
                 {"mPort", qint16(port)},
                 {"mPing", 0},
                 {"mBidwidth", 0},
                 {"mIdcState", 1}};
    }

    // Hands the engine's results to the run, as the bridge's receive thread does, until done() holds.
    bool pump(const std::function<bool()> &done, std::chrono::milliseconds timeout = 30s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (auto m = engine.expect(UC::MsgTestNetQualityResult, 20ms))
                speed->handleTestNetQualityResult(m->body.data(), int(m->body.size()));
        }
        return true;
    }
    int notes(const QString &name)
    {
        std::lock_guard g(m_noteLock);
        int n = 0;
        for (const auto &[note, info] : m_notes)
            n += note == name ? 1 : 0;
        return n;
    }
    std::vector<qint32> storedOrder()
    {
        std::vector<qint32> ids;
        for (const QVariant &r : UserDefaults_getArray(kRooms))
            ids.push_back(intOf(r.toMap().value("mMid")));
        return ids;
    }
    V stored(qint32 mid)
    {
        for (const QVariant &r : UserDefaults_getArray(kRooms))
            if (intOf(r.toMap().value("mMid")) == mid)
                return r.toMap();
        return {};
    }
    // The one upload of the run matches the stored list and the base data: every stored room, in stored
    // order, as long as the packet stays within its 2,048 bytes (4 of header, 13 of base data, 16 per room
    // besides its two texts).
    void expectUploadOfStoredList()
    {
        const std::vector<QByteArray> packets = link.packets();
        ASSERT_EQ(packets.size(), 1u);
        const std::optional<Upload> u = readUpload(packets.front());
        ASSERT_TRUE(u);
        EXPECT_EQ(u->id, 1093);
        EXPECT_EQ(u->userId, 1);
        EXPECT_EQ(u->version, 2);
        EXPECT_EQ(u->isPing, 0);
        EXPECT_EQ(u->count, 3);
        QVariantList rooms;
        qsizetype packetSize = 4 + 13;
        for (const QVariant &r : UserDefaults_getArray(kRooms)) {
            const V room = r.toMap();
            const qsizetype size = 16 + room.value("mName").toString().toUtf8().size() + room.value("mIP").toString().toUtf8().size();
            if (packetSize + size <= 2048) {
                packetSize += size;
                rooms.append(room);
            }
        }
        EXPECT_EQ(packets.front().size(), packetSize);
        ASSERT_EQ(u->rooms.size(), size_t(rooms.size()));
        for (size_t i = 0; i < u->rooms.size(); ++i) {
            const V r = rooms[qsizetype(i)].toMap();
            const UploadRoom &got = u->rooms[i];
            EXPECT_EQ(got.mid, intOf(r.value("mMid"))) << i;
            EXPECT_EQ(got.name, r.value("mName").toString().toUtf8()) << i;
            EXPECT_EQ(got.ip, r.value("mIP").toString().toUtf8()) << i;
            EXPECT_EQ(got.port, qint16(intOf(r.value("mPort")))) << i;
            EXPECT_EQ(got.ping, intOf(r.value("mPing"))) << i;
            EXPECT_EQ(got.bandwidth, intOf(r.value("mBidwidth"))) << i;
        }
        EXPECT_EQ(notes(kSent), 1);
    }

    std::vector<std::unique_ptr<SpeedTestPeer>> peers; // outlive the engine's test clients
    UC::test::EngineHarness engine;
    EngineLink link{engine};
    ManualScheduler scheduler;
    std::atomic<bool> isTestSeep{false};
    std::unique_ptr<QVSpeedTest> speed;

    std::mutex m_noteLock;
    std::vector<std::pair<QString, QVariantMap>> m_notes;
    QVariantList m_results;
};

} // namespace

// Four rooms measured at once: the stored list holds each room's delay (the half round trip in whole
// ms, within a tolerance of half the endpoint's set delay), sorted best first with the unreachable room
// last; a near room (well under 1 ms) ranks first, not as unmeasured; the list goes up once.
TEST_F(AppSpeedTest, ARunStoresTheMeasuredRoomsBestFirstAndUploadsThem)
{
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("kUserDefaultsKey_isHWTestSpeed"));
    const std::map<qint32, int> setDelayMs = {{11, 120}, {12, 10}, {13, 0}};
    QVariantList rooms;
    for (const auto &[mid, ms] : setDelayMs)
        rooms.append(room(mid, peer(withDelay(ms)).port()));
    rooms.append(room(14, peer(mode(SpeedTestPeer::Mode::Refuse)).port()));
    UserDefaults_save(rooms, kRooms);

    speed->startTestSpeedInMap();
    EXPECT_TRUE(isTestSeep.load());
    EXPECT_EQ(link.roomsOf(28), (std::vector<qint32>{11, 12, 13, 14}));
    ASSERT_TRUE(pump([&] { return !isTestSeep.load(); }));

    EXPECT_EQ(storedOrder(), (std::vector<qint32>{13, 12, 11, 14}));
    EXPECT_GE(intOf(stored(13).value("mPing")), 1);
    for (const auto &[mid, ms] : setDelayMs) {
        const int ping = intOf(stored(mid).value("mPing"));
        EXPECT_GE(ping, ms / 2 - 1) << "room " << mid;
        EXPECT_LE(ping, ms / 2 * 3 / 2 + 25) << "room " << mid;
        EXPECT_GT(intOf(stored(mid).value("mBidwidth")), 0) << "room " << mid;
    }
    EXPECT_EQ(intOf(stored(14).value("mPing")), 0);
    EXPECT_EQ(intOf(stored(14).value("mBidwidth")), 0);
    EXPECT_EQ(stored(14).value("mName").toString(), QStringLiteral("机房14"));
    expectUploadOfStoredList();
    EXPECT_EQ(notes(kSingle), 4);
    EXPECT_EQ(notes(kAll), 1);

    // The run's own time-out, when it comes, finds the run over.
    scheduler.advance(QVSpeedTest::kTimeoutSeconds);
    EXPECT_TRUE(link.roomsOf(35).empty());
    EXPECT_EQ(link.packets().size(), 1u);
}

// A room that never answers: at the time-out its test is cancelled in the engine (it reports nothing
// later), it is stored as unmeasured after the room that answered, and the run ends with the upload.
TEST_F(AppSpeedTest, ASilentRoomIsCancelledAtTheTimeOutAndStoredLast)
{
    SpeedTestPeer &silent = peer(mode(SpeedTestPeer::Mode::Silent));
    UserDefaults_save(QVariantList{room(22, silent.port()), room(21, peer(withDelay(2)).port())}, kRooms);

    speed->startTestSpeedInMap();
    ASSERT_TRUE(pump([&] { return notes(kSingle) == 1; }));
    EXPECT_TRUE(isTestSeep.load());
    EXPECT_TRUE(link.packets().empty());

    scheduler.advance(QVSpeedTest::kTimeoutSeconds);
    EXPECT_EQ(link.roomsOf(35), (std::vector<qint32>{22}));
    EXPECT_FALSE(isTestSeep.load());
    EXPECT_EQ(storedOrder(), (std::vector<qint32>{21, 22}));
    EXPECT_GT(intOf(stored(21).value("mPing")), 0);
    EXPECT_EQ(intOf(stored(22).value("mPing")), 0);
    expectUploadOfStoredList();
    EXPECT_EQ(notes(kAll), 0); // "kUserDefaultsKey_isHWTestSpeed" is not set

    // The engine closed the silent room's connection and never reports it.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (silent.closedConnections() < 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(silent.closedConnections(), 1);
    EXPECT_FALSE(engine.expect(UC::MsgTestNetQualityResult, 300ms));
}

// The stored list grows during a run (a new room list from the platform): the run still ends when its
// own rooms have reported. Its time-out, firing during the next run, leaves the next run alone.
TEST_F(AppSpeedTest, ARunEndsByItsOwnRoomsAndAnOldTimeOutLeavesTheNextRunAlone)
{
    const int p31 = peer(withDelay(2)).port();
    const int p32 = peer(withDelay(2)).port();
    const int p33 = peer(withDelay(2)).port();
    const int p34 = peer(withDelay(2)).port();
    UserDefaults_save(QVariantList{room(31, p31), room(32, p32)}, kRooms);
    speed->startTestSpeedInMap();
    UserDefaults_save(QVariantList{room(31, p31), room(32, p32), room(33, p33)}, kRooms);
    ASSERT_TRUE(pump([&] { return !isTestSeep.load(); }));
    EXPECT_EQ(link.packets().size(), 1u);
    EXPECT_EQ(storedOrder().back(), 33); // not measured in this run
    EXPECT_EQ(intOf(stored(33).value("mPing")), 0);

    // The next run, on a new list, starts before the first run's time-out comes due.
    scheduler.advance(QVSpeedTest::kTimeoutSeconds / 2);
    UserDefaults_save(QVariantList{room(33, p33), room(34, p34)}, kRooms);
    const quint64 first = speed->generation();
    speed->startTestSpeedInMap();
    EXPECT_EQ(speed->generation(), first + 1);
    EXPECT_EQ(link.roomsOf(28), (std::vector<qint32>{31, 32, 33, 34}));
    scheduler.advance(QVSpeedTest::kTimeoutSeconds / 2 + 0.1); // the first run's time-out
    EXPECT_TRUE(link.roomsOf(35).empty());
    EXPECT_TRUE(speed->runActive());
    EXPECT_TRUE(isTestSeep.load());
    ASSERT_TRUE(pump([&] { return !isTestSeep.load(); }));
    EXPECT_TRUE(link.roomsOf(35).empty());
    EXPECT_EQ(link.packets().size(), 2u);
    for (qint32 mid : {33, 34})
        EXPECT_GT(intOf(stored(mid).value("mPing")), 0) << "room " << mid;
}

// The platform asked for no test: the stored list goes up at once, unchanged, and no room is tested.
TEST_F(AppSpeedTest, NoTestWhenThePlatformSaysSo)
{
    UserDefaults_save(QStringLiteral("1"), EngineNames::kUserDefaultsKey_IsPing);
    V r = room(41, 4000);
    r.insert("mPing", 25);
    r.insert("mBidwidth", 700);
    UserDefaults_save(QVariantList{r}, kRooms);
    speed->startTestSpeedInMap();
    EXPECT_FALSE(isTestSeep.load());
    EXPECT_TRUE(link.roomsOf(28).empty());
    const std::vector<QByteArray> packets = link.packets();
    ASSERT_EQ(packets.size(), 1u);
    const std::optional<Upload> u = readUpload(packets.front());
    ASSERT_TRUE(u);
    EXPECT_EQ(u->isPing, 1);
    ASSERT_EQ(u->rooms.size(), 1u);
    EXPECT_EQ(u->rooms[0].mid, 41);
    EXPECT_EQ(u->rooms[0].port, 4000);
    EXPECT_EQ(u->rooms[0].ping, 25);
    EXPECT_EQ(u->rooms[0].bandwidth, 700);
}

// The line a room is tested on.
struct LineCase
{
    const char *name;
    QString line;
    QVariant config;
    QString address;
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class TestAddress : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(TestAddress, PicksTheLineThenTheMainLineThenTheRoomAddress)
{
    V r{{"mMid", 1}, {"mIP", "10.0.0.1"}, {"mPort", 8000}};
    if (GetParam().config.isValid())
        r.insert("mIDC_config", GetParam().config);
    EXPECT_EQ(QVSpeedTest::testAddressForRoom(r, GetParam().line), GetParam().address);
}

const QString kLines = QStringLiteral(
    R"({"idc_line":[{"line_name":"电信","line_ip":"1.1.1.1","is_main":"0"},)"
    R"({"line_name":"联通","line_ip":"2.2.2.2","is_main":0},{"line_name":"移动","line_ip":"3.3.3.3","is_main":"1"}]})");
const QString kNoMain =
    QStringLiteral(R"({"idc_line":[{"line_name":"电信","line_ip":"1.1.1.1","is_main":"0"}]})");

INSTANTIATE_TEST_SUITE_P(
    Lines, TestAddress,
    ::testing::Values(LineCase{"NamedLine", "联通", kLines, "2.2.2.2"},
                      LineCase{"SubstringOfTheName", "电", kLines, "1.1.1.1"},
                      LineCase{"NoLineNameTakesTheMainLine", "", kLines, "3.3.3.3"},
                      LineCase{"UnknownLineTakesTheMainLine", "铁通", kLines, "3.3.3.3"},
                      LineCase{"NoMainLineTakesTheRoomAddress", "", kNoMain, "10.0.0.1"},
                      LineCase{"NoConfig", "联通", QVariant(), "10.0.0.1"},
                      LineCase{"EmptyLineList", "联通", R"({"idc_line":[]})", "10.0.0.1"},
                      LineCase{"ConfigNotJson", "联通", "{not json", "10.0.0.1"},
                      LineCase{"ConfigNotAnObject", "联通", "[1,2]", "10.0.0.1"}),
    [](const auto &info) { return std::string(info.param.name); });

// A delay text as stored: whole milliseconds, and a measured room is never 0 ("not measured").
TEST(PingForDelay, WholeMillisecondsAndNeverZeroForAMeasuredRoom)
{
    const std::vector<std::pair<QString, qint32>> cases = {
        {"23.5", 23}, {"35", 35}, {"0.043000", 1}, {"0.999", 1}, {"1.0", 1}, {"0", 0},
        {"0.000000", 0}, {"-3", 0}, {"", 0}, {"abc", 0}, {"12abc", 12}, {"1e99", 1}};
    for (const auto &[text, ping] : cases)
        EXPECT_EQ(QVSpeedTest::pingForDelay(text), ping) << text.toStdString();
}

// A room list longer than a run's limit (as long as a platform packet can carry): the run asks the engine
// for the first kMaxRoomsPerRun rooms only, best first as stored; at the time-out every silent one of them
// is cancelled and stored as unmeasured, and the rooms beyond the limit keep what they had.
TEST_F(AppSpeedTest, ALongListIsTestedUpToTheRunsLimitAndTheRestKeepTheirMeasurements)
{
    const int silent = peer(mode(SpeedTestPeer::Mode::Silent)).port();
    constexpr int kLimit = QVSpeedTest::kMaxRoomsPerRun;
    QVariantList rooms;
    std::vector<qint32> asked;
    for (qint32 mid = 1000; mid < 1000 + kLimit + 200; ++mid) {
        V r = room(mid, silent);
        r.insert("mPing", mid - 999);
        rooms.append(r);
        if (int(asked.size()) < kLimit)
            asked.push_back(mid);
    }
    UserDefaults_save(rooms, kRooms);

    speed->startTestSpeedInMap();
    EXPECT_TRUE(isTestSeep.load());
    EXPECT_EQ(link.roomsOf(28), asked);

    scheduler.advance(QVSpeedTest::kTimeoutSeconds);
    EXPECT_FALSE(isTestSeep.load());
    EXPECT_EQ(link.roomsOf(35), asked);
    for (qint32 mid : asked)
        EXPECT_EQ(intOf(stored(mid).value("mPing")), 0) << "room " << mid;
    for (qint32 mid = 1000 + kLimit; mid < 1000 + kLimit + 200; ++mid)
        ASSERT_EQ(intOf(stored(mid).value("mPing")), mid - 999) << "room " << mid;
    // The measured rooms first, best first; the silent ones after them.
    EXPECT_EQ(storedOrder().front(), 1000 + kLimit);
    EXPECT_EQ(storedOrder().back(), asked.back());
    expectUploadOfStoredList();
}
