/*
 * Holds the user's current choices and announces each real change by signal. Every setter compares
 * first and returns silently on an equal value; otherwise it stores and then emits, so a slot
 * reading the model back sees the new value. Way, type id and package live in members, while the
 * room is read from and written to the user defaults on each call. A free function ranks rooms by
 * latency.
 */
#include "Main/QVSelectionModel.h"

#include "CommonTool/HelpMethod.h"
#include "CommonTool/ProcessInstance.h"

QVSelectionModel::QVSelectionModel(QObject *parent)
    : QObject(parent)
{
}

QVSelectionModel::~QVSelectionModel()
{
    ProcessInstance<QVSelectionModel>::uninstall(this);
}

void QVSelectionModel::install(QVSelectionModel *model)
{
    ProcessInstance<QVSelectionModel>::install(model);
}

QVSelectionModel *QVSelectionModel::share()
{
    return ProcessInstance<QVSelectionModel>::get([] { return new QVSelectionModel; });
}

bool QVSelectionModel::isValidWay(unsigned way)
{
    return way == kWayPackage || way == kWayPoints || way == kWayCoins;
}

void QVSelectionModel::setBillingWay(unsigned way)
{
    // Folding comes before the comparison: 5 after 2 emits billingWayChanged(0), but 5 after 0
    // emits nothing.
    if (!isValidWay(way))
        way = kNone;
    if (way == m_way)
        return;
    m_way = way;
    emit billingWayChanged(way);
}

void QVSelectionModel::setTypeId(unsigned typeId)
{
    if (typeId == m_typeId)
        return;
    m_typeId = typeId;
    emit typeIdChanged(typeId);
}

void QVSelectionModel::setPackage(const QString &code, unsigned configTypeId)
{
    // A new configuration under the same code also emits, with the code unchanged.
    if (code == m_packageCode && configTypeId == m_packageConfig)
        return;
    m_packageCode = code;
    m_packageConfig = configTypeId;
    emit packageChanged(code);
}

QString QVSelectionModel::roomId() const
{
    const QString stored = UserDefaults_getString(kRoomKey);
    return stored.isEmpty() ? kAutomaticRoom : stored;
}

void QVSelectionModel::setRoomId(const QString &roomId)
{
    const QString id = roomId.trimmed().isEmpty() ? kAutomaticRoom : roomId.trimmed();
    if (UserDefaults_getString(kRoomKey) == id)
        return;
    UserDefaults_save(id, kRoomKey);
    emit roomChanged(id);
}

void QVSelectionModel::resetForNewAccount()
{
    // Going through the setters notifies listeners, but only of values that were set.
    setBillingWay(kNone);
    setTypeId(kNone);
    setPackage(QString(), 0);
}

QString bestOpenRoom(const QVector<RoomCandidate> &rooms, EqualLatency equal)
{
    QString best;
    int bestLatency = 0;
    for (const RoomCandidate &room : rooms) {
        if (room.mid == QVSelectionModel::kAutomaticRoom || room.state == 0 || room.state == 2)
            continue;
        if (room.latency <= 0)
            continue;
        // The empty check admits the first qualifying room, since no positive latency is below the
        // initial 0. For 40, 25, 25, First keeps the second room and Last takes the third.
        if (best.isEmpty() || room.latency < bestLatency ||
            (equal == EqualLatency::Last && room.latency == bestLatency)) {
            best = room.mid;
            bestLatency = room.latency;
        }
    }
    return best;
}
