#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariantList>
#include <QVariantMap>

namespace UI {

// A list model over records (dictionaries), with one role per record key. The keys are declared once by
// the subclass; role(key) gives the role of a key, Qt::DisplayRole shows the display key. Views share one
// model: a change reaches every view attached to it.
class ListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // `keys`: the record keys that become roles, in order (Qt::UserRole + 1 onwards).
    // `displayKey`: the key shown under Qt::DisplayRole (may be empty).
    ListModel(QList<QByteArray> keys, QByteArray displayKey, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces every record. Entries that are not dictionaries are skipped. When only values changed
    // (same count), views hear dataChanged for the rows that differ; otherwise the model is reset.
    void setRecords(const QVariantList &records);
    QVariantList records() const;
    QVariantMap record(int row) const;
    QVariant value(int row, const QByteArray &key) const;
    // Changes one value of one record (views hear dataChanged for that row). False outside the list.
    bool setValue(int row, const QByteArray &key, const QVariant &value);

    // The role of a declared key, or -1.
    int role(const QByteArray &key) const;
    QList<QByteArray> keys() const { return m_keys; }

private:
    QList<QByteArray> m_keys;
    QByteArray m_displayKey;
    QList<QVariantMap> m_records;
};

// The machine rooms as the room list stores them (user default "kUserDefaultsKey_TestSpeedData"), in the
// stored order. Display: the room's name.
class MachineRoomModel final : public ListModel
{
    Q_OBJECT
public:
    explicit MachineRoomModel(QObject *parent = nullptr);
};

// The packages of the signed-in account, in the order the platform sent them. Display: the package name.
class PackageModel final : public ListModel
{
    Q_OBJECT
public:
    explicit PackageModel(QObject *parent = nullptr);
};

// The hardware configurations (user default "kUserDefaultsKey_HwConfigData", cheapest first). Display:
// the type name.
class HwConfigListModel final : public ListModel
{
    Q_OBJECT
public:
    explicit HwConfigListModel(QObject *parent = nullptr);
};

// The notices of the signed-in account. Display: the notice title.
class NoticeListModel final : public ListModel
{
    Q_OBJECT
public:
    explicit NoticeListModel(QObject *parent = nullptr);
};

// Feeds a model from the application's named notifications. The registrations belong to the model: they
// go when the model goes.
namespace ModelBinder {

// On each notification `name`, the model takes the list stored under the user default `userDefaultsKey`.
// The model is filled once at once as well.
void bindToUserDefaults(ListModel *model, const QString &name, const QString &userDefaultsKey);

// On each notification `name`, the model takes the list under `userInfoKey` of the notification; a
// notification without a list there leaves the model as it is.
void bindToUserInfo(ListModel *model, const QString &name, const QString &userInfoKey);

} // namespace ModelBinder

} // namespace UI
