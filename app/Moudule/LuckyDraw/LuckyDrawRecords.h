#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

#include <optional>

// The records of the lucky draw, filled from the account web service's replies. Each JSON key equals the
// field name; a missing or unreadable value leaves the field empty (texts) or 0 (numbers).

// The running draw (draw_content).
struct QVLuckDrawData
{
    quint64 drawId = 0; // sent as "drawid" to turntable and draw_u
    QString drawName;
    QString drawContent; // rules text
    QString ico;         // address of the draw's icon
    QString fid;

    static QVLuckDrawData fromJson(const QJsonObject &object);
};

// One prize of a draw (turntable).
struct QVLuckDrawPrize
{
    quint64 rewardId = 0; // a draw's answer is matched against it
    quint64 rewardGroupId = 0;
    QString rewardName;
    QString rewardType; // a kind containing "3" is an activity-coin prize
    quint64 rewardNum = 0;
    QString rewardProbability;
    QString rewardPicVersion;

    static QVLuckDrawPrize fromJson(const QJsonObject &object);
};

// One win of the signed-in user (draw_u_select).
struct QVLuckDrawRecord
{
    QString luckDate;
    QString luckRewardName;
    QString luckRewardText; // activation code or note
    quint64 luckRewardNum = 0;
    QString luckRewardSend; // whether the prize was sent, read as a boolean

    static QVLuckDrawRecord fromJson(const QJsonObject &object);
};

// One paid tier of the running activity (the "draw" object of an activity_list_two activity).
struct QVLuckyDrawPayModel
{
    bool isSelect = false;
    QString payNumber;       // amount to recharge, in yuan ("money")
    QString coinNumber;      // points given ("send")
    QString luckyDrawNumber; // draws given ("draw")

    // Reads "money", "send" and "draw"; a missing key gives "0", numbers are written in plain decimal.
    static QVLuckyDrawPayModel initWithDict(const QJsonObject &draw);

    // The three texts of the row: "充值<n>元", "得<n>Tarvik点", "抽奖<n>次".
    QString payText() const;
    QString coinText() const;
    QString luckyText() const;
};

namespace LuckyDrawJson {

// A text from a JSON value: texts as they are, numbers in plain decimal (no exponent, no ".0"), booleans
// as "1"/"0"; anything else gives an empty text.
QString text(const QJsonValue &value);
// An integer from a JSON number or a numeric text (surrounding white space allowed); none otherwise.
std::optional<qint64> integer(const QJsonValue &value);
// integer() for unsigned fields: negative and unreadable values give 0.
quint64 unsignedValue(const QJsonValue &value);
// The leading integer of a text, as a numeric text is read in a boolean or integer context: optional white
// space, an optional sign, digits up to the first other character; 0 when there are none.
qint64 leadingInteger(const QString &text);
// The boolean value of a text: true for a leading "Y", "y", "T" or "t", or a non-zero leading integer.
bool boolValue(const QString &text);

} // namespace LuckyDrawJson
