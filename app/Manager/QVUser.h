#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The signed-in user's record: the identities the user signed in under and the balances, package and level
// of the platform's user record. Every value but loginType is text; numbers of the platform's record are
// kept as their decimal text ("0" for zero), and a field the record did not carry is empty.
//
// The password (pwd) lives in memory only: the record is never written to disk.
struct QVUser
{
    // Identity, set by the session manager at login and carried into every later record of the session.
    int loginType = 0; // 0 account and password, 1 WeChat, 2 QQ
    QString uid;       // the platform's user id (decimal)
    QString account;
    QString pwd;
    QString wechatUid;
    QString qqUid;

    // The platform's user record (the 29 keys, in the record's order).
    QString userName;
    QString iconId;
    QString coupon;
    QString coin;
    QString packageMonths;
    QString packageMinuteperMonth;
    QString packageMinute;
    QString hardWareConfigTypeId;
    QString packageStartDate;
    QString packageHourStart;
    QString packageHourEnd;
    QString packageInUsing;
    QString vipLevel;
    QString freeTrialData;
    QString freeTriaFlag;
    QString level;
    QString chestTimes;
    QString totalFleeTimes;
    QString skillPatch;
    QString curTitleID;
    QString exp;
    QString totalRMB;
    QString integral;
    QString totalAssistKillCount;
    QString totalFailTimes;
    QString totalKillHeroCount;
    QString totalKillUnitCount;
    QString totalWinTimes;
    QString equipPageIndex;

    // The keys of the platform's user record, in order.
    static const QStringList &recordKeys();

    // A record from the user-information dictionary: one field per key of the same name; other keys are
    // ignored, missing ones leave the field empty, numbers become their decimal text. None when the value
    // is not a dictionary of texts and numbers (a container or other object where a field belongs).
    static std::optional<QVUser> fromDictionary(const QVariant &dictionary);

    // The WeChat union id for a WeChat login, the QQ union id for a QQ login, else empty.
    QString thirdUid() const;
    // The end of the current package: packageStartDate moved by packageMonths months ("yyyy-MM-dd
    // HH:mm:ss"); empty without a start date.
    QString packageStopDate() const;
    // The date text ("yyyy-MM-dd HH:mm:ss", local time) moved by the given years, months and days with
    // calendar arithmetic (31 January + 1 month = the last day of February); empty when the text is not a
    // date of that form.
    static QString timeYear(int years, int months, int days, const QString &time);

    bool operator==(const QVUser &) const = default;
};
