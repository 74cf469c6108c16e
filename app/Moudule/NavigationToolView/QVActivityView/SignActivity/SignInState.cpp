/*
 * Keeps the replies behind the sign-in page and derives from them the day marks, the status line,
 * the button picture, the sign decision and the row's scroll position. Rewards, progress and coin
 * status may arrive in any order, because each setter stores its part and runs recompute over
 * whatever is there. The caller passes in the current time and reads the results back.
 */
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/SignInState.h"

#include <algorithm>

namespace {
const QString kLastSignPattern = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// The pattern's own length: 10 for the date, 1 for the space, 8 for the time.
constexpr qsizetype kLastSignLength = 19;
} // namespace

QString SignInState::allSignedText()
{
    return QStringLiteral("您已全部签到");
}

QString SignInState::signedTodayText()
{
    return QStringLiteral("今日已领取签到奖励");
}

QString SignInState::coinClosedText()
{
    return QStringLiteral("活动币暂未开启，请稍后");
}

void SignInState::setSignPicModel(const std::optional<QVSignPicModel> &pictures)
{
    m_pictures = pictures;
}

void SignInState::setDataSource(const std::optional<QList<QVSignInToRewardModel>> &rewards)
{
    m_rewards = rewards.value_or(QList<QVSignInToRewardModel>());
    recompute();
}

void SignInState::setSignInNDaysModel(const std::optional<QVSignInNDaysModel> &progress, const QDateTime &now)
{
    m_progress = progress;
    if (m_progress) {
        bool signedToday = false;
        if (m_progress->lastSignTime.size() == kLastSignLength) {
            const QDateTime last = QDateTime::fromString(m_progress->lastSignTime, kLastSignPattern);
            // Calendar days are compared, not elapsed hours: a sign-in at 23:59 no longer counts
            // at 00:01.
            signedToday = last.isValid() && last.date() == now.date();
            // Written only for a time of full length; with any other, m_isTodaySignIn keeps its
            // earlier value while isToday becomes false.
            m_isTodaySignIn = signedToday;
        }
        m_progress->isToday = signedToday;
    }
    recompute();
}

void SignInState::setActivityCoinStatusModel(const std::optional<QVActivityCoinStatusModel> &status)
{
    m_coinStatus = status;
    // The coin's name can be part of the status line, so the line is built again.
    recompute();
}

void SignInState::setSignActivityModel(const std::optional<QVSignActivityModel> &activity)
{
    // Both times go into one arg call, so a "%2" inside the first is not substituted again.
    m_timeLine = activity ? QStringLiteral("活动时间:%1 - %2").arg(activity->startTime, activity->endTime) : QString();
}

bool SignInState::allSigned() const
{
    // Compares the day count with the number of flags, such as "7" with seven flags; the flags'
    // values are not looked at.
    return m_progress && !m_progress->signInFlags.isEmpty() && !m_progress->isText.isNull()
           && ActivityJson::integerValue(m_progress->isText) == m_progress->signInFlags.size();
}

void SignInState::recompute()
{
    // Day marks: a flag character at the day's index that reads as true.
    const QString flags = m_progress ? m_progress->signInFlags : QString();
    // Marks come first, since the returns below skip only the line. With flags "11" and four
    // rewards, days one and two are signed and the rest are not.
    for (qsizetype i = 0; i < m_rewards.size(); ++i)
        m_rewards[i].isSignStatus = i < flags.size() && ActivityJson::boolValue(flags.mid(i, 1));

    if (allSigned()) {
        // Makes signDecision decline even when the last sign-in was on an earlier day.
        m_isTodaySignIn = true;
        m_signDaysLine = allSignedText();
        return;
    }
    // Without a progress record there is no day count to tell: the line stays as it is.
    if (!m_progress)
        return;
    if (m_progress->isToday) {
        m_signDaysLine = signedTodayText();
        return;
    }
    const qint64 n = ActivityJson::integerValue(m_progress->isText);
    // The count doubles as a zero-based index: "2" days signed names the third reward. If the
    // rewards are not there yet, the line stays and setDataSource fills it later.
    if (n >= 0 && n < m_rewards.size())
        m_signDaysLine = QStringLiteral("您已经签到%1天，今日签到可获得：%2").arg(m_progress->isText, rewardText(n));
}

QString SignInState::signButtonPicture() const
{
    if (!m_pictures)
        return QString();
    if (m_isTodaySignIn && !m_pictures->butPic2.isEmpty())
        return m_pictures->butPic2;
    return m_pictures->butPic;
}

QString SignInState::coinName() const
{
    if (m_coinStatus && !m_coinStatus->activeCname.isNull())
        return m_coinStatus->activeCname;
    return QStringLiteral("活动币");
}

QString SignInState::rewardText(qsizetype n) const
{
    if (n < 0 || n >= m_rewards.size())
        return QString();
    const QVSignInToRewardModel &reward = m_rewards.at(n);
    switch (ActivityJson::integerValue(reward.type)) {
    case 1:
        return reward.count + QStringLiteral("Tarvik点");
    case 2:
        return reward.count + QStringLiteral("积分");
    case 3:
        return reward.count + coinName();
    default:
        return QString();
    }
}

SignInState::SignDecision SignInState::signDecision() const
{
    SignDecision decision;
    if (m_isTodaySignIn)
        return decision;
    // Without progress the first day's reward is assumed.
    const qint64 n = m_progress ? ActivityJson::integerValue(m_progress->isText) : 0;
    // No reward left to earn (or none known): there is nothing to sign for.
    if (n < 0 || n >= m_rewards.size())
        return decision;
    // A coin reward needs the coin status; without it the user gets an alert and no request is
    // due.
    if (ActivityJson::integerValue(m_rewards.at(n).type) == 3 && !m_coinStatus) {
        decision.kind = SignDecision::Kind::Alert;
        decision.alertText = coinClosedText();
        return decision;
    }
    decision.kind = SignDecision::Kind::Send;
    decision.rewardText = rewardText(n);
    return decision;
}

// Sets only the flag, which stops a second sign-in at once; marks and line wait for newly loaded
// progress.
void SignInState::signSucceeded()
{
    m_isTodaySignIn = true;
}

qint64 SignInState::maxCoordinate() const
{
    // With three days or fewer the row never moves.
    return std::max<qint64>(kStartCoordinate, kStartCoordinate + kCardStep * (qint64(m_rewards.size()) - 3));
}

qint64 SignInState::nextItem()
{
    // Clamped to the current list, so at the last position a further call returns the same
    // coordinate.
    m_coordinate = std::min(m_coordinate + kCardStep, maxCoordinate());
    return m_coordinate;
}

qint64 SignInState::previousItem()
{
    m_coordinate = std::max(m_coordinate - kCardStep, kStartCoordinate);
    return m_coordinate;
}
