/*
 * Builds inbound packets byte by byte, feeds them to a real dispatcher and records what comes out.
 * Bytes makes a packet, PacketFixture hands it to the dispatcher, and the results show up in three
 * places: packets and engine commands in the sink, notices in the fake store, notifications in the
 * recorder. Time stands still until a test advances the manual scheduler, and what a timer then
 * posts has to be flushed by the test. The user, the requests and the sink are shared by the whole
 * fixture, so a test that needs a clean record clears it itself.
 */
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "CommonTool/HelpMethod.h"
#include "Engine/PlatformPackets/PlatformPacketDispatcher.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/PlatformPackets/PlatformPacketNames.h"
#include "Engine/PlatformPackets/PlatformPacketServices.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Manager/QVUserManager.h"
#include "Platform/UserDefaultsStore.h"
#include "support/manualscheduler.h"

// "D2 02 01 00 01" -> bytes.
inline QByteArray hex(const char *text)
{
    // Spaces and bars are dropped, so an expected packet can be written with its fields set apart.
    return QByteArray::fromHex(QByteArray(text).replace(' ', "").replace('|', ""));
}

inline std::string toHex(const QByteArray &b)
{
    return b.toHex(' ').toUpper().toStdString();
}

// Little-endian bytes for inbound packets, written independently of the production writer.
class Bytes
{
public:
    // The length is written as 0 to hold its place and is filled in by packet().
    explicit Bytes(quint16 id) { u16(id).u16(0); }
    Bytes &u8(quint32 v) { return put(v, 1); }
    Bytes &u16(quint32 v) { return put(v, 2); }
    Bytes &u32(quint64 v) { return put(v, 4); }
    Bytes &u64(quint64 v) { return put(v, 8); }
    // Ends the text with a NUL, so an empty text is a single zero byte and not nothing at all.
    Bytes &str(const QByteArray &s)
    {
        m_b.append(s);
        m_b.append('\0');
        return *this;
    }
    Bytes &str(const char *s) { return str(QByteArray(s)); }
    // Appends bytes as they are, with no NUL and no length, for ready-made records and for broken
    // data.
    Bytes &raw(const QByteArray &b)
    {
        m_b.append(b);
        return *this;
    }
    // The header's body length made right (handlers must not depend on it, but real packets have it).
    QByteArray packet() const
    {
        // Works on a copy, so the builder can go on growing and be asked again.
        QByteArray p = m_b;
        // The four header bytes are not counted: Bytes(767).u8(0) is 5 bytes long and has a length
        // of 1.
        const int body = int(p.size()) - 4;
        p[2] = char(body & 0xFF);
        p[3] = char((body >> 8) & 0xFF);
        return p;
    }
    // Lets a builder be passed straight to a function that takes a byte array, with the length
    // already right.
    operator QByteArray() const { return packet(); }

private:
    Bytes &put(quint64 v, int n)
    {
        // The low byte goes first, so id 766 (0x02FE) becomes FE 02. Bits above the n bytes are
        // dropped without notice.
        for (int i = 0; i < n; ++i)
            m_b.append(char((v >> (8 * i)) & 0xFF));
        return *this;
    }
    QByteArray m_b;
};

// Everything the packets hand to the engine, in order.
struct SentItem
{
    // Needed next to the id, because packet ids and command ids are separate number ranges that
    // may overlap.
    bool isPacket = false;
    quint32 id = 0; // packet id or local message id
    QByteArray bytes; // whole packet, or the command body
    bool operator==(const SentItem &o) const = default;
};

class RecordingSink final : public IPlatformPacketSink
{
public:
    void sendPlatformPacket(const QByteArray &packet) override
    {
        // Each byte is made unsigned before it is widened, otherwise FE would turn negative and
        // spoil the id. A packet too short to have an id is recorded with 0.
        const quint32 id = packet.size() >= 2 ? quint32(quint8(packet[0])) | quint32(quint8(packet[1])) << 8 : 0;
        sent.push_back({true, id, packet});
    }
    void sendEngineCommand(quint32 messageId, const QByteArray &body) override { sent.push_back({false, messageId, body}); }
    // Packets and commands go into one list, so their order relative to each other can be checked.
    std::vector<SentItem> sent;
};

using qvtest::ManualScheduler;

// The fields stand in the order of the store's arguments, which the fake relies on when it fills
// one from a plain list.
struct NoticeCall
{
    qint32 id;
    QString title;
    qint32 type;
    QString text;
    QString sender;
    qint32 mode;
    qint32 num;
    QString extra;
    QString time;
};

class FakeNoticeStore final : public INoticeStore
{
public:
    void insetWithId(qint32 id, const QString &title, qint32 type, const QString &text, const QString &sender, qint32 rewordMode,
                     qint32 rewordNum, const QString &extraText, const QString &time) override
    {
        calls.push_back({id, title, type, text, sender, rewordMode, rewordNum, extraText, time});
    }
    std::vector<NoticeCall> calls;
};

// Every notification the platform packets can post, recorded in delivery order on the main thread.
inline QStringList allNotificationNames()
{
    using namespace EngineNames;
    // The recorder listens to these names alone. A notification missing here goes unseen, and a
    // test that expects no notes would pass in spite of it.
    return {kNotificationName_LineUpTime, kNotificationName_LineUpClose, kNotificationName_LineUpSuccess,
            kNotificationName_CanConnectionConputer, kNotificationName_ToSelectArea, kNotificationName_LoadingSucess,
            kNotificationName_LoginError, kNotificationName_qqLoginFirstStep, kNotificationName_WechatUnionID,
            kNotificationName_QQUnionID, kNotificationName_WechatLoginUseAccount, kNotificationName_WechatLoginNeedBind,
            kNotificationName_UpdatePackageData, kNotificationName_PackageChangeSuccess, kNotificationName_PackageChangeFailed,
            kNotificationName_UserUid, kNotificationName_HwConfig, kNotificationName_TestSpeedDataSuccess,
            kNotificationName_lineupNum, kNotificationName_MidLineupNumber, kNotificationName_CurIP,
            kNotificationName_reconnectSetUserline, kNotificationName_downLinkId, kNotificationName_cdsInfo,
            kNotificationName_UseComputerTime, kNotificationName_SetTimePlaneSuccess, kNotificationName_738ReceivePay,
            kNotificationName_739ReceiveChangeStyle, kNotificationName_QuickGameProgress,
            kNotificationName_QuickGameSecondPwdState, kNotificationName_QuickGameSetSecondPwd,
            kNotificationName_MouseModeUpdate, kNotificationName_SendPlatformPacket};
}

struct Note
{
    QString name;
    QVariantMap info;
};

class NotificationRecorder
{
public:
    NotificationRecorder()
    {
        // Handlers are not told which name fired, so each one carries its own copy. They also hold
        // this object's address, so the recorder must not be moved and has to remove them when it
        // is destroyed.
        for (const QString &name : allNotificationNames())
            Notification_register(name, static_cast<const void *>(this),
                                  [this, name](const QVariantMap &info) { notes.push_back({name, info}); });
    }
    ~NotificationRecorder() { Notification_removeAll(static_cast<const void *>(this)); }
    // Delivers what is queued for the main thread.
    void flush() { QCoreApplication::sendPostedEvents(); }
    QStringList names() const
    {
        QStringList n;
        for (const Note &note : notes)
            n << note.name;
        return n;
    }
    std::vector<Note> notes;
};

// One dispatcher with recording fakes around it and private user defaults.
class PacketFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The user defaults are kept in the test's temporary folder, so tests start without stored
        // values and leave the real settings alone.
        UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(m_dir.path() + QStringLiteral("/UserDefaults.plist")));
        requests = std::make_unique<PlatformRequests>(sink, user);
        // The packets come for a signed-in account.
        user.setLogin(true);
        PlatformPacketDispatcher::Deps deps;
        deps.requests = requests.get();
        deps.scheduler = &scheduler;
        deps.user = &user;
        deps.notices = &notices;
        // A fixed clock makes any text that contains the current time predictable.
        deps.now = [] { return QStringLiteral("2026-03-05 14:07:09"); };
        dispatcher = std::make_unique<PlatformPacketDispatcher>(std::move(deps));
    }
    void TearDown() override
    {
        // The dispatcher goes first, so nothing new can be posted; what is still queued is then
        // delivered while the recorder and the private defaults exist.
        dispatcher.reset();
        recorder.flush();
        UserDefaultsStore::setStandard(nullptr);
    }
    void dispatch(const QByteArray &packet)
    {
        // The notifications are delivered before this returns, so a test can read the notes at
        // once.
        dispatcher->handleRecvPlatformPacket(packet.constData(), int(packet.size()));
        recorder.flush();
    }

    // The members are destroyed from the bottom up: the dispatcher and the requests go before the
    // sink, the scheduler and the user they work with.
    QTemporaryDir m_dir;
    RecordingSink sink;
    ManualScheduler scheduler;
    FakeNoticeStore notices;
    QVUserManager user;
    NotificationRecorder recorder;
    std::unique_ptr<PlatformRequests> requests;
    std::unique_ptr<PlatformPacketDispatcher> dispatcher;
};
