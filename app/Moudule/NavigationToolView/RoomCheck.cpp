#include "Moudule/NavigationToolView/RoomCheck.h"

#include <QVariantMap>

#include "Moudule/NavigationToolView/QVActivityView/ActivityRecords.h"
#include "Moudule/Setting/RoomRecord.h"

namespace RoomCheck {

namespace {

const QString kName = QStringLiteral("mName");
const QString kState = QStringLiteral("mIdcState");
const QString kPing = QStringLiteral("mPing");
const QString kDetails = QStringLiteral("mIDC_details");

// The integer reading of a stored value: numbers as they are, texts by their leading integer.
qint64 integerOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    if (value.typeId() == QMetaType::QString)
        return ActivityJson::integerValue(value.toString());
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? number : 0;
}

} // namespace

QString inUseText()
{
    return QStringLiteral("云电脑使用中，不可选区");
}

bool shouldStartSpeedTest(const QVariantList &storedRooms, const QVariant &isPing)
{
    if (storedRooms.isEmpty())
        return false;
    // Only a list that no room has answered yet, and only while the platform's flag is set: the bridge then
    // hands the platform the stored list (a missing latency reads as 0, an answer).
    for (const QVariant &value : storedRooms) {
        if (integerOf(value.toMap().value(kPing)) != -1)
            return false;
    }
    return integerOf(isPing) != 0;
}

QVariantList listModeRooms()
{
    QVariantList list;
    for (const QVSettingModel &record : QVSettingModel::dataSource2(false)) {
        QVariantMap room{{kName, record.mName}, {kState, record.mIdcState}};
        if (!record.mIDC_details.isNull())
            room.insert(kDetails, record.mIDC_details);
        list.append(room);
    }
    return list;
}

QString unconfiguredRoomsMessage(const QVariantList &listModeRooms)
{
    QString text = QStringLiteral("机房未配置：");
    bool any = false;
    for (const QVariant &value : listModeRooms) {
        const QVariantMap room = value.toMap();
        const QVariant details = room.value(kDetails);
        if (details.typeId() != QMetaType::QString || !details.toString().isEmpty())
            continue;
        if (room.value(kState).toString() != QLatin1String("1"))
            continue;
        text += room.value(kName).toString() + QStringLiteral(", ");
        any = true;
    }
    return any ? text + QStringLiteral("\n请联系管理员") : QString();
}

} // namespace RoomCheck
