#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

class QObject;

// The records of the activity-coin campaign, filled from the account web service's replies. Each JSON key
// equals the field name; a missing key leaves the field null. Numbers and flags arrive as decimal text
// (a JSON number is kept as its plain decimal text).

// The campaign's state (first element of activityC's result).
struct QVActivityCoinStatusModel
{
    QString id;
    QString switchType; // "1": switched on
    QString title;
    QString startTime;
    QString endTime;
    QString activeCname; // the coins' name
    QString ico;         // icon address for the activity strip
    QString fid;
    QString cmpUse; // "1": in use on this client

    static QVActivityCoinStatusModel fromJson(const QJsonObject &object);

    // activityC (typeId "1", credentials): the campaign's state, with "已无更多记录" on success; none and
    // "网络异常", "数据异常", or the reply's message ("暂无活动") otherwise. Defined with the tool.
    using Completion = std::function<void(const std::optional<QVActivityCoinStatusModel> &, const QString &)>;
    static void getIActivityCoinStatus(QObject *context, Completion completion);

    // Switched on and in use: the strip shows the campaign only then.
    bool running() const;
};

// One picture button of the campaign page (element of activityCoin's "btn").
struct QVActivityCoinBtnModel
{
    QString fid;
    QString choice;
    QString butPic;
    QString butX; // percent of the page's width, from the left
    QString butY; // percent of the page's height, from the top

    static QVActivityCoinBtnModel fromJson(const QJsonObject &object);
};

// The campaign page's layout (activityCoin's result).
struct QVActivityCoinModel
{
    QString id;
    QString title;
    QString basePic;
    QString activityX;
    QString activityY;
    QString activityCoinX;
    QString activityCoinY;
    QString activityCoinPic;
    QString activityCoinPicX;
    QString activityCoinPicY;
    QString activityCentent; // the rules text
    QString activeBackground;

    static QVActivityCoinModel fromJson(const QJsonObject &object);
};

namespace ActivityJson {
// A field of a reply record as text: texts as they are, numbers in plain decimal, booleans "1"/"0"; a
// missing key or any other value gives a null text.
QString field(const QJsonObject &object, const char *key);
// A record whose fields are all texts named as their keys: each listed field read with field().
template <typename Record>
Record record(const QJsonObject &object, std::initializer_list<std::pair<const char *, QString Record::*>> fields)
{
    Record r;
    for (const auto &[key, member] : fields)
        r.*member = field(object, key);
    return r;
}
// NSString-style readings of a decimal text: leading white space, an optional sign, digits up to the first
// other character (0 when there are none).
qint64 integerValue(const QString &text);
// A floating-point reading of the leading number of a text (0 when there is none).
double floatValue(const QString &text);
// True for a leading "Y", "y", "T" or "t", or a non-zero leading integer.
bool boolValue(const QString &text);
} // namespace ActivityJson
