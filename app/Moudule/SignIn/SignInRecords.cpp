/*
 * Builds the sign-in records from JSON objects. Each fromJson starts from a default record and
 * fills it through ActivityJson::field, one call per member, with the key spelled exactly like the
 * member. The functions are independent of each other and share no state.
 */
#include "Moudule/SignIn/SignInRecords.h"

#include "Moudule/Activity/ActivityRecords.h"

using ActivityJson::field;

QVSignActivityModel QVSignActivityModel::fromJson(const QJsonObject &o)
{
    // A member added to the record needs its own line here too; without one it silently keeps its
    // default.
    QVSignActivityModel m;
    m.switchType = field(o, "switchType");
    m.id = field(o, "id");
    m.title = field(o, "title");
    m.toShowTime = field(o, "toShowTime");
    m.showEndTime = field(o, "showEndTime");
    m.startTime = field(o, "startTime");
    m.endTime = field(o, "endTime");
    m.ico = field(o, "ico");
    m.fid = field(o, "fid");
    return m;
}

QVSignPicModel QVSignPicModel::fromJson(const QJsonObject &o)
{
    QVSignPicModel m;
    m.aRule = field(o, "aRule");
    m.awardPic = field(o, "awardPic");
    m.butPic = field(o, "butPic");
    m.butPic2 = field(o, "butPic2");
    m.cpm = field(o, "cpm");
    m.rulePic = field(o, "rulePic");
    m.title = field(o, "title");
    return m;
}

QVSignInToRewardModel QVSignInToRewardModel::fromJson(const QJsonObject &o)
{
    QVSignInToRewardModel m;
    m.id = field(o, "id");
    m.orderId = field(o, "orderId");
    m.type = field(o, "type");
    m.count = field(o, "count");
    m.pic = field(o, "pic");
    m.getRewardPic = field(o, "getRewardPic");
    return m;
}

QVSignInNDaysModel QVSignInNDaysModel::fromJson(const QJsonObject &o)
{
    QVSignInNDaysModel m;
    m.isText = field(o, "isText");
    m.lastSignTime = field(o, "lastSignTime");
    // Taken over like the other values; nothing here splits or interprets it.
    m.signInFlags = field(o, "signInFlags");
    return m;
}
