#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "Moudule/NavigationToolView/QVActivityView/ActivityRecords.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/SignInRecords.h"

// The sign-in page's state, worked out from whatever data is present (no widgets). The five answers of a
// load may come in any order: every change recomputes the lines, the day marks and the sign button's
// picture from all the data present, so the final state does not depend on the order.
class SignInState
{
public:
    // Day row scrolling, in whole cards.
    static constexpr qint64 kStartCoordinate = 92;
    static constexpr qint64 kCardStep = 158; // card width 148 + spacing 10

    void setSignPicModel(const std::optional<QVSignPicModel> &pictures);
    void setDataSource(const std::optional<QList<QVSignInToRewardModel>> &rewards);
    // now: the moment "today" is judged against (the current local time in the application).
    void setSignInNDaysModel(const std::optional<QVSignInNDaysModel> &progress,
                             const QDateTime &now = QDateTime::currentDateTime());
    void setActivityCoinStatusModel(const std::optional<QVActivityCoinStatusModel> &status);
    void setSignActivityModel(const std::optional<QVSignActivityModel> &activity);

    const std::optional<QVSignPicModel> &signPicModel() const { return m_pictures; }
    const QList<QVSignInToRewardModel> &dataSource() const { return m_rewards; }
    const std::optional<QVSignInNDaysModel> &signInNDaysModel() const { return m_progress; }
    const std::optional<QVActivityCoinStatusModel> &activityCoinStatusModel() const { return m_coinStatus; }

    // "活动时间:<start> - <end>"; "222" before the activity record, empty when none came.
    QString timeLine() const { return m_timeLine; }
    // "您已经签到N天，今日签到可获得：<reward>", "今日已领取签到奖励", "您已全部签到", or empty.
    QString signDaysLine() const { return m_signDaysLine; }
    bool isTodaySignIn() const { return m_isTodaySignIn; }
    // The sign button's picture address: butPic2 once today is signed (when given), else butPic.
    QString signButtonPicture() const;

    // The reward text of reward n: "<count>Tarvik点", "<count>积分", "<count><coin name>", or empty (also
    // for an index outside the list).
    QString rewardText(qsizetype n) const;
    // The coins' name: the campaign's activeCname, "活动币" without one.
    QString coinName() const;

    // What pressing the sign button does now.
    struct SignDecision
    {
        enum class Kind { Nothing, Alert, Send } kind = Kind::Nothing;
        QString alertText;  // Alert
        QString rewardText; // Send: the text the success notification carries
    };
    SignDecision signDecision() const;
    // A sign-in reply with retcode 0 came.
    void signSucceeded();

    // Day row position: next / previous card, clamped to the row.
    qint64 coordinate() const { return m_coordinate; }
    qint64 maxCoordinate() const;
    qint64 nextItem();
    qint64 previousItem();

    static QString allSignedText();   // "您已全部签到"
    static QString signedTodayText(); // "今日已领取签到奖励"
    static QString coinClosedText();  // "活动币暂未开启，请稍后"

private:
    void recompute();
    bool allSigned() const;

    std::optional<QVSignPicModel> m_pictures;
    QList<QVSignInToRewardModel> m_rewards;
    std::optional<QVSignInNDaysModel> m_progress;
    std::optional<QVActivityCoinStatusModel> m_coinStatus;
    QString m_timeLine = QStringLiteral("222");
    QString m_signDaysLine;
    bool m_isTodaySignIn = false;
    qint64 m_coordinate = kStartCoordinate;
};
