// The engine-events fake drives every notification of the bridge with its keys, and for the same events
// the real bridge (fed engine message bytes) and the fake produce the same typed signals and the same
// named notifications.
#include <QDebug>
#include <QImage>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineApi.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/Events/EngineEvents.h"
#include "Engine/PlatformPackets/PlatformPacketDispatcher.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Manager/QVUserManager.h"
#include "Platform/UserDefaultsStore.h"
#include "bytestream.h"
#include "support/FakeEngineEvents.h"
#include "support/idle_engine.h"
#include "support/manualscheduler.h"
#include "vomessage.h"

// Readable values in failure messages.
inline void PrintTo(const QVariant &value, std::ostream *os)
{
    QString text;
    // The temporary QDebug ends with this statement, so text is complete before the next line
    // reads it.
    QDebug(&text).nospace() << value;
    *os << text.toStdString();
}
// GoogleTest finds these printers by argument-dependent lookup, so they sit in the global
// namespace beside QVariant and QString. Moved into the anonymous namespace below, they would no
// longer be found for these types.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using namespace EngineNames;

// Every signal of an EngineEvents, recorded per signal.
class SignalLog
{
public:
    explicit SignalLog(EngineEvents &events)
    {
        // The walk starts at methodOffset(), which leaves out what EngineEvents inherits, such as
        // QObject's destroyed(). Spies are keyed by bare name and emplace keeps the first, so of
        // several signals sharing a name just the first would be recorded.
        const QMetaObject *meta = events.metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                m_spies.emplace(method.name().toStdString(), std::make_unique<QSignalSpy>(&events, method));
        }
    }
    // Signal name -> the argument lists of its emissions, for the signals that fired.
    std::map<std::string, std::vector<QVariantList>> fired() const
    {
        // A name enters the map with its first emission, so a silent signal is absent instead of
        // having an empty list. Two logs can therefore be compared with ==. Order is kept within
        // one signal but not between different signals; BusLog covers that.
        std::map<std::string, std::vector<QVariantList>> out;
        for (const auto &[name, spy] : m_spies)
            for (const QVariantList &args : *spy)
                out[name].push_back(args);
        return out;
    }
    // Typed signals that fired, counted.
    int typedCount() const
    {
        // Emissions are counted, not distinct signals: one signal fired twice gives 2.
        int n = 0;
        for (const auto &[name, spy] : m_spies)
            n += int(spy->count());
        return n;
    }
    void clear()
    {
        // The recorded emissions go but the connections stay, so one log can serve a whole loop.
        for (auto &[name, spy] : m_spies)
            spy->clear();
    }

private:
    std::map<std::string, std::unique_ptr<QSignalSpy>> m_spies;
};

// The named notifications of the catalogue as delivered on the bus.
class BusLog
{
public:
    // The address of this object is the key of its registrations, and the callbacks capture it as
    // well, so a BusLog must stay where it was built. A name outside the catalogue is not heard at
    // all.
    BusLog()
    {
        for (const EngineEvents::Notification &spec : EngineEvents::catalogue())
            Notification_register(spec.name, static_cast<const void *>(this),
                                  [this, name = spec.name](const QVariantMap &info) { notes.push_back({name, info}); });
    }
    // Without this the bus would keep callbacks that write into a destroyed notes vector.
    ~BusLog() { Notification_removeAll(static_cast<const void *>(this)); }
    std::vector<std::pair<QString, QVariantMap>> notes;
};

TEST(EngineEventsFake, EmitsEveryNotificationOfTheBridgeWithItsKeysAndOneTypedSignal)
{
    EngineEvents events;
    FakeEngineEvents fake(&events);
    SignalLog signalLog(events);
    for (const EngineEvents::Notification &spec : EngineEvents::catalogue()) {
        SCOPED_TRACE(spec.name.toStdString());
        // A new bus log per entry makes the count of 1 below refer to this entry alone; the signal
        // log outlives the loop body and is cleared instead.
        BusLog bus;
        signalLog.clear();
        const QVariantMap sample = FakeEngineEvents::sampleUserInfo(spec.name);
        ASSERT_TRUE(fake.emitNotification(spec.name, sample));
        ASSERT_EQ(bus.notes.size(), 1u);
        EXPECT_EQ(bus.notes[0].first, spec.name);
        // The sample has to fill the optional keys too, since both lists together are expected.
        // Both sides are sorted because the catalogue lists its keys in an order of its own.
        QStringList expected = spec.keys + spec.optionalKeys;
        QStringList got = bus.notes[0].second.keys();
        expected.sort();
        got.sort();
        EXPECT_EQ(got, expected);
        // Exactly one typed signal per notification, and the bus carries the dictionary as it was handed over.
        EXPECT_EQ(signalLog.typedCount(), 1);
        EXPECT_EQ(bus.notes[0].second, sample);
    }
}

TEST(EngineEventsFake, RefusesNamesAndKeysTheBridgeDoesNotPost)
{
    EngineEvents events;
    FakeEngineEvents fake(&events);
    BusLog bus;
    EXPECT_FALSE(fake.emitNotification(QStringLiteral("kNotificationName_NoSuchEvent")));
    EXPECT_FALSE(fake.emitNotification(kNotificationName_LoginError));                                    // key missing
    EXPECT_FALSE(fake.emitNotification(kNotificationName_LoginError, {{"message", "x"}, {"extra", 1}})); // key too many
    EXPECT_TRUE(fake.emitNotification(kNotificationName_DisconnectError));                               // "object" is optional
    // The one note belongs to the accepted DisconnectError; the three refused calls must leave
    // nothing on the bus.
    EXPECT_EQ(bus.notes.size(), 1u);
}

TEST(EngineEventsFake, CatalogueNamesAreUniqueAndEveryTypedSignalHasAName)
{
    QSet<QString> names;
    for (const EngineEvents::Notification &spec : EngineEvents::catalogue()) {
        EXPECT_FALSE(names.contains(spec.name)) << spec.name.toStdString();
        names.insert(spec.name);
    }
    // Each typed signal is reached by some catalogue entry: emit every sample and look at what fired.
    EngineEvents events;
    SignalLog log(events);
    // The log has to exist before this call, as a spy records nothing that was emitted before it
    // was connected.
    FakeEngineEvents(&events).emitEverySample();
    const auto fired = log.fired();
    const QMetaObject *meta = events.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal) {
            // A map holds a name once at most, so 1 here means that the signal fired at least
            // once, however many entries lead to it.
            EXPECT_EQ(fired.count(method.name().toStdString()), 1u) << method.name().toStdString();
        }
    }
}

// ----- the real bridge against the fake ------------------------------------------------------------------

using qvtest::IdleEngine;

// Swallows whatever PlatformRequests sends, because these tests compare incoming events and not
// outgoing traffic.
class NullSink final : public IPlatformPacketSink
{
public:
    void sendPlatformPacket(const QByteArray &) override {}
    void sendEngineCommand(quint32, const QByteArray &) override {}
};

// An engine message body as the engine's serialisation buffer writes it.
class Body
{
public:
    Body &i32(qint32 v) { return put(v); }
    Body &u32(quint32 v) { return put(v); }
    Body &u16(quint16 v) { return put(v); }
    Body &u8(quint8 v) { return put(v); }
    Body &str(const QString &text)
    {
        // Text is written as UTF-8 and closed by one zero byte, with no length in front. An empty
        // string is thus a single zero byte, and a Chinese character of three UTF-8 bytes takes
        // four with its terminator.
        m_bytes += text.toUtf8();
        m_bytes.append('\0');
        return *this;
    }
    Body &raw(const QByteArray &bytes)
    {
        // Neither length nor terminator is added; a caller that needs a length writes it first, as
        // platformPacket does.
        m_bytes += bytes;
        return *this;
    }
    QByteArray bytes() const { return m_bytes; }

private:
    template <typename T>
    Body &put(T v)
    {
        // Writes the low byte first whatever the host's byte order. Widening a negative value to
        // quint64 extends its sign, so the low bytes stay right: i32(-3) gives FD FF FF FF, and
        // u16(766), which is 0x02FE, gives FE 02.
        for (size_t i = 0; i < sizeof(T); ++i)
            m_bytes.append(char((quint64(v) >> (8 * i)) & 0xFF));
        return *this;
    }
    QByteArray m_bytes;
};

// A platform packet inside engine message 23: u16 id, u16 body length, body.
std::pair<quint32, QByteArray> platformPacket(quint16 id, const Body &body)
{
    // The body is finished first because its length goes in front of it. For packet 766 with two
    // u32 values the length is 8, so the message is FE 02 08 00 and then the 8 body bytes, 12 in
    // all. The length field has 16 bits, so a body must stay below 65536 bytes.
    const QByteArray b = body.bytes();
    return {UC::MsgRecvPlatformPacket, Body().u16(id).u16(quint16(b.size())).raw(b).bytes()};
}

// One row of the comparison: the bytes for the real bridge and the calls that should have the same
// effect on the fake. Both sides must list their events in the same order, since the notes are
// compared by index.
struct EventCase
{
    const char *name;
    std::vector<std::pair<quint32, QByteArray>> messages; // fed to the real bridge
    std::function<void(FakeEngineEvents &)> fake;         // the same events from the fake
};

void PrintTo(const EventCase &c, std::ostream *os) { *os << c.name; }

QImage twoPixelCursor()
{
    // These pixels must match the two u32 values of the cursor row: 0xFF302010 is opaque with red
    // 0x30, green 0x20 and blue 0x10, and 0 is fully transparent. At full or zero alpha,
    // premultiplying changes nothing, so the raw values can be compared directly.
    QImage image(2, 1, QImage::Format_ARGB32_Premultiplied);
    image.setPixel(0, 0, qRgba(0x30, 0x20, 0x10, 0xFF));
    image.setPixel(1, 0, 0);
    return image;
}

std::vector<EventCase> eventCases()
{
    // The row using this text is about a signed-in user, which holds because SetUp calls
    // setLogin(true) before each case.
    const QString lost = QStringLiteral("与服务器的连接已断开!");
    return {
        {"user record", {{UC::MsgUserInfo, Body().str(QStringLiteral("张三")).i32(7).u32(300).u32(5).u8(2).bytes()}},
         [](FakeEngineEvents &f) {
             // The message has no keys, so position alone gives the meaning: after the name come 7
             // for iconId, 300 for coupon, 5 for coin and 2 for packageMonths. The first three
             // numbers take 4 bytes each, the last takes 1.
             f.userInfo({{"userName", QStringLiteral("张三")}, {"iconId", 7}, {"coupon", 300}, {"coin", 5}, {"packageMonths", 2}});
         }},
        {"refused login", {{UC::MsgErrorMessage, Body().str(QStringLiteral("密码错误")).bytes()}},
         [](FakeEngineEvents &f) { f.loginError(QStringLiteral("密码错误"), LoginErrorCode::kWrongPassword); }},
        {"server unreachable", {{UC::MsgErrorMessage, Body().str(QStringLiteral("无法连接到服务器!")).bytes()}},
         [](FakeEngineEvents &f) { f.cannotConnectServer(QStringLiteral("无法连接到服务器!")); }},
        {"service texts",
         {{UC::MsgErrorMessage, Body().str("svc_stop").bytes()},
          {UC::MsgErrorMessage, Body().str("svc_manual_break").bytes()},
          {UC::MsgErrorMessage, Body().str("decode_failed").bytes()}},
         [](FakeEngineEvents &f) {
             // The three messages share one id and differ in their text alone, so the bridge has
             // to choose the event from the text.
             f.exitComputer();
             f.leaveComputer();
             f.decodeFailed();
         }},
        {"lost link while signed in", {{UC::MsgErrorMessage, Body().str(lost).bytes()}},
         [](FakeEngineEvents &f) { f.disconnectService(); }},
        {"queue text", {{UC::MsgLineUpMessage, Body().str(QStringLiteral("前面还有3人")).bytes()}},
         [](FakeEngineEvents &f) { f.lineUpMessage(QStringLiteral("前面还有3人")); }},
        {"disconnect reasons",
         {{UC::MsgDisconnectMessage, Body().u8(0).bytes()},
          {UC::MsgDisconnectMessage, Body().u8(2).bytes()},
          {UC::MsgDisconnectMessage, Body().u8(5).bytes()},
          {UC::MsgDisconnectMessage, Body().u8(8).bytes()},
          {UC::MsgDisconnectMessage, Body().u8(9).bytes()}},
         [](FakeEngineEvents &f) {
             for (int reason : {0, 2, 5, 8, 9})
                 f.disconnectReason(reason);
         }},
        {"stream up and down",
         {{UC::MsgGameSvcConnectState, Body().i32(0).bytes()}, {UC::MsgGameSvcConnectState, Body().i32(1).bytes()}},
         [](FakeEngineEvents &f) {
             f.connectState(0);
             f.connectState(1);
         }},
        {"tunnel link",
         {{UC::MsgTunnelState, Body().i32(UC::TunnelLinkConnecting).bytes()},
          {UC::MsgTunnelState, Body().i32(UC::TunnelLinkUp).bytes()}},
         [](FakeEngineEvents &f) {
             f.tunnelState(UC::TunnelLinkConnecting);
             f.tunnelState(UC::TunnelLinkUp);
         }},
        {"tunnel service failed",
         {{UC::MsgTunnelServiceFailed, Body().i32(UC::TunnelServiceGateway).i32(6711).i32(98).bytes()}},
         [](FakeEngineEvents &f) { f.tunnelServiceFailed(UC::TunnelServiceGateway, 6711, 98); }},
        {"cursor",
         {{UC::MsgCursorShowing, Body().u8(1).bytes()},
          {UC::MsgCursorPos, Body().i32(10).i32(-3).u8(0).bytes()},
          {UC::MsgCursorImage, Body().i32(2).i32(1).i32(1).i32(0).u8(0).u32(0xFF302010u).u32(0).bytes()}},
         [](FakeEngineEvents &f) {
             f.cursorShow(1);
             f.cursorPos(10, -3);
             // In the image message 2 and 1 are the size, the next two values are the 1 and 0
             // passed here after the image, and the pixels come last.
             f.cursorImage(twoPixelCursor(), 1, 0);
         }},
        {"newer client required", {{UC::MsgNeedUpdateClient, Body().i32(EngineClient::kEngineVersion + 1).bytes()}},
         [](FakeEngineEvents &f) { f.forceAppUpdate(); }},
        {"stream resolution", {{UC::MsgDataFromSvc, Body().u32(0).u16(2).u16(0).u32(1920).u32(1080).bytes()}},
         [](FakeEngineEvents &f) { f.currentResolution(1920, 1080); }},
        {"hardware list",
         {{UC::MsgInitHwConfigInfo, Body().i32(1).i32(4).str(QStringLiteral("尊享")).i32(30).i32(40).u8(1).bytes()}},
         [](FakeEngineEvents &f) {
             // The message supplies typeId to isEnaled in this order, after a leading 1. The
             // configuration text is not among its bytes, so the bridge has to add it for the two
             // maps to be equal.
             f.hwConfig({QVariantMap{{"typeId", 4},
                                     {"typeName", QStringLiteral("尊享")},
                                     {"vipFee", 30},
                                     {"guestFee", 40},
                                     {"isEnaled", QVariant::fromValue(uchar(1))},
                                     {"configuration", QStringLiteral("i7 GTX2070")}}});
         }},
        {"queue from the platform",
         {platformPacket(766, Body().u32(4).u32(61)), platformPacket(768, Body().u32(30000)),
          platformPacket(767, Body().u8(0).str(""))},
         [](FakeEngineEvents &f) {
             // The fake takes values as they are after the bridge's conversion, not as sent: 61 in
             // packet 766 becomes 2, and 30000 in packet 768 becomes 29.
             f.lineUpTime(4, 2);
             f.lineUpSuccess(29);
             f.lineUpClose();
         }},
        {"WeChat steps",
         {platformPacket(1087, Body().str("union").str("")), platformPacket(1085, Body().u8(1).str(""))},
         [](FakeEngineEvents &f) {
             f.wechatUnionId(QStringLiteral("union"));
             f.wechatLoginNeedBind();
         }},
        {"session time and balance",
         {platformPacket(746, Body().u8(0).u32(3000000000u)), platformPacket(748, Body().u8(0).str(QStringLiteral("好"))),
          platformPacket(738, Body().u32(12).u8(0xFE)), platformPacket(739, Body().u32(5).i32(-7))},
         [](FakeEngineEvents &f) {
             // The packet's unsigned 3000000000 does not fit a qint32 and arrives as 3000000000 -
             // 4294967296 = -1294967296. In the same way the byte 0xFE of packet 738 is read as
             // signed and arrives as -2.
             f.useComputerTime(qint32(3000000000u));
             f.setTimePlaneResult(0, QStringLiteral("好"));
             f.receivePay(12, -2);
             f.receiveChangeStyle(5, -7);
         }},
        {"can connect", {platformPacket(770, Body().u8(1).str(QStringLiteral("维护")))},
         [](FakeEngineEvents &f) { f.canConnectComputer(true, QStringLiteral("维护")); }},
    };
}

// Builds a real bridge and packet dispatcher around an idle engine, with each hop made
// synchronous, so a test can read the results as soon as dispatchMessage returns. The two
// EngineEvents keep the typed signals of the two sides apart, while their named notifications
// share one process-wide bus.
class RealBridgeAgainstFake : public ::testing::TestWithParam<EventCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // From here on the standard defaults live in the temporary directory, so a case neither
        // depends on nor changes the settings of whoever runs it.
        UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(m_dir.path() + QStringLiteral("/UserDefaults.plist")));
        user.setLogin(true);
        QVEngineManager::Services s;
        s.engine = &engine;
        s.runOnMain = [](std::function<void()> task) { task(); }; // the hop, made synchronous
        // Delayed tasks are dropped, so none can add an event after a case has been counted.
        s.runLater = [](double, std::function<void()>) {};
        s.statistics = [](quint64, quint64) {};
        s.insetWithNotice = [](const QString &) {};
        s.user = &user;
        s.events = &realEvents;
        bridge = std::make_unique<QVEngineManager>(s);
        requests = std::make_unique<PlatformRequests>(sink, user);
        PlatformPacketDispatcher::Deps deps;
        deps.requests = requests.get();
        deps.scheduler = &scheduler;
        deps.user = &user;
        // Uses deliver() and not post(): a posted event waits for sendPostedEvents(), which this
        // test does not call, so packet events would be missing from the comparison.
        deps.post = [this](const QString &name, const QVariantMap &info) { realEvents.deliver(name, info); };
        dispatcher = std::make_unique<PlatformPacketDispatcher>(std::move(deps));
        // Connects the dispatcher to the bridge; the rows built with platformPacket depend on it.
        dispatcher->install(*bridge);
    }
    void TearDown() override
    {
        // The dispatcher goes first, as it holds a raw pointer to requests and is installed on the
        // bridge. The store is reset while its directory still exists.
        dispatcher.reset();
        requests.reset();
        bridge.reset();
        UserDefaultsStore::setStandard(nullptr);
    }

    QTemporaryDir m_dir;
    IdleEngine engine;
    NullSink sink;
    qvtest::ManualScheduler scheduler;
    QVUserManager user;
    EngineEvents realEvents;
    EngineEvents fakeEvents;
    // Declared after the objects they point to, so even without TearDown these three would be
    // destroyed before them.
    std::unique_ptr<QVEngineManager> bridge;
    std::unique_ptr<PlatformRequests> requests;
    std::unique_ptr<PlatformPacketDispatcher> dispatcher;
};

TEST_P(RealBridgeAgainstFake, SameTypedSignalsAndNotifications)
{
    const EventCase &c = GetParam();
    SignalLog realSignals(realEvents);
    BusLog realBus;
    for (const auto &[id, body] : c.messages)
        bridge->dispatchMessage(id, body.constData(), int(body.size()));
    // The copy must be taken before the fake runs: realBus stays registered on the shared bus and
    // would collect the fake's notes as well.
    const auto realNotes = realBus.notes;

    SignalLog fakeSignals(fakeEvents);
    BusLog fakeBus;
    FakeEngineEvents fake(&fakeEvents);
    c.fake(fake);

    // Without this check a message the bridge ignores would match a fake that emits nothing.
    ASSERT_FALSE(realNotes.empty());
    ASSERT_EQ(fakeBus.notes.size(), realNotes.size());
    for (size_t i = 0; i < realNotes.size(); ++i) {
        EXPECT_EQ(fakeBus.notes[i].first, realNotes[i].first) << i;
        EXPECT_EQ(fakeBus.notes[i].second, realNotes[i].second) << realNotes[i].first.toStdString();
        EXPECT_NE(EngineEvents::find(realNotes[i].first), nullptr) << realNotes[i].first.toStdString();
    }
    // Compares the arguments of each signal; the order between different signals was checked
    // through the notes above.
    EXPECT_EQ(fakeSignals.fired(), realSignals.fired());
}

INSTANTIATE_TEST_SUITE_P(Events, RealBridgeAgainstFake, ::testing::ValuesIn(eventCases()),
                         [](const ::testing::TestParamInfo<EventCase> &info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts letters, digits and underscores in a parameter
                             // name, and the names must be unique: "queue text" becomes
                             // queue_text. Two case names that differ just in punctuation would
                             // collide.
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(EngineEventsDelivery, PostFromAnotherThreadArrivesOnTheGuiThreadInOrder)
{
    EngineEvents events;
    std::vector<std::pair<int, bool>> seen; // (sequence, on the GUI thread)
    QObject::connect(&events, &EngineEvents::lineUpSuccess, &events,
                     [&](qint64 seconds) { seen.push_back({int(seconds), dispatch_isMain()}); });
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            events.post(kNotificationName_LineUpSuccess, {{"time", i}});
    });
    // Joining first means that all 50 events are queued before the checks, and that seen is not
    // touched by two threads at once.
    worker.join();
    EXPECT_TRUE(seen.empty()); // nothing is delivered on the posting thread
    // Runs the queued deliveries on the calling thread, standing in for an event loop.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(seen[size_t(i)].first, i);
        EXPECT_TRUE(seen[size_t(i)].second);
    }
}

TEST(EngineEventsDelivery, AnEventPostedForADestroyedEventsObjectIsDropped)
{
    BusLog bus;
    {
        EngineEvents events;
        // The event is still queued when the scope ends. Qt discards posted events whose receiver
        // is destroyed, so the call below finds nothing to deliver.
        events.post(kNotificationName_LoadingSucess);
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(bus.notes.empty());
}

} // namespace
