#pragma once
// The test cloud's session log as the account web service's session records: with this source set,
// the end-of-session record (linkR) describes the session that really ran. For the programs that run
// both (cloudsim, the road tests); they build with the web service peer.
//
//   web.peer()->setSessionSource(cloudsim::webSessionSource(cloud));
//
// The cloud must outlive the web service's use of the source.

#include "SessionRecord.h"
#include "testcloud.h"

#include <QDateTime>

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

} // namespace cloudsim
