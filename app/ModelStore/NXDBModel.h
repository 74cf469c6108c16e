#pragma once

// Records kept in the model database. Each record type derives from NXDBModel (through NXRecord<>) and
// is stored in a table named after the type, with the integer key column `pk` and one column
// "NX_<property>" per stored property.
//
// C++ has no property introspection, so every record type declares its properties in a small table
// (name, kind, getter, setter), in declaration order, through recordType():
//
//     class QVNoticeModel final : public NXRecord<QVNoticeModel> {
//     public:
//         QString account;
//         static const NXRecordType &recordType();
//     };
//     const NXRecordType &QVNoticeModel::recordType() {
//         static const NXRecordType type = NXRecordType::declare<QVNoticeModel>(
//             QStringLiteral("QVNoticeModel"), {nxProperty("account", &QVNoticeModel::account)});
//         return type;
//     }
//
// A type that others derive from passes its parent as the second argument of NXRecord<> and of
// declare<>, and re-exports the protected constructor with `using NXRecord<Type>::NXRecord;`.
//
// Every operation may be called from any thread; the synchronous ones run on the caller's thread through
// the type's database queue, the completion variants on the type's work queue, with the completion
// delivered on the main thread. No operation may be started from inside another operation's database
// work (the queue refuses it).

#include "ModelStore/NXDatabase.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

class NXDBModel;

// What a declared property holds, as far as the column mapping cares. The mapping to column types is
// tested in this order: list -> BLOB, text -> TEXT, any other object value -> MODEL, the integer kinds
// and bool -> INTEGER, everything else -> REAL.
enum class NXValueKind {
    ImmutableArray, // QStringList, QVariantList, QList<T>
    String,         // QString
    Object,         // any other class value: maps, byte arrays, dates, ...
    Int32,
    UInt32,
    Int16,
    UInt16,
    Bool,
    Int64,
    Int8,
    UInt8,
    UInt64,
    Float,
    Double,
    Other,
};

QString nxColumnTypeForKind(NXValueKind kind);

struct NXPropertyInfo
{
    QString name;
    NXValueKind kind = NXValueKind::Other;
    std::function<QVariant(const NXDBModel &)> get;
    std::function<void(NXDBModel &, const QVariant &)> set;
    // A text property backed by a QString member is also set directly, without a QVariant, when rows are
    // read; empty for any other property.
    std::function<void(NXDBModel &, QString &&)> setText;
};

// A type's column description: parallel lists of column names and column types; entry 0 is the key.
struct NXColumnDescription
{
    QStringList names;
    QStringList types;
    bool operator==(const NXColumnDescription &) const = default;
};

// Per-type data worked out once from the declaration (column description and the property of each
// column). A copied NXRecordType gets a fresh one, so a copy may be changed before it is used.
struct NXTypeCache;
class NXTypeCacheHandle
{
public:
    NXTypeCacheHandle();
    NXTypeCacheHandle(const NXTypeCacheHandle &);
    NXTypeCacheHandle &operator=(const NXTypeCacheHandle &);
    NXTypeCacheHandle(NXTypeCacheHandle &&) noexcept;
    NXTypeCacheHandle &operator=(NXTypeCacheHandle &&) noexcept;
    ~NXTypeCacheHandle();
    NXTypeCache *get() const { return m_cache.get(); }

private:
    std::unique_ptr<NXTypeCache> m_cache;
};

// The type-level side of a record type. A record type does not change once it is in use.
struct NXRecordType
{
    QString name;
    const NXRecordType *parent = nullptr; // null only for NXDBModel itself
    std::vector<NXPropertyInfo> properties; // declared properties, in declaration order
    std::function<std::shared_ptr<NXDBModel>()> make;

    // Optional hooks; an empty one means "not supplied here" and the parent's (or the default) is used.
    std::function<QStringList()> neglectProperties; // properties kept out of the table
    std::function<NXDatabaseQueue *()> storeQueue;  // database queue of the synchronous operations
    std::function<NXSerialQueue *()> dbQueue;       // work queue of the completion variants

    NXTypeCacheHandle cache;

    template <class R, class Parent = NXDBModel>
    static NXRecordType declare(const QString &name, std::vector<NXPropertyInfo> properties);
};

// Criteria: an SQL condition put after "where", with values bound to its "?" marks in order. The
// condition text is written by code; any value that may come from outside goes in `values`.
struct NXCriteria
{
    QString text;
    QVariantList values;
    // False when a criteria dictionary named a key that is no stored property: the operation then
    // reports failure without touching the database.
    bool valid = true;

    NXCriteria() = default;
    NXCriteria(const QString &condition, const QVariantList &args = {}) : text(condition), values(args) {}
    NXCriteria(const char *condition) : text(QString::fromUtf8(condition)) {}
};

// Criteria dictionary: property name -> value compared as text, in the caller's order.
using NXCriteriaDict = QList<QPair<QString, QVariant>>;

// A programming error of the caller (an array, dictionary or object used as a criteria value).
class NXInconsistencyError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

using NXRecordPtr = std::shared_ptr<NXDBModel>;
using NXRecordList = QList<NXRecordPtr>;

// Delivers a completion on the main thread.
void nxDeliverOnMain(std::function<void()> completion);

class NXDBModel : public std::enable_shared_from_this<NXDBModel>
{
public:
    // A record of the base type itself (no stored columns).
    NXDBModel();
    virtual ~NXDBModel();
    NXDBModel(const NXDBModel &) = default;
    NXDBModel &operator=(const NXDBModel &) = default;

    static const NXRecordType &baseRecordType();

    // Key of the record's row; 0 until the record is saved or read from a row.
    qint32 pk = 0;

    // The column description of the record's type, taken when the record was made.
    const NXColumnDescription &sqlPropertysDict() const { return m_description; }
    const QStringList &sqlProperties() const { return m_description.names; }
    const QStringList &sqlPropertyTypes() const { return m_description.types; }
    // The record's own type.
    const NXRecordType &nxType() const { return *m_type; }

    // ---- Record operations ----
    bool save();
    bool update();
    bool deleteObject();
    bool isCanUpdate() const { return pk > 0; }
    QString sqlCondition() const;
    using StatementCallback = std::function<void(const QString &sql, const QVariantList &args)>;
    void saveSql(const StatementCallback &callback) const;
    void updteSql(const StatementCallback &callback) const;
    // The record must be owned by a std::shared_ptr: the task keeps it alive until it has run.
    void saveCompletion(std::function<void(bool)> completion = {});
    void updateCompletion(std::function<void(bool)> completion = {});
    void deleteObjectCompletion(std::function<void(bool)> completion = {});

    // ---- Type-level operations, for any record type (NXRecord<> offers them per type) ----
    static QString sqlTableName(const NXRecordType &type);
    static NXColumnDescription sqlPropertysDict(const NXRecordType &type);
    static QString getSqlPropertiesAndTypeString(const QStringList &names, const QStringList &types);
    static QString getSqlPropertiesAndTypeString(const NXRecordType &type);
    static QStringList neglectProperties(const NXRecordType &type);
    static QStringList rootNeglectProperties();
    static QStringList nx_all_properties(const NXRecordType &type);

    static bool isExistInTable(const NXRecordType &type);
    static bool createTable(const NXRecordType &type);
    static bool deleteTable(const NXRecordType &type);
    static bool clearTable(const NXRecordType &type);
    static void isExistInTableCompletion(const NXRecordType &type, std::function<void(bool)> completion);
    static void createTableCompletion(const NXRecordType &type, std::function<void(bool)> completion);
    static void deleteTableCompletion(const NXRecordType &type, std::function<void(bool)> completion);
    static void clearTableCompletion(const NXRecordType &type, std::function<void(bool)> completion);

    static bool saveObjects(const NXRecordType &type, const NXRecordList &records);
    static bool updateObjects(const NXRecordType &type, const NXRecordList &records);
    static bool deleteObjects(const NXRecordType &type, const NXRecordList &records);
    static bool deleteObjectsByCriteria(const NXRecordType &type, const std::optional<NXCriteria> &criteria);
    static bool deleteObjectsByCriteriaDict(const NXRecordType &type, const NXCriteriaDict &dict);
    static NXRecordList findByCriteria(const NXRecordType &type, const std::optional<NXCriteria> &criteria);
    static NXRecordList findByCriteriaDict(const NXRecordType &type, const NXCriteriaDict &dict);
    static NXRecordPtr findFirstByCriteria(const NXRecordType &type, const std::optional<NXCriteria> &criteria);
    static NXRecordPtr findFirstByCriteriaDict(const NXRecordType &type, const NXCriteriaDict &dict);
    static NXRecordList findAll(const NXRecordType &type);
    // Builds " NX_k1=? and NX_k2=?" with the values to bind; none for an empty dictionary. Throws
    // NXInconsistencyError for a key whose column is BLOB or MODEL.
    static std::optional<NXCriteria> conditionStringFromConditionDict(const NXRecordType &type,
                                                                      const NXCriteriaDict &dict);

    using BoolCompletion = std::function<void(bool)>;
    using ListCompletion = std::function<void(NXRecordList)>;
    using RecordCompletion = std::function<void(NXRecordPtr)>;
    static void saveObjects(const NXRecordType &type, const NXRecordList &records, BoolCompletion completion);
    static void updateObjects(const NXRecordType &type, const NXRecordList &records, BoolCompletion completion);
    static void deleteObjects(const NXRecordType &type, const NXRecordList &records, BoolCompletion completion);
    static void deleteObjectsByCriteria(const NXRecordType &type, const std::optional<NXCriteria> &criteria,
                                        BoolCompletion completion);
    static void deleteObjectsByCriteriaDict(const NXRecordType &type, const NXCriteriaDict &dict,
                                            BoolCompletion completion);
    static void findByCriteria(const NXRecordType &type, const std::optional<NXCriteria> &criteria,
                               ListCompletion completion);
    static void findByCriteriaDict(const NXRecordType &type, const NXCriteriaDict &dict, ListCompletion completion);
    static void findFirstByCriteria(const NXRecordType &type, const std::optional<NXCriteria> &criteria,
                                    RecordCompletion completion);
    static void findFirstByCriteriaDict(const NXRecordType &type, const NXCriteriaDict &dict,
                                        RecordCompletion completion);
    static void findAllCompletion(const NXRecordType &type, ListCompletion completion);

    // The queues the type's operations use (its hooks, else the shared database's).
    static NXDatabaseQueue *storeQueueFor(const NXRecordType &type);
    static NXSerialQueue *workQueueFor(const NXRecordType &type);

protected:
    explicit NXDBModel(const NXRecordType &type);

private:
    const NXRecordType *m_type;
    NXColumnDescription m_description;
};

// ---------------------------------------------------------------------------------------------------------
// Declaring properties

namespace nxdetail {

template <class T> struct IsQList : std::false_type {};
template <class T> struct IsQList<QList<T>> : std::true_type {};

template <class T> constexpr NXValueKind kindOf()
{
    static_assert(!std::is_enum_v<T>, "declare enum properties with nxProperty(name, getter, setter, kind)");
    if constexpr (std::is_same_v<T, QString>)
        return NXValueKind::String;
    else if constexpr (IsQList<T>::value)
        return NXValueKind::ImmutableArray;
    else if constexpr (std::is_same_v<T, bool>)
        return NXValueKind::Bool;
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 1)
        return std::is_signed_v<T> ? NXValueKind::Int8 : NXValueKind::UInt8;
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 2)
        return std::is_signed_v<T> ? NXValueKind::Int16 : NXValueKind::UInt16;
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 4)
        return std::is_signed_v<T> ? NXValueKind::Int32 : NXValueKind::UInt32;
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 8)
        return std::is_signed_v<T> ? NXValueKind::Int64 : NXValueKind::UInt64;
    else if constexpr (std::is_same_v<T, float>)
        return NXValueKind::Float;
    else if constexpr (std::is_same_v<T, double>)
        return NXValueKind::Double;
    else if constexpr (std::is_class_v<T>)
        return NXValueKind::Object;
    else
        return NXValueKind::Other;
}

} // namespace nxdetail

// A stored property backed by a data member of record type R.
template <class R, class T>
NXPropertyInfo nxProperty(const QString &name, T R::*member, NXValueKind kind = nxdetail::kindOf<T>())
{
    static_assert(std::is_base_of_v<NXDBModel, R>, "properties belong to record types");
    NXPropertyInfo info;
    info.name = name;
    info.kind = kind;
    info.get = [member](const NXDBModel &record) {
        return QVariant::fromValue(static_cast<const R &>(record).*member);
    };
    info.set = [member](NXDBModel &record, const QVariant &value) {
        static_cast<R &>(record).*member = value.value<T>();
    };
    if constexpr (std::is_same_v<T, QString>) {
        if (kind == NXValueKind::String)
            info.setText = [member](NXDBModel &record, QString &&value) {
                static_cast<R &>(record).*member = std::move(value);
            };
    }
    return info;
}

// A property with its own getter and setter.
inline NXPropertyInfo nxProperty(const QString &name, std::function<QVariant(const NXDBModel &)> get,
                                 std::function<void(NXDBModel &, const QVariant &)> set, NXValueKind kind)
{
    return NXPropertyInfo{name, kind, std::move(get), std::move(set), {}};
}

template <class R, class Parent>
NXRecordType NXRecordType::declare(const QString &name, std::vector<NXPropertyInfo> properties)
{
    static_assert(std::is_base_of_v<Parent, R>, "the parent type must be a base of the record type");
    NXRecordType type;
    type.name = name;
    if constexpr (std::is_same_v<Parent, NXDBModel>)
        type.parent = &NXDBModel::baseRecordType();
    else
        type.parent = &Parent::recordType();
    type.properties = std::move(properties);
    type.make = [] { return std::static_pointer_cast<NXDBModel>(std::make_shared<R>()); };
    return type;
}

// ---------------------------------------------------------------------------------------------------------
// Typed record base: the type-level operations of Derived, with typed results.

template <class Derived, class Base = NXDBModel>
class NXRecord : public Base
{
public:
    using Ptr = std::shared_ptr<Derived>;
    using List = QList<Ptr>;

    NXRecord() : Base(Derived::recordType()) {}

    static const NXRecordType &type() { return Derived::recordType(); }

    static QString sqlTableName() { return NXDBModel::sqlTableName(type()); }
    static NXColumnDescription sqlPropertysDict() { return NXDBModel::sqlPropertysDict(type()); }
    static QString getSqlPropertiesAndTypeString() { return NXDBModel::getSqlPropertiesAndTypeString(type()); }
    static QStringList neglectProperties() { return NXDBModel::neglectProperties(type()); }
    static QStringList nx_all_properties() { return NXDBModel::nx_all_properties(type()); }

    static bool isExistInTable() { return NXDBModel::isExistInTable(type()); }
    static bool createTable() { return NXDBModel::createTable(type()); }
    static bool deleteTable() { return NXDBModel::deleteTable(type()); }
    static bool clearTable() { return NXDBModel::clearTable(type()); }
    static void isExistInTableCompletion(std::function<void(bool)> c)
    {
        NXDBModel::isExistInTableCompletion(type(), std::move(c));
    }
    static void createTableCompletion(std::function<void(bool)> c)
    {
        NXDBModel::createTableCompletion(type(), std::move(c));
    }
    static void deleteTableCompletion(std::function<void(bool)> c)
    {
        NXDBModel::deleteTableCompletion(type(), std::move(c));
    }
    static void clearTableCompletion(std::function<void(bool)> c)
    {
        NXDBModel::clearTableCompletion(type(), std::move(c));
    }

    template <class R> static bool saveObjects(const QList<std::shared_ptr<R>> &records)
    {
        return NXDBModel::saveObjects(type(), toBase(records));
    }
    template <class R> static bool updateObjects(const QList<std::shared_ptr<R>> &records)
    {
        return NXDBModel::updateObjects(type(), toBase(records));
    }
    template <class R> static bool deleteObjects(const QList<std::shared_ptr<R>> &records)
    {
        return NXDBModel::deleteObjects(type(), toBase(records));
    }
    template <class R> static void saveObjects(const QList<std::shared_ptr<R>> &records, std::function<void(bool)> c)
    {
        NXDBModel::saveObjects(type(), toBase(records), std::move(c));
    }
    template <class R> static void updateObjects(const QList<std::shared_ptr<R>> &records, std::function<void(bool)> c)
    {
        NXDBModel::updateObjects(type(), toBase(records), std::move(c));
    }
    template <class R> static void deleteObjects(const QList<std::shared_ptr<R>> &records, std::function<void(bool)> c)
    {
        NXDBModel::deleteObjects(type(), toBase(records), std::move(c));
    }

    static bool deleteObjectsByCriteria(const std::optional<NXCriteria> &criteria)
    {
        return NXDBModel::deleteObjectsByCriteria(type(), criteria);
    }
    static bool deleteObjectsByCriteriaDict(const NXCriteriaDict &dict)
    {
        return NXDBModel::deleteObjectsByCriteriaDict(type(), dict);
    }
    static List findByCriteria(const std::optional<NXCriteria> &criteria)
    {
        return fromBase(NXDBModel::findByCriteria(type(), criteria));
    }
    static List findByCriteriaDict(const NXCriteriaDict &dict)
    {
        return fromBase(NXDBModel::findByCriteriaDict(type(), dict));
    }
    static Ptr findFirstByCriteria(const std::optional<NXCriteria> &criteria)
    {
        return std::static_pointer_cast<Derived>(NXDBModel::findFirstByCriteria(type(), criteria));
    }
    static Ptr findFirstByCriteriaDict(const NXCriteriaDict &dict)
    {
        return std::static_pointer_cast<Derived>(NXDBModel::findFirstByCriteriaDict(type(), dict));
    }
    static List findAll() { return fromBase(NXDBModel::findAll(type())); }
    static std::optional<NXCriteria> conditionStringFromConditionDict(const NXCriteriaDict &dict)
    {
        return NXDBModel::conditionStringFromConditionDict(type(), dict);
    }

    static void deleteObjectsByCriteria(const std::optional<NXCriteria> &criteria, std::function<void(bool)> c)
    {
        NXDBModel::deleteObjectsByCriteria(type(), criteria, std::move(c));
    }
    static void deleteObjectsByCriteriaDict(const NXCriteriaDict &dict, std::function<void(bool)> c)
    {
        NXDBModel::deleteObjectsByCriteriaDict(type(), dict, std::move(c));
    }
    static void findByCriteria(const std::optional<NXCriteria> &criteria, std::function<void(List)> c)
    {
        NXDBModel::findByCriteria(type(), criteria, listCompletion(std::move(c)));
    }
    static void findByCriteriaDict(const NXCriteriaDict &dict, std::function<void(List)> c)
    {
        NXDBModel::findByCriteriaDict(type(), dict, listCompletion(std::move(c)));
    }
    static void findFirstByCriteria(const std::optional<NXCriteria> &criteria, std::function<void(Ptr)> c)
    {
        NXDBModel::findFirstByCriteria(type(), criteria, recordCompletion(std::move(c)));
    }
    static void findFirstByCriteriaDict(const NXCriteriaDict &dict, std::function<void(Ptr)> c)
    {
        NXDBModel::findFirstByCriteriaDict(type(), dict, recordCompletion(std::move(c)));
    }
    static void findAllCompletion(std::function<void(List)> c)
    {
        NXDBModel::findAllCompletion(type(), listCompletion(std::move(c)));
    }

protected:
    explicit NXRecord(const NXRecordType &recordType) : Base(recordType) {}

private:
    template <class R> static NXRecordList toBase(const QList<std::shared_ptr<R>> &records)
    {
        NXRecordList out;
        out.reserve(records.size());
        for (const auto &r : records)
            out.append(std::static_pointer_cast<NXDBModel>(r));
        return out;
    }
    static List fromBase(const NXRecordList &records)
    {
        List out;
        out.reserve(records.size());
        for (const auto &r : records)
            out.append(std::static_pointer_cast<Derived>(r));
        return out;
    }
    static NXDBModel::ListCompletion listCompletion(std::function<void(List)> c)
    {
        if (!c)
            return {};
        return [c = std::move(c)](NXRecordList records) { c(fromBase(records)); };
    }
    static NXDBModel::RecordCompletion recordCompletion(std::function<void(Ptr)> c)
    {
        if (!c)
            return {};
        return [c = std::move(c)](NXRecordPtr record) { c(std::static_pointer_cast<Derived>(record)); };
    }
};
