#pragma once

#include <QString>
#include <QVariantList>

#include <optional>

class QVDownHintView;
struct QVlinkModel;

// The main window's side of the summary of a session that has just ended: which facts go into the
// session-end dialog, in which words, and which of its two layouts it takes.
namespace MainSummary {

// The machine room line: name, measured latency (ms, as stored) and the latency word.
struct RoomLine
{
    QString name;
    QString ping;
    QString state;
};

// The latency word of a stored room: "维护" for state 0, "不通" for no latency, then
// "连接畅通(体验极佳)" up to 20 ms, "连接延迟(偶尔卡顿)" up to 70 ms and "连接卡顿(不推荐)" above.
QString latencyWord(qint64 idcState, qint64 ping);
// The first room of the stored list whose "mMid" is the id; none when there is none.
std::optional<RoomLine> roomFromList(const QVariantList &rooms, quint64 mid);

// "标准" (2), "尊享" (4), "免费" (5), "高级" (6); "" for any other type id.
QString plateName(quint64 typeId);
// The fee per 15 minutes of a configuration among the stored ones ({"typeId", "vipFee", "guestFee"}):
// vipFee for members, guestFee otherwise; none when the type id is not stored.
std::optional<qint64> feeFor(const QVariantList &configs, quint64 typeId, bool member);
// A member has a vipLevel whose integer value is above 0.
bool isMember(const QString &vipLevel);

// Seconds from start to end ("yyyy-MM-dd HH:mm:ss", local time), truncated to 32 bits; 0 when either
// text does not parse.
qint64 secondsBetween(const QString &start, const QString &end);
// The duration text of the dialog ("%2d分%2d秒", ...) between the two date texts.
QString dateTimeDifference(const QString &start, const QString &end);

// The warm tips of the two layouts.
QString warmTip(bool longSession);

// Whether a main window that opens after a session shows the summary: the window was reached from the
// session window ("isJumpFromScreen" non-zero), no session is left to reconnect, the session was paid by
// time with points (billing way 2) and not on the free configuration (type id 5).
bool summaryDueAtStartUp(qint64 jumpFromScreen, bool reconnect, quint64 typeId, quint64 billingWay);

// Fills the dialog from the record: room line (left as it is when the room is unknown), configuration
// line, time, points and machine lines, the values the dialog sends with a rating or appeal, and the layout.
void fill(QVDownHintView &dialog, const QVlinkModel &record, const std::optional<RoomLine> &room,
          const std::optional<qint64> &fee);

} // namespace MainSummary
