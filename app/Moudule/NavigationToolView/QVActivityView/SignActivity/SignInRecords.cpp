/*
 * Fills the sign-in records from JSON objects. Each fromJson hands ActivityJson::record a table
 * pairing a key with the member it fills, so a new field needs both a member in the struct and a
 * pair here.
 */
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/SignInRecords.h"

#include "Moudule/NavigationToolView/QVActivityView/ActivityRecords.h"

QVSignActivityModel QVSignActivityModel::fromJson(const QJsonObject &o)
{
    using M = QVSignActivityModel;
    return ActivityJson::record<M>(o, {
        {"switchType", &M::switchType}, {"id", &M::id}, {"title", &M::title}, {"toShowTime", &M::toShowTime},
        {"showEndTime", &M::showEndTime}, {"startTime", &M::startTime}, {"endTime", &M::endTime},
        {"ico", &M::ico}, {"fid", &M::fid}});
}

QVSignPicModel QVSignPicModel::fromJson(const QJsonObject &o)
{
    using M = QVSignPicModel;
    return ActivityJson::record<M>(o, {
        {"aRule", &M::aRule}, {"awardPic", &M::awardPic}, {"butPic", &M::butPic}, {"butPic2", &M::butPic2},
        {"cpm", &M::cpm}, {"rulePic", &M::rulePic}, {"title", &M::title}});
}

// isSignStatus has no pair: it is worked out from the progress flags, not read from the reply.
QVSignInToRewardModel QVSignInToRewardModel::fromJson(const QJsonObject &o)
{
    using M = QVSignInToRewardModel;
    return ActivityJson::record<M>(o, {
        {"id", &M::id}, {"orderId", &M::orderId}, {"type", &M::type}, {"count", &M::count}, {"pic", &M::pic},
        {"getRewardPic", &M::getRewardPic}});
}

// isToday has no pair either, as it depends on the current date when the progress is stored.
QVSignInNDaysModel QVSignInNDaysModel::fromJson(const QJsonObject &o)
{
    using M = QVSignInNDaysModel;
    return ActivityJson::record<M>(o, {
        {"isText", &M::isText}, {"lastSignTime", &M::lastSignTime}, {"signInFlags", &M::signInFlags}});
}
