#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

#include "CommonTool/ReplyEnvelope.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/SignInRecords.h"

// The daily sign-in's road to the account web service (no state): the running activity, its pictures and
// rules, the user's progress, the rewards of each day, and today's sign-in. Every call is a GET with the
// signed-in user's credentials; every completion runs once on the GUI thread unless its context object has
// gone by then. On success the text is "已无更多记录"; on failure the record is none and the text says why
// ("网络异常", "数据异常", or the reply's message, "暂无活动" when it has none).
class QVSignActivityTool
{
public:
    QVSignActivityTool() = delete;

    template <typename T>
    using Completion = std::function<void(const std::optional<T> &record, const QString &text)>;
    // retcode and message as the reply holds them (null when absent), and the failure text that goes
    // with a missing retcode ("网络异常" without a reply, else "数据异常").
    using SignInCompletion = std::function<void(const QString &retcode, const QString &message, const QString &failure)>;

    // signA (typeId "1").
    static void getSignStatusCompletion(QObject *context, Completion<QVSignActivityModel> completion);
    // signPic (device "PC").
    static void getSignPicDataCompletion(QObject *context, Completion<QVSignPicModel> completion);
    // signInNDays.
    static void getSignInNDaysCompletion(QObject *context, Completion<QVSignInNDaysModel> completion);
    // signInToReward (activityId, never absent).
    static void getSignToRewardWithActivityId(const QString &activityId, QObject *context,
                                              Completion<QList<QVSignInToRewardModel>> completion);
    // signIn: read straight from the reply, without the envelope rule.
    static void getSignInCompletion(QObject *context, SignInCompletion completion);

    // The conversions after the envelope (pure; tests feed them replies).
    static std::pair<std::optional<QVSignActivityModel>, QString> readActivity(const ReplyEnvelope &envelope);
    static std::pair<std::optional<QVSignPicModel>, QString> readPictures(const ReplyEnvelope &envelope);
    static std::pair<std::optional<QVSignInNDaysModel>, QString> readProgress(const ReplyEnvelope &envelope);
    static std::pair<std::optional<QList<QVSignInToRewardModel>>, QString> readRewards(const ReplyEnvelope &envelope);
    struct SignInReply
    {
        QString retcode;
        QString message;
        QString failure;
    };
    // body null: no reply arrived.
    static SignInReply readSignIn(const QByteArray *body, const QString &transportFailure);
};
