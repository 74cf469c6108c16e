#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "Network/QVWebCredentials.h"

class QVWebService;

// The record of a session that has just ended, as the account web service keeps it.
struct QVlinkModel
{
    quint64 id = 0;         // machine room of the session
    quint64 hwConfigId = 0; // hardware configuration
    quint64 switchId = 0;   // 1: no session-end dialog
    QString createDate;     // "yyyy-MM-dd HH:mm:ss"
    QString payCount;
    QString couponFee;
    QString exitDate;
    QString exitReason;
    QString machineID;
    QString linkID;

    // Known keys only; a missing or unreadable key leaves its field 0 or empty. Numbers may come as
    // JSON numbers or as decimal texts.
    static QVlinkModel fromJson(const QJsonObject &object);
};

// What a feedback reply said: the message (empty when it had none) and whether the service counted it
// (retcode the number 0).
struct QVFeedReply
{
    QString message;
    bool accepted = false;
};

// The web calls of the session end: fetching the record of the session (linkR) and sending a rating,
// feedback, question or charge appeal (uFeed). Completions run on the GUI thread and are dropped when the
// context object has gone.
class QVDownHintTool
{
public:
    QVDownHintTool() = delete;

    // The stored link id of the current session (a decimal text in the user defaults).
    static constexpr const char *kLinkIdKey = "kUserDefaultsKey_linkId";

    // The client used; QVWebService::share() unless a test or the composition root sets one.
    static void setService(QVWebService *service);
    static QVWebService *service();

    using LinkCompletion = std::function<void(const std::optional<QVlinkModel> &record, const QString &failure)>;
    // The record of the session that has just ended. No signed-in account: (none, "账号异常"), no request.
    // No stored link id: (none, "数据异常"), no request. Transport failure: "网络异常"; a refused envelope
    // gives its message or "暂无活动"; a result that is no object gives "数据异常".
    static void getLinkCompletion(QObject *context, LinkCompletion completion);

    using FeedCompletion = std::function<void(const std::optional<QVFeedReply> &reply, const QString &failure)>;
    // Sends the parameters (credentials are added) to uFeed. A reply that is a JSON object hands on its
    // message whatever its code; a reply of another kind gives (none, "数据异常"); no account gives "账号异常"
    // and a transport failure "网络异常".
    static void getFeedWithDic(const QVWebParams &params, QObject *context, FeedCompletion completion);
};

namespace SessionEnd {

// True when the duration text stands for 3 minutes or more: it holds "天" or "小时", or it holds "分" and
// its first two characters read as a number of at least 3.
bool isLongSession(const QString &userTime);

// What the main window does with the record of a session that has ended.
enum class RecordDecision {
    Ignore,    // no record, or the record of another link
    Reconnect, // the session ended for an unknown reason: mark a reconnect, no dialog
    NoDialog,  // timed out waiting for the client, or the service switched the dialog off
    Show,
};
RecordDecision decide(const std::optional<QVlinkModel> &record, const QString &storedLinkId);

// "%2d天%2d小时%2d分%2d秒" and its shorter forms, from a number of seconds (negative counts as 0).
QString durationText(qint64 seconds);

// What one uFeed request carries besides the credentials.
struct FeedInput
{
    QString linkId;   // empty: "lid" left out
    QString feedback; // sent as Base64 of its UTF-8 bytes ("" for an empty text)
    QString mhNum;    // empty: left out
    QString ealtype;  // "1" charge appeal, "0" otherwise
    QString fbtype;   // "0" for 3 minutes or more, "1" for shorter
    QString ping;     // empty: "delay" left out
    double score = 5; // formatted "%.0f"
};
QVWebParams feedParams(const FeedInput &input);

} // namespace SessionEnd
