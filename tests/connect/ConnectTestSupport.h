/*
 * Gives the connect tests a real flow whose surroundings a test can set and read back. The test
 * calls the flow's methods; the packets this causes pass through the real request builder into a
 * list of byte arrays, and what the flow wants shown reaches the host as one line of text per
 * call, in call order. The fixture's closures read its own members, so a test changes those
 * members to make a situation, then compares bytes and lines. Set-up writes the stored
 * configurations and the stored room before the flow is built.
 */
#pragma once
// The connect road's test kit: a packet sink that keeps the bytes the real request builder makes, a host
// that records what the flow asks of the main window, and a fixture wiring them to a real flow.
#include <QByteArray>
#include <QJsonDocument>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/QVHwConfigModel.h"
#include "Engine/PlatformPackets/PlatformPacketServices.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Manager/QVUserManager.h"
#include "Main/ViewController/QVConnectFlow.h"
#include "Main/QVSelectionModel.h"
#include "support/FakeEngineEvents.h"
#include "support/ui/ManualClock.h"

namespace connecttest {

inline std::string hexOf(const QByteArray &bytes)
{
    // The bytes come out as upper-case pairs parted by blanks, so 0xD2 0x02 reads "D2 02";
    // expected strings in the tests must be written the same way.
    return bytes.toHex(' ').toUpper().toStdString();
}

struct PacketSink final : IPlatformPacketSink
{
    std::vector<QByteArray> packets;
    void sendPlatformPacket(const QByteArray &packet) override { packets.push_back(packet); }
    void sendEngineCommand(quint32 messageId, const QByteArray &body) override
    {
        // Engine commands share the list with platform packets and are told apart by a text
        // prefix: command 5 with the one-byte body 0A is kept as "cmd5:0a". hex() shows the codes
        // of those characters, beginning 63 6D 64, and not the body's own bytes.
        packets.push_back(QByteArray("cmd") + QByteArray::number(messageId) + ':' + body.toHex());
    }
    std::vector<std::string> hex() const
    {
        std::vector<std::string> out;
        for (const QByteArray &p : packets)
            out.push_back(hexOf(p));
        return out;
    }
};

// Every call as one line: "message:<text>", "ask:<kind>", "billing:<typeId>", "queue:<pos>/<wait>[/hidden]",
// "home", "countdown:<s>", "closeCountdown", "handOver:<type>", "recharge", "rooms", "logOff:<state>[:<error>]",
// "summary", "mismatch:<0|1>".
struct RecordingHost final : IConnectHost
{
    QStringList calls;
    std::vector<ConnectQuestion> questions;

    static QString kindName(ConnectQuestionKind kind)
    {
        switch (kind) {
        case ConnectQuestionKind::ConnectFree: return "ConnectFree";
        case ConnectQuestionKind::ConnectPackage: return "ConnectPackage";
        case ConnectQuestionKind::FreeTimeUsedUp: return "FreeTimeUsedUp";
        case ConnectQuestionKind::NotEnoughPoints: return "NotEnoughPoints";
        case ConnectQuestionKind::LogOff: return "LogOff";
        case ConnectQuestionKind::UpdateVersion: return "UpdateVersion";
        }
        // Reached only by a value outside the names above. As the switch has no default, a
        // compiler that checks enum switches can point out a kind added later without a name here.
        return "?";
    }
    static QString stateName(LogOffState s)
    {
        switch (s) {
        case LogOffState::Idle: return "Idle";
        case LogOffState::Pending: return "Pending";
        case LogOffState::Done: return "Done";
        case LogOffState::Failed: return "Failed";
        }
        return "?";
    }

    void showMessage(const QString &text) override { calls << "message:" + text; }
    void ask(const ConnectQuestion &q) override
    {
        questions.push_back(q);
        calls << "ask:" + kindName(q.kind);
    }
    void showBillingDialog(const Home::HwConfig &config) override { calls << QString("billing:%1").arg(config.typeId); }
    void showQueue(qint64 position, qint64 waitMinutes, bool hideAutoEnter) override
    {
        calls << QString("queue:%1/%2").arg(position).arg(waitMinutes) + (hideAutoEnter ? "/hidden" : "");
    }
    void showHome() override { calls << "home"; }
    void showCountdown(qint64 seconds) override { calls << QString("countdown:%1").arg(seconds); }
    void closeCountdown() override { calls << "closeCountdown"; }
    void handOver(const QString &type) override { calls << "handOver:" + type; }
    void openRecharge() override { calls << "recharge"; }
    void openRoomPage() override { calls << "rooms"; }
    void logOffStateChanged(LogOffState state, const QString &error) override
    {
        calls << "logOff:" + stateName(state) + (error.isEmpty() ? QString() : ":" + error);
    }
    void showSessionSummary() override { calls << "summary"; }
    void packageMismatch(bool mismatch) override { calls << QString("mismatch:%1").arg(mismatch ? 1 : 0); }
};

// Fees are per quarter hour, so an hourly price is four times the number given. Both pairs run
// guest then member: points first, activity coins second, and coins left out cost 0.
inline QVariantMap hwConfig(quint64 typeId, const QString &name, quint64 guestFee, quint64 vipFee,
                            quint64 activeGuestFee = 0, quint64 activeVipFee = 0)
{
    return {{"typeId", typeId},          {"typeName", name},           {"guestFee", guestFee},
            {"vipFee", vipFee},          {"activeGuestFee", activeGuestFee}, {"activeVipFee", activeVipFee},
            {"isEnaled", 1},             {"configuration", "i5 GTX1060"}};
}

inline QVariantMap package(const QString &code, const QString &name, int start, int end, int minutes, int config,
                           int currentState = 0)
{
    return {{"code", code},           {"packageName", name},          {"packageStartDate", "2026-12-01 10:00:00"},
            {"packageMonths", 1},     {"packageHourStart", start},    {"packageHourEnd", end},
            {"packageMinutes", minutes}, {"packageConfig", config},   {"packageHourInUsing", 0},
            {"packageType", 1},       {"currentState", currentState}};
}

inline QString roomConfigText(const QList<int> &configIds)
{
    QVariantList entries;
    for (int id : configIds)
        entries.append(QVariantMap{{"hw_config_typename", "标准"}, {"config_id", id}});
    return QString::fromUtf8(QJsonDocument::fromVariant(QVariantMap{{"idc_config", entries}}).toJson());
}

// A real flow over the real request builder, a recording command channel, the session manager and the
// selection, on a manual clock, with the stored configurations 5 (free), 2 (standard, 3 per quarter hour
// for guests, 2 for members) and 6 (senior, 10 points and 10 coins per quarter hour).
class Flow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QVHwConfigModel::saveHwConfigData({hwConfig(5, "免费", 0, 0), hwConfig(2, "标准", 3, 2),
                                           hwConfig(6, "高级", 10, 10, 10, 10)});
        // Written over with an empty value because the stored room is shared state: a room chosen
        // by an earlier test would otherwise still be there.
        UserDefaults_save(QVariant(), QVSelectionModel::kRoomKey);
        record = {{"coin", 30}, {"coupon", 1000}, {"vipLevel", 0}, {"chestTimes", 100}, {"packageMinute", 0}};
        makeFlow();
    }

    // The closures look at record, rooms, speedTest and now when the flow asks, so a test may
    // change them after this call. Calling it again replaces the flow but keeps the same user,
    // selection, clock and recorded packets.
    void makeFlow()
    {
        QVConnectFlow::Deps deps;
        deps.requests = &requests;
        deps.commands = &commands;
        deps.user = &user;
        deps.selection = &selection;
        deps.clock = &clock;
        deps.speedTestRunning = [this] { return speedTest; };
        deps.userRecord = [this] { return record; };
        // An unknown room gives nullopt, while a room entered with an empty value gives that
        // value, so "no answer for this room" and "an answer with nothing in it" stay different
        // cases.
        deps.roomConfig = [this](const QString &room) -> std::optional<QVariant> {
            if (!rooms.contains(room))
                return std::nullopt;
            return rooms.value(room);
        };
        deps.timeOfDay = [this] { return now; };
        flow = std::make_unique<QVConnectFlow>(deps, &host);
    }

    std::vector<std::string> sent() const { return sink.hex(); }

    PacketSink sink;
    QVUserManager user;
    // Built from sink and user, so it must stay below them: members are constructed in the order
    // they are declared. flow stands last for the opposite reason, as it is destroyed first, while
    // the objects its Deps point to still exist.
    PlatformRequests requests{sink, user, NotificationPoster(), [] { return QStringLiteral("AABBCCDDEEFF"); }};
    RecordingSessionCommands commands;
    QVSelectionModel selection;
    qvtest::ManualClock clock;
    RecordingHost host;
    QVariantMap record;
    QVariantMap rooms;
    bool speedTest = false;
    QTime now{12, 0};
    std::unique_ptr<QVConnectFlow> flow;
};

} // namespace connecttest
