#pragma once
// A session of the cloud computer as the cloud that ran it reports it, for the session-record
// endpoint (linkR): the account service answers from it when a source is set and knows the link id.

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace peers {

struct SessionRecord
{
    qint64 roomId = 0;
    int typeId = 0;       // hardware configuration (5: the free one)
    int billingWay = 0;   // 0 free, 1 package, 2 pay by time with points (6 counts as 2), 7 activity coins
    QDateTime start;
    QDateTime end;        // invalid while the session runs
    QString machine;
    int pointsPerQuarter = 0; // what this account pays on this configuration, points per 15 minutes
};

// Looks a session up by the link id the client asks about; nullopt for one it does not know.
// Called on the web service's thread with the service's state locked: it must be safe to call from
// any thread and must not call back into the service.
using SessionSource = std::function<std::optional<SessionRecord>(const QString &linkId)>;

// Points a session of this many seconds is charged: every started quarter hour at the fee (less than
// 15 minutes counts as 15), and only when it is paid by time with points on a configuration that is
// not free; every other session is charged no points.
qint64 sessionPoints(qint64 seconds, int billingWay, int typeId, int pointsPerQuarter);

} // namespace peers
