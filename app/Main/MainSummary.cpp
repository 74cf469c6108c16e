/*
 * Turns the stored data of an ended session into the texts and layout of the summary dialog. The
 * small functions look up room, plate, fee and duration from loosely typed variants and return a
 * neutral value when something is missing. The caller looks up room and fee first and passes them
 * to fill, which works out the duration itself and derives the layout from it. No state is kept
 * between calls.
 */
#include "Main/MainSummary.h"

#include <QDateTime>
#include <QLabel>

#include <limits>

#include "Moudule/DownHintView/QVDownHintTool.h"
#include "Moudule/DownHintView/QVDownHintView.h"

namespace MainSummary {

namespace {

const QString kDateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The integer value of a stored number or text; 0 when it has none.
qint64 integerOf(const QVariant &value)
{
    // Goes through text so that numbers and strings are read alike. Whole numbers are tried first
    // to keep all 64 bits; a fraction then falls back to double and loses its decimals, so "12.7"
    // gives 12 and "abc" gives 0.
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    if (ok)
        return number;
    const double real = value.toString().trimmed().toDouble(&ok);
    return ok ? static_cast<qint64>(real) : 0;
}

} // namespace

QString latencyWord(qint64 idcState, qint64 ping)
{
    // The state is tested before the latency, so a room in state 0 with a ping of 15 still reads
    // "维护".
    if (idcState == 0)
        return QStringLiteral("维护");
    // A missing or unreadable ping arrives here as 0 and so reads "不通" too.
    if (ping <= 0)
        return QStringLiteral("不通");
    if (ping <= 20)
        return QStringLiteral("连接畅通(体验极佳)");
    if (ping <= 70)
        return QStringLiteral("连接延迟(偶尔卡顿)");
    return QStringLiteral("连接卡顿(不推荐)");
}

std::optional<RoomLine> roomFromList(const QVariantList &rooms, quint64 mid)
{
    for (const QVariant &value : rooms) {
        const QVariantMap room = value.toMap();
        // Without this test a room lacking the key would read as 0 and match the id 0.
        if (!room.contains(QStringLiteral("mMid")))
            continue;
        if (integerOf(room.value(QStringLiteral("mMid"))) != static_cast<qint64>(mid))
            continue;
        RoomLine line;
        line.name = room.value(QStringLiteral("mName")).toString();
        // The ping stays as the stored text for display; only the latency word uses its integer
        // value.
        line.ping = room.value(QStringLiteral("mPing")).toString();
        line.state = latencyWord(integerOf(room.value(QStringLiteral("mIdcState"))),
                                 integerOf(room.value(QStringLiteral("mPing"))));
        return line;
    }
    return std::nullopt;
}

QString plateName(quint64 typeId)
{
    switch (typeId) {
    case 2:
        return QStringLiteral("标准");
    case 4:
        return QStringLiteral("尊享");
    case 5:
        return QStringLiteral("免费");
    case 6:
        return QStringLiteral("高级");
    default:
        return QString();
    }
}

std::optional<qint64> feeFor(const QVariantList &configs, quint64 typeId, bool member)
{
    for (const QVariant &value : configs) {
        const QVariantMap config = value.toMap();
        if (integerOf(config.value(QStringLiteral("typeId"))) != static_cast<qint64>(typeId))
            continue;
        // A stored configuration without the wanted fee gives 0, while an unknown type id gives no
        // value at all.
        return integerOf(config.value(member ? QStringLiteral("vipFee") : QStringLiteral("guestFee")));
    }
    return std::nullopt;
}

bool isMember(const QString &vipLevel)
{
    // An empty or non-numeric level reads as 0 and so counts as no member.
    return integerOf(vipLevel) > 0;
}

qint64 secondsBetween(const QString &start, const QString &end)
{
    const QDateTime from = QDateTime::fromString(start, kDateFormat);
    const QDateTime to = QDateTime::fromString(end, kDateFormat);
    if (!from.isValid() || !to.isValid())
        return 0;
    // Negative when the end lies before the start.
    const qint64 seconds = from.secsTo(to);
    // Truncated to a 32-bit signed count, as the duration arithmetic works with.
    if (seconds > std::numeric_limits<qint32>::max() || seconds < std::numeric_limits<qint32>::min())
        return static_cast<qint32>(static_cast<quint32>(seconds & 0xffffffff));
    return seconds;
}

QString dateTimeDifference(const QString &start, const QString &end)
{
    return SessionEnd::durationText(secondsBetween(start, end));
}

QString warmTip(bool longSession)
{
    return longSession ? QStringLiteral("温馨提示：上机时间不足15分钟，按照15分钟计算")
                       : QStringLiteral("温馨提示：每人每天有2次扣点申诉机会，需写明问题反馈");
}

bool summaryDueAtStartUp(qint64 jumpFromScreen, bool reconnect, quint64 typeId, quint64 billingWay)
{
    return jumpFromScreen != 0 && !reconnect && typeId != 5 && billingWay == 2;
}

void fill(QVDownHintView &dialog, const QVlinkModel &record, const std::optional<RoomLine> &room,
          const std::optional<qint64> &fee)
{
    if (room) {
        dialog.MidRoomLabel()->setText(
            QStringLiteral("您本次选择的机房为：%1(%2mm,%3)").arg(room->name, room->ping, room->state));
        dialog.setPing(room->ping);
    }
    dialog.hwConfigLabel()->setText(QStringLiteral("您本次选择的配置为：%1(%2Tarvik点/15分钟)")
                                        .arg(plateName(record.hwConfigId))
                                        .arg(fee.value_or(0)));
    const QString duration = dateTimeDifference(record.createDate, record.exitDate);
    dialog.timeLabel()->setText(QStringLiteral("您本次上机累计时间：%1").arg(duration));
    // The layout follows the formatted text, not the seconds, so a change to the wording of
    // durationText can change which layout is chosen. The same flag picks the tip, which keeps the
    // two in step.
    const bool longSession = SessionEnd::isLongSession(duration);
    dialog.showState(longSession);
    dialog.warmTipsLabel()->setText(warmTip(longSession));
    dialog.setMhNum(record.machineID);
    dialog.setUserTime(duration);
    dialog.couponLabel()->setText(QStringLiteral("您本次累计消耗Tarvik点为：%1Tarvik点").arg(record.couponFee));
    dialog.machnieCodeLabel()->setText(QStringLiteral("您本次机器编号为：%1").arg(record.machineID));
}

} // namespace MainSummary
