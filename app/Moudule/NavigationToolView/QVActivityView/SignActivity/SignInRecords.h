#pragma once

#include <QJsonObject>
#include <QString>

// The records of the daily sign-in, filled from the account web service's replies. Each JSON key equals the
// field name; a missing key leaves the field null.

// The running sign-in activity (first element of signA's result).
struct QVSignActivityModel
{
    QString switchType; // "1": switched on
    QString id;         // sent as activityId to signInToReward
    QString title;
    QString toShowTime;
    QString showEndTime;
    QString startTime;
    QString endTime;
    QString ico;
    QString fid;

    static QVSignActivityModel fromJson(const QJsonObject &object);
};

// The pictures and rules of the sign-in page (signPic's result).
struct QVSignPicModel
{
    QString aRule;    // rules text
    QString awardPic; // page background
    QString butPic;   // sign button
    QString butPic2;  // sign button once today is signed (empty: butPic stays)
    QString cpm;      // reward pop-up picture
    QString rulePic;  // rules tab
    QString title;

    static QVSignPicModel fromJson(const QJsonObject &object);
};

// One day's reward (element of signInToReward's result, one per day, in reply order).
struct QVSignInToRewardModel
{
    QString id;
    QString orderId;
    QString type; // 1 Tarvik点, 2 积分, 3 activity coins; anything else names no reward
    QString count;
    QString pic;          // card while the day is not signed
    QString getRewardPic; // card once the day is signed
    bool isSignStatus = false; // set by the page from the signed-day flags

    static QVSignInToRewardModel fromJson(const QJsonObject &object);
};

// The user's progress (signInNDays's result).
struct QVSignInNDaysModel
{
    QString isText;       // days signed so far; also the index of the reward the next sign-in earns
    QString lastSignTime; // "yyyy-MM-dd HH:mm:ss"; any other length counts as no last sign-in
    QString signInFlags;  // one character per day: "1" signed
    bool isToday = false; // set by the page: the last sign-in lies today

    static QVSignInNDaysModel fromJson(const QJsonObject &object);
};
