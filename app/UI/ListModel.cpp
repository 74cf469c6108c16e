/*
 * Keeps a flat list of key-value records and shows chosen keys of each record to Qt views as
 * roles. The subclasses only supply their key lists and the key used as display text. New data
 * comes in through setRecords, which resets the model or reports single changed rows, or through
 * setValue for one field. The binders connect a model to a named notification and pass the records
 * on to the model's own thread.
 */
#include "UI/ListModel.h"

#include <QPointer>
#include <QThread>

#include "CommonTool/HelpMethod.h"

namespace UI {

// The order of the keys fixes the role numbers: inserting a key in the middle shifts the roles of
// those after it.
ListModel::ListModel(QList<QByteArray> keys, QByteArray displayKey, QObject *parent)
    : QAbstractListModel(parent)
    , m_keys(std::move(keys))
    , m_displayKey(std::move(displayKey))
{
}

int ListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a row has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

QVariant ListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_records.size())
        return {};
    const QVariantMap &record = m_records.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return m_displayKey.isEmpty() ? QVariant() : record.value(QString::fromUtf8(m_displayKey));
    // Undoes the numbering of roleNames and role. For MachineRoomModel, "mIP" is key 2 and has
    // role Qt::UserRole + 3; subtracting Qt::UserRole + 1 gives 2 again. Other built-in roles come
    // out negative and yield an empty value.
    const int keyIndex = role - (Qt::UserRole + 1);
    if (keyIndex < 0 || keyIndex >= m_keys.size())
        return {};
    return record.value(QString::fromUtf8(m_keys.at(keyIndex)));
}

QHash<int, QByteArray> ListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    for (int i = 0; i < m_keys.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_keys.at(i));
    return names;
}

void ListModel::setRecords(const QVariantList &records)
{
    QList<QVariantMap> next;
    next.reserve(records.size());
    for (const QVariant &entry : records) {
        // Entries that are not maps are dropped, so a row number can differ from the entry's index
        // in the input.
        if (entry.metaType().id() == QMetaType::QVariantMap)
            next.append(entry.toMap());
    }
    // A different count resets the model, which makes views drop their selection and current row.
    // With an equal count the rows stay: going from A, B, C to A, X, C reports only row 1.
    if (next.size() != m_records.size()) {
        beginResetModel();
        m_records = std::move(next);
        endResetModel();
        return;
    }
    // The new records are in place before the first signal, so a view that reads back during
    // dataChanged gets the new values.
    QList<QVariantMap> previous = std::exchange(m_records, std::move(next));
    for (int row = 0; row < m_records.size(); ++row) {
        if (previous.at(row) != m_records.at(row))
            emit dataChanged(index(row), index(row));
    }
}

QVariantList ListModel::records() const
{
    QVariantList result;
    result.reserve(m_records.size());
    for (const QVariantMap &record : m_records)
        result.append(record);
    return result;
}

QVariantMap ListModel::record(int row) const
{
    // A row out of range gives an empty map, so value() returns an invalid QVariant for it.
    return row >= 0 && row < m_records.size() ? m_records.at(row) : QVariantMap();
}

QVariant ListModel::value(int row, const QByteArray &key) const
{
    return record(row).value(QString::fromUtf8(key));
}

bool ListModel::setValue(int row, const QByteArray &key, const QVariant &value)
{
    if (row < 0 || row >= m_records.size())
        return false;
    QVariantMap &record = m_records[row];
    const QString name = QString::fromUtf8(key);
    // A missing key also reads as an invalid QVariant; without the contains check, storing an
    // invalid value under a new key would be taken for no change.
    if (record.value(name) == value && record.contains(name))
        return true;
    record.insert(name, value);
    const int r = role(key);
    // An empty role list tells views that any role may have changed; it is used for a key that has
    // no role. The display role is added because the key may be the display key.
    emit dataChanged(index(row), index(row), r < 0 ? QList<int>() : QList<int>{r, Qt::DisplayRole});
    return true;
}

int ListModel::role(const QByteArray &key) const
{
    const auto at = m_keys.indexOf(key);
    return at < 0 ? -1 : Qt::UserRole + 1 + static_cast<int>(at);
}

MachineRoomModel::MachineRoomModel(QObject *parent)
    : ListModel({"mMid", "mName", "mIP", "mPort", "mPing", "mBidwidth", "mIdcState", "mIDC_details", "mIDC_config"},
                "mName", parent)
{
}

PackageModel::PackageModel(QObject *parent)
    : ListModel({"code", "code2", "packageName", "packageStartDate", "packageMonths", "packageMinutesPM",
                 "packageHourStart", "packageHourEnd", "packageMinutes", "packageConfig", "packageHourInUsing",
                 "packageType", "currentState", "spare"},
                "packageName", parent)
{
}

// Keys are looked up exactly as spelled here, so they must match those in the records.
HwConfigListModel::HwConfigListModel(QObject *parent)
    : ListModel({"typeId", "imageName", "typeName", "vipFee", "guestFee", "isEnaled", "activeVipFee",
                 "activeGuestFee", "configuration", "isSelect"},
                "typeName", parent)
{
}

NoticeListModel::NoticeListModel(QObject *parent)
    : ListModel({"account", "id", "title", "type", "text", "sender", "mode", "num", "extra_text", "status", "time"},
                "title", parent)
{
}

namespace ModelBinder {

namespace {

// Models belong to the GUI thread; a notification posted from another thread reaches them queued.
void applyOnModelThread(const QPointer<ListModel> &model, const QVariantList &records)
{
    if (!model)
        return;
    if (QThread::currentThread() == model->thread()) {
        model->setRecords(records);
        return;
    }
    // The call carries its own copy of the records, and the model is checked again when it runs
    // because it may be gone by then.
    QMetaObject::invokeMethod(model.data(), [model, records] {
        if (model)
            model->setRecords(records);
    }, Qt::QueuedConnection);
}

} // namespace

void bindToUserDefaults(ListModel *model, const QString &name, const QString &userDefaultsKey)
{
    if (!model)
        return;
    const QPointer<ListModel> guard(model);
    const auto reload = [guard, userDefaultsKey](const QVariantMap &) {
        applyOnModelThread(guard, UserDefaults_getArray(userDefaultsKey));
    };
    // Registering comes before the first load, so a change announced between the two is not
    // missed. The notification's own content is ignored: each reload reads the whole stored array
    // again.
    Notification_register(name, model, reload);
    reload({});
}

void bindToUserInfo(ListModel *model, const QString &name, const QString &userInfoKey)
{
    if (!model)
        return;
    const QPointer<ListModel> guard(model);
    Notification_register(name, model, [guard, userInfoKey](const QVariantMap &userInfo) {
        const QVariant list = userInfo.value(userInfoKey);
        // Without a list under the key the model keeps its rows, while an empty list clears them.
        // Nothing is loaded at binding time, so the rows stay as they are until the first
        // notification.
        if (list.metaType().id() == QMetaType::QVariantList)
            applyOnModelThread(guard, list.toList());
    });
}

} // namespace ModelBinder

} // namespace UI
