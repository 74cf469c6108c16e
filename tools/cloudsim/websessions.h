#pragma once
// The test cloud and the account web service as one cloud, for the programs that run both (cloudsim,
// the road tests; they build with the web service peer):
// - the cloud's session log as the service's session records: with this source set, the end-of-session
//   record (linkR) describes the session that really ran;
// - one account: the service starts from the cloud's balances, an exchange, a sign-in reward or a draw
//   there moves the cloud's (which sends the client a new user record), and a paid session's points
//   reach the service.
//
//   web.peer()->setSessionSource(cloudsim::webSessionSource(cloud));
//   cloudsim::shareAccount(*web.peer(), cloud);
//
// The cloud and the service must outlive each other's use of these.

#include "SessionRecord.h"
#include "WebServicePeer.h"
#include "testcloud.h"

#include <QDateTime>

#include <algorithm>

namespace cloudsim {

inline QDateTime webDateTime(std::chrono::system_clock::time_point t)
{
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

inline peers::SessionSource webSessionSource(const TestCloud &cloud)
{
    return [&cloud](const QString &lid) -> std::optional<peers::SessionRecord> {
        // The client keeps the link id as the signed text of its 32 bits.
        bool ok = false;
        const qint64 number = lid.trimmed().toLongLong(&ok);
        if (!ok || number < INT32_MIN || number > UINT32_MAX)
            return std::nullopt;
        const std::optional<CloudSession> s = cloud.session(static_cast<uint32_t>(number));
        if (!s)
            return std::nullopt;
        peers::SessionRecord record;
        record.roomId = s->mid;
        record.typeId = s->typeId;
        record.billingWay = s->billingWay;
        record.start = webDateTime(s->start);
        if (s->end)
            record.end = webDateTime(*s->end);
        record.machine = QString::fromStdString(s->machine);
        record.pointsPerQuarter = cloud.pointsPerQuarter(s->typeId);
        return record;
    };
}

// The service's balances of an account from the cloud's, and back (the free minutes are the cloud's alone).
inline peers::AccountBalances webBalances(const UserBalances &b)
{
    return {static_cast<int>(b.integral), static_cast<int>(b.points), static_cast<int>(b.activityCoins)};
}

inline UserBalances cloudBalances(const peers::AccountBalances &web, UserBalances b)
{
    b.integral = static_cast<uint32_t>(std::max(0, web.points));
    b.points = static_cast<uint32_t>(std::max(0, web.balance));
    b.activityCoins = static_cast<uint32_t>(std::max(0, web.coins));
    return b;
}

inline void shareAccount(peers::WebServicePeer &web, TestCloud &cloud)
{
    const QString uname = QString::fromStdString(cloud.config().account);
    web.setBalances(uname, webBalances(cloud.balances()));
    web.setBalanceListener([&cloud, uname](const QString &name, const peers::AccountBalances &b) {
        if (name == uname)
            cloud.setBalances(cloudBalances(b, cloud.balances()));
    });
    cloud.setBalanceListener([&web, uname](const UserBalances &b) { web.setBalances(uname, webBalances(b)); });
}

} // namespace cloudsim
