/*
 * Maps record types to SQLite tables and moves records between memory and those tables. A type's
 * property list, its own entries first and then its ancestors', becomes a cached column
 * description that drives table creation, the values bound by writes and the reading of rows. A
 * type's table is created or brought up to its current columns once for each pair of type and
 * database queue, before its records are written or read. The synchronous calls work inside the
 * type's store queue; the completion variants run the same calls on its work queue and hand the
 * result back on the main thread. Types are held by address, so a type object has to outlive its
 * records and the work queued for it.
 */
#include "ModelStore/NXDBModel.h"

#include "ModelStore/NXLog.h"

#include <QDataStream>
#include <QIODevice>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace {

// The key column has no prefix, while a property column is the prefix plus the property's name:
// "title" is stored in "NX_title". With another prefix, the columns of existing tables would count
// as removed and their values would not be carried over by createTableWork.
const QString kKeyColumn = QStringLiteral("pk");
// Declared this way the column is SQLite's own row id, which is why lastInsertRowId() gives the pk
// of a record just saved.
const QString kKeyColumnType = QStringLiteral("INTEGER primary key");
const QString kColumnPrefix = QStringLiteral("NX_");
const QString kBlob = QStringLiteral("BLOB");
// Not a storage class of SQLite, only a declared name. The values under it are blobs, which SQLite
// stores unconverted whatever type the column declares.
const QString kModel = QStringLiteral("MODEL");
const QString kText = QStringLiteral("TEXT");
const QString kReal = QStringLiteral("REAL");

bool isArchivedColumnType(const QString &type) { return type == kBlob || type == kModel; }

// BLOB and MODEL values are kept as a QDataStream of a QVariant, which records the value's type.
QByteArray archive(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // The stream version is part of the stored format: unarchive has to set the same one, and
    // changing it would affect rows already in the database.
    stream.setVersion(QDataStream::Qt_6_0);
    stream << value;
    return bytes;
}

QVariant unarchive(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QVariant(); // NULL field (a row stored before the column was added): the default value
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_6_0);
    QVariant value;
    stream >> value;
    // Bytes that end early or do not decode give an invalid value, the same outcome as a NULL
    // field, so a property's setter cannot tell the two apart.
    return stream.status() == QDataStream::Ok ? value : QVariant();
}

// The property a column stores: the text after the last "NX_" of the column name.
QString propertyNameOfColumn(const QString &column)
{
    const qsizetype at = column.lastIndexOf(kColumnPrefix);
    return at < 0 ? column : column.mid(at + kColumnPrefix.size());
}

// Searches the type itself before its ancestors, so the nearest declaration of a name wins. Null
// when no type in the chain has the name. The pointer leads into the type's own property list and
// is only good while that list is unchanged.
const NXPropertyInfo *findProperty(const NXRecordType &type, const QString &name)
{
    for (const NXRecordType *t = &type; t; t = t->parent) {
        for (const NXPropertyInfo &p : t->properties) {
            if (p.name == name)
                return &p;
        }
    }
    return nullptr;
}

NXColumnDescription walkProperties(const NXRecordType &type);

} // namespace

// How a column's value is read from a row.
enum class NXColumnRead { Key, Archived, Text, Real, Integer };

// What is worked out once per type. The three vectors run parallel to description.names, so index
// i means the same column in each. Since columnProperty points into the type's property list, a
// type must not have its properties changed after its first use.
struct NXTypeCache
{
    std::once_flag once;
    NXColumnDescription description;
    std::vector<const NXPropertyInfo *> columnProperty; // the property of each column; null for pk
    std::vector<bool> archived;                         // BLOB or MODEL column
    std::vector<NXColumnRead> read;                     // how each column is read
    std::atomic<quint64> createdOn{0}; // queue serial of the last once-per-type creation that ran
};

NXTypeCacheHandle::NXTypeCacheHandle() : m_cache(std::make_unique<NXTypeCache>()) {}
// A copied type starts with an empty cache of its own: the pointers in the source's cache lead
// into the source's property list, and a once_flag cannot be copied.
NXTypeCacheHandle::NXTypeCacheHandle(const NXTypeCacheHandle &) : NXTypeCacheHandle() {}
NXTypeCacheHandle &NXTypeCacheHandle::operator=(const NXTypeCacheHandle &)
{
    // The old cache is dropped for the same reason: it describes the properties this type had
    // before the assignment.
    m_cache = std::make_unique<NXTypeCache>();
    return *this;
}
// A move hands the cache over and leaves the source without one; typeInfo, ensureTableReady and
// findByCriteria each handle that null. The moves and the destructor are defaulted here because
// NXTypeCache is a complete type only from this point on.
NXTypeCacheHandle::NXTypeCacheHandle(NXTypeCacheHandle &&) noexcept = default;
NXTypeCacheHandle &NXTypeCacheHandle::operator=(NXTypeCacheHandle &&) noexcept = default;
NXTypeCacheHandle::~NXTypeCacheHandle() = default;

namespace {

void fillTypeCache(NXTypeCache &cache, const NXRecordType &type)
{
    cache.description = walkProperties(type);
    const QStringList &names = cache.description.names;
    cache.columnProperty.assign(names.size(), nullptr);
    cache.archived.assign(names.size(), false);
    // Integer is the starting value and stays for a column that matches none of the cases below.
    cache.read.assign(names.size(), NXColumnRead::Integer);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString columnType = cache.description.types.value(i);
        cache.archived[i] = isArchivedColumnType(columnType);
        // The key is recognised by name, not by type: its declared type "INTEGER primary key"
        // equals none of the type names compared here. It also keeps a null columnProperty, since
        // readRow sets pk directly.
        if (names.at(i) == kKeyColumn)
            cache.read[i] = NXColumnRead::Key;
        else if (cache.archived[i])
            cache.read[i] = NXColumnRead::Archived;
        else if (columnType == kText)
            cache.read[i] = NXColumnRead::Text;
        else if (columnType == kReal)
            cache.read[i] = NXColumnRead::Real;
        if (names.at(i) != kKeyColumn)
            cache.columnProperty[i] = findProperty(type, propertyNameOfColumn(names.at(i)));
    }
}

// The type's column description and column properties, worked out on first need.
const NXTypeCache &typeInfo(const NXRecordType &type)
{
    NXTypeCache *cache = type.cache.get();
    if (!cache) {
        // A moved-from type: work it out each time.
        thread_local std::unique_ptr<NXTypeCache> scratch;
        // The returned reference lasts only until the next call for a cacheless type on this
        // thread, which replaces scratch. A caller that needs it across other calls has to build
        // its own cache, as findByCriteria does.
        scratch = std::make_unique<NXTypeCache>();
        fillTypeCache(*scratch, type);
        return *scratch;
    }
    // Threads that need the same type at the same time wait here until the first has filled the
    // cache; afterwards it is only read, so no lock is needed.
    std::call_once(cache->once, [&] { fillTypeCache(*cache, type); });
    return *cache;
}

// The columns an insert or update writes (every stored column but the key) with the values to bind.
void writeColumns(const NXDBModel &record, QStringList &columns, QVariantList &values)
{
    const NXTypeCache &info = typeInfo(record.nxType());
    const QStringList &names = info.description.names;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names.at(i) == kKeyColumn)
            continue;
        const NXPropertyInfo *property = info.columnProperty[i];
        // A property without a getter counts as an absent value. The column is still listed, so
        // that columns and values stay the same length and in the same order.
        QVariant value = property && property->get ? property->get(record) : QVariant();
        // Archiving comes before the text fallback below: even an invalid value archives to some
        // bytes, so an archived column never falls through to the empty text.
        if (info.archived[i])
            value = archive(value); // an absent value is archived as well
        // An unset text is stored as the empty text, never as NULL.
        if (!value.isValid() || (value.typeId() == QMetaType::QString && value.toString().isNull()))
            value = QString(QLatin1String(""));
        columns.append(names.at(i));
        values.append(value);
    }
}

// The result column of each of the type's columns (-1: not in the result), looked up once per query.
std::vector<int> resultColumns(const NXTypeCache &info, const NXResultSet &rows)
{
    const QStringList &names = info.description.names;
    std::vector<int> at(std::size_t(names.size()), -1);
    for (qsizetype i = 0; i < names.size(); ++i)
        at[std::size_t(i)] = rows.columnIndex(names.at(i));
    return at;
}

// Fills a record from the current row. The index lists come from typeInfo's parallel vectors and
// from resultColumns, so at[i], read[i] and columnProperty[i] all speak of column i. A column
// without a property, or whose property has no setter, leaves the record's default in place.
void readRow(NXDBModel &record, const NXTypeCache &info, const std::vector<int> &at, const NXResultSet &row)
{
    for (std::size_t i = 0; i < at.size() && i < info.read.size(); ++i) {
        const int column = at[i];
        const NXColumnRead read = info.read[i];
        // The key is handled before the property lookup because its columnProperty is null and the
        // check below would skip it.
        if (read == NXColumnRead::Key) {
            record.pk = qint32(row.longLongIntAt(column)); // keeps the low 32 bits
            continue;
        }
        const NXPropertyInfo *property = info.columnProperty[i];
        if (!property)
            continue;
        // A text column of a text member goes straight into it; the rest through the property's setter.
        if (read == NXColumnRead::Text && property->setText) {
            property->setText(record, row.stringAt(column));
            continue;
        }
        if (!property->set)
            continue;
        switch (read) {
        case NXColumnRead::Archived:
            property->set(record, unarchive(row.dataAt(column)));
            break;
        case NXColumnRead::Text:
            property->set(record, row.stringAt(column));
            break;
        case NXColumnRead::Real:
            property->set(record, row.doubleAt(column));
            break;
        case NXColumnRead::Integer:
        // The key never reaches this switch; it is listed so that the switch covers the whole
        // enum.
        case NXColumnRead::Key:
            property->set(record, row.longLongIntAt(column));
            break;
        }
    }
}

// Once-per-type table creation. Keyed by the type and the database queue it runs on, which is one
// queue per type in the application; tests give each database of their own a fresh creation.
std::mutex g_creationMutex; // guards g_creation only; never held while creating
// The flag is shared because a once_flag can be neither copied nor moved, and a thread keeps using
// it after it has let go of g_creationMutex. The key holds the type's address, so a copy of a type
// counts as a type of its own.
std::map<std::pair<const NXRecordType *, quint64>, std::shared_ptr<std::once_flag>> g_creation;

bool createTableWork(const NXRecordType &type);

void ensureTableReady(const NXRecordType &type)
{
    // The base type has no table. Its address is compared, as everywhere in this code, not its
    // name.
    if (&type == &NXDBModel::baseRecordType())
        return;
    NXDatabaseQueue *queue = NXDBModel::storeQueueFor(type);
    // 0 stands for no queue. The quick check below leaves it out because createdOn also starts at
    // 0, which would otherwise read as already created.
    const quint64 serial = queue ? queue->serial() : 0;
    NXTypeCache *cache = type.cache.get();
    // The quick way out for the usual case, without the mutex. The cache remembers just one
    // serial, so a type used on two databases in turn falls through to g_creation, where the flag
    // of each pair is already spent.
    if (cache && serial != 0 && cache->createdOn.load(std::memory_order_acquire) == serial)
        return;
    std::shared_ptr<std::once_flag> flag;
    {
        std::lock_guard<std::mutex> lock(g_creationMutex);
        auto &slot = g_creation[{&type, serial}];
        if (!slot)
            slot = std::make_shared<std::once_flag>();
        flag = slot;
    }
    // The result is not looked at: a type whose creation failed is still used, and its statements fail.
    std::call_once(*flag, [&type] { createTableWork(type); });
    // Stored only after call_once has returned, with release against the acquire above, so a
    // thread that sees the serial also sees the finished creation. A cacheless type goes through
    // the map each time.
    if (cache)
        cache->createdOn.store(serial, std::memory_order_release);
}

// Creates the table or changes it to the type's current columns, in one transaction. Only column
// names are compared; a difference in declared type alone starts no change. Take a table with pk,
// NX_a, NX_b and a type that now has pk, NX_a, NX_c: removed is NX_b, so the table is rebuilt with
// "pk,NX_a" copied and NX_c left NULL. Had NX_b stayed, NX_c would merely have been added in
// place. With equal columns nothing is written.
bool createTableWork(const NXRecordType &type)
{
    NXDatabaseQueue *queue = NXDBModel::storeQueueFor(type);
    if (!queue)
        return false;
    const QString table = NXDBModel::sqlTableName(type);
    const NXColumnDescription description = NXDBModel::sqlPropertysDict(type);
    const QStringList &names = description.names;
    const QStringList &types = description.types;
    const QString definition = NXDBModel::getSqlPropertiesAndTypeString(names, types);

    bool result = true;
    const bool ran = queue->inTransaction([&](NXSqliteConnection &db, bool &rollback) {
        // Runs one statement and, when it fails, marks both the result and the transaction. The
        // callers then return at once, so the rollback also undoes the earlier steps.
        auto run = [&](const QString &sql) {
            if (db.executeUpdate(sql))
                return true;
            result = false;
            rollback = true;
            return false;
        };

        if (!db.tableExists(table)) {
            run(NXDatabase::db_createTableName(table, definition));
            return;
        }

        // The schema's result set lives in its own block so that it is gone before the table is
        // altered or dropped; an open query on the database could make SQLite refuse that.
        QStringList stored;
        {
            NXResultSet schema = db.tableSchema(table);
            while (schema.next())
                stored.append(schema.stringForColumn(QStringLiteral("name")));
        }

        QStringList added;
        QStringList removed;
        for (const QString &name : names) {
            if (!stored.contains(name))
                added.append(name);
        }
        for (const QString &name : stored) {
            if (!names.contains(name))
                removed.append(name);
        }

        if (!removed.isEmpty()) {
            // Rebuild: a new table with the current columns takes the common columns (pk among them, so
            // row keys survive), then replaces the old one. Added columns hold NULL in copied rows.
            const QString temporary = QStringLiteral("tmpSqlite") + table;
            QStringList common;
            for (const QString &name : names) {
                if (stored.contains(name))
                    common.append(name);
            }
            const QString list = common.join(QLatin1Char(','));
            // The order matters: the rows are copied before the old table is dropped, and the name
            // is only free for the new table after the drop. A failure at any step rolls back the
            // lot, so the old table and its rows remain.
            const QStringList statements = {
                NXDatabase::db_createTableName(temporary, definition),
                NXDatabase::db_insertIntoTableName(temporary, table, list),
                NXDatabase::db_deleteTableName(table),
                NXDatabase::db_updateTableName(temporary, table),
            };
            for (const QString &sql : statements) {
                if (!run(sql))
                    return;
            }
            // The rebuilt table already has the added columns through definition, so the loop
            // below must not run for it.
            return;
        }

        for (const QString &name : added) {
            const qsizetype at = names.indexOf(name);
            const QString column = name + QLatin1Char(' ') + types.value(at);
            if (!run(NXDatabase::db_addColumTableName(table, column)))
                return;
        }
    });
    // Both are needed: ran tells whether the transaction itself went through, result whether each
    // statement did.
    return ran && result;
}

// Runs op on the type's work queue and hands its result to the completion on the main thread.
template <class Result>
void runOnWorkQueue(NXSerialQueue *queue, std::function<Result()> op, std::function<void(Result)> completion)
{
    // The completion is still called, with a default result (false, a null record or an empty
    // list), so a caller waiting for its answer is not left hanging.
    if (!queue) {
        qCCritical(lcModelStore, "no work queue for a model operation: it does not run");
        if (completion)
            nxDeliverOnMain([completion = std::move(completion)] { completion(Result{}); });
        return;
    }
    // Both functions are moved into the queued work, which therefore owns whatever they captured.
    // The operation runs even without a completion.
    queue->async([op = std::move(op), completion = std::move(completion)] {
        Result result = op();
        if (completion)
            nxDeliverOnMain([completion, result = std::move(result)] { completion(result); });
    });
}

// Null for an empty list, which is how the findFirst calls report that nothing matched.
NXRecordPtr firstOf(const NXRecordList &records) { return records.isEmpty() ? nullptr : records.first(); }

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Value kinds and the base type

QString nxColumnTypeForKind(NXValueKind kind)
{
    switch (kind) {
    case NXValueKind::ImmutableArray:
        return kBlob;
    case NXValueKind::String:
        return kText;
    case NXValueKind::Object:
        return kModel;
    case NXValueKind::Int32:
    case NXValueKind::UInt32:
    case NXValueKind::Int16:
    case NXValueKind::UInt16:
    case NXValueKind::Bool:
    case NXValueKind::Int64:
        return QStringLiteral("INTEGER");
    case NXValueKind::Int8:
    case NXValueKind::UInt8:
    case NXValueKind::UInt64:
    case NXValueKind::Float:
    case NXValueKind::Double:
    case NXValueKind::Other:
        break;
    }
    // The kinds that break out above are declared REAL, so fillTypeCache has readRow fetch them
    // through doubleAt, the small integers Int8 and UInt8 included.
    return kReal;
}

// The root of every parent chain, built once on first use. Its address marks the end of the column
// walk, so the properties listed here can be enumerated but do not become columns.
const NXRecordType &NXDBModel::baseRecordType()
{
    static const NXRecordType type = [] {
        NXRecordType t;
        t.name = QStringLiteral("NXDBModel");
        // The three descriptive properties are computed from the record, so setting them does
        // nothing.
        auto readOnly = [](NXDBModel &, const QVariant &) {};
        t.properties = {
            nxProperty(QStringLiteral("pk"), &NXDBModel::pk),
            nxProperty(
                QStringLiteral("sqlPropertysDict"),
                [](const NXDBModel &r) {
                    return QVariant(QVariantMap{{QStringLiteral("name"), r.sqlProperties()},
                                                {QStringLiteral("type"), r.sqlPropertyTypes()}});
                },
                readOnly, NXValueKind::Object),
            nxProperty(
                QStringLiteral("sqlProperties"), [](const NXDBModel &r) { return QVariant(r.sqlProperties()); },
                readOnly, NXValueKind::ImmutableArray),
            nxProperty(
                QStringLiteral("sqlPropertyTypes"), [](const NXDBModel &r) { return QVariant(r.sqlPropertyTypes()); },
                readOnly, NXValueKind::ImmutableArray),
        };
        t.make = [] { return std::make_shared<NXDBModel>(); };
        return t;
    }();
    return type;
}

// No table is prepared for a plain base record. Its description holds the key column alone,
// because walkProperties stops at the base type.
NXDBModel::NXDBModel() : m_type(&baseRecordType()), m_description(typeInfo(baseRecordType()).description) {}

NXDBModel::NXDBModel(const NXRecordType &type) : m_type(&type)
{
    // Constructing the first record of a type therefore creates or migrates its table, on the
    // constructing thread. save, update and deleteObject rely on this and do not prepare the table
    // themselves.
    ensureTableReady(type);
    m_description = typeInfo(type).description;
}

NXDBModel::~NXDBModel() = default;

// ---------------------------------------------------------------------------------------------------------
// Column description

QString NXDBModel::sqlTableName(const NXRecordType &type) { return type.name; }

// Returns a copy of the cached description, so the caller may keep or change it.
NXColumnDescription NXDBModel::sqlPropertysDict(const NXRecordType &type) { return typeInfo(type).description; }

namespace {

// Builds the column lists, names and types in step, with pk first. A String property "title" and
// an Int32 property "size" give the names pk, NX_title, NX_size and the types INTEGER primary key,
// TEXT, INTEGER. It must not call typeInfo for the same type: it runs inside that type's
// call_once.
NXColumnDescription walkProperties(const NXRecordType &type)
{
    NXColumnDescription description;
    description.names.append(kKeyColumn);
    description.types.append(kKeyColumnType);
    const QStringList neglected = NXDBModel::neglectProperties(type);
    const QStringList rootNeglected = NXDBModel::rootNeglectProperties();
    // Own properties first, then each ancestor's; the base's own properties are never columns.
    for (const NXRecordType *t = &type; t && t != &NXDBModel::baseRecordType(); t = t->parent) {
        for (const NXPropertyInfo &p : t->properties) {
            // A property named pk is passed over because the key column is already in the list
            // under its bare name.
            if (neglected.contains(p.name) || rootNeglected.contains(p.name) || p.name == kKeyColumn)
                continue;
            description.names.append(kColumnPrefix + p.name);
            description.types.append(nxColumnTypeForKind(p.kind));
        }
    }
    return description;
}

} // namespace

// Builds the column part of a create statement. The names pk and NX_title with the types INTEGER
// primary key and TEXT give "pk INTEGER primary key,NX_title TEXT".
QString NXDBModel::getSqlPropertiesAndTypeString(const QStringList &names, const QStringList &types)
{
    QStringList entries;
    entries.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i)
        entries.append(names.at(i) + QLatin1Char(' ') + (i < types.size() ? types.at(i) : QStringLiteral("(null)")));
    return entries.join(QLatin1Char(','));
}

QString NXDBModel::getSqlPropertiesAndTypeString(const NXRecordType &type)
{
    const NXColumnDescription description = sqlPropertysDict(type);
    return getSqlPropertiesAndTypeString(description.names, description.types);
}

// The nearest type that has a neglect list decides alone. Lists are not merged, so a subtype with
// its own list has to repeat its parent's entries if they are still to be left out.
QStringList NXDBModel::neglectProperties(const NXRecordType &type)
{
    for (const NXRecordType *t = &type; t; t = t->parent) {
        if (t->neglectProperties)
            return t->neglectProperties();
    }
    return {};
}

QStringList NXDBModel::rootNeglectProperties()
{
    return {QStringLiteral("sqlPropertysDict"), QStringLiteral("sqlProperties"), QStringLiteral("sqlPropertyTypes")};
}

// Lists names along the whole chain, the base's included and with nothing left out, so it holds
// more than the names that become columns.
QStringList NXDBModel::nx_all_properties(const NXRecordType &type)
{
    QStringList names;
    for (const NXRecordType *t = &type; t; t = t->parent) {
        for (const NXPropertyInfo &p : t->properties)
            names.append(p.name);
    }
    return names;
}

// The database queue for the type's statements, taken from the nearest type that names one, else
// the shared database's. A null from that type is returned as it is, without asking further
// ancestors; the operations then report failure.
NXDatabaseQueue *NXDBModel::storeQueueFor(const NXRecordType &type)
{
    for (const NXRecordType *t = &type; t; t = t->parent) {
        if (t->storeQueue)
            return t->storeQueue();
    }
    return NXDatabase::share().dbQueue();
}

// Chosen by the same rule as the store queue but with another role: this one runs whole operations
// in the background, and those then enter the store queue for their statements.
NXSerialQueue *NXDBModel::workQueueFor(const NXRecordType &type)
{
    for (const NXRecordType *t = &type; t; t = t->parent) {
        if (t->dbQueue)
            return t->dbQueue();
    }
    return NXDatabase::share().queue();
}

// ---------------------------------------------------------------------------------------------------------
// Table operations

bool NXDBModel::isExistInTable(const NXRecordType &type)
{
    // The table is created here if this is the type's first use, so false mostly means that it was
    // deleted since, or that its creation or this check failed.
    ensureTableReady(type);
    NXDatabaseQueue *queue = storeQueueFor(type);
    bool exists = false;
    const bool ran =
        queue && queue->inDatabase([&](NXSqliteConnection &db) { exists = db.tableExists(sqlTableName(type)); });
    return ran && exists;
}

bool NXDBModel::createTable(const NXRecordType &type)
{
    ensureTableReady(type);
    // Done again on purpose, since ensureTableReady acts only once: after deleteTable its flag is
    // spent, and this call is what brings the table back. It also gives the caller a result, which
    // ensureTableReady drops.
    return createTableWork(type);
}

// Later operations do not recreate the table, because the once-per-type creation has already run;
// createTable has to be called first.
bool NXDBModel::deleteTable(const NXRecordType &type)
{
    ensureTableReady(type);
    NXDatabaseQueue *queue = storeQueueFor(type);
    bool result = true;
    const bool ran = queue && queue->inDatabase([&](NXSqliteConnection &db) {
        result = db.executeUpdate(NXDatabase::db_deleteTableName(sqlTableName(type)));
    });
    return ran && result;
}

// Removes the rows and keeps the table. SQLite may hand out the same keys again afterwards, so a
// record object kept from before can carry the pk of a newly saved row.
bool NXDBModel::clearTable(const NXRecordType &type)
{
    ensureTableReady(type);
    NXDatabaseQueue *queue = storeQueueFor(type);
    bool result = true;
    const bool ran = queue && queue->inDatabase([&](NXSqliteConnection &db) {
        result = db.executeUpdate(QStringLiteral("DELETE FROM ") + sqlTableName(type));
    });
    return ran && result;
}

// In this and the other completion variants the table is prepared on the caller's thread, and the
// queued work holds only a reference to the type, which has to live until that work has run.
void NXDBModel::isExistInTableCompletion(const NXRecordType &type, std::function<void(bool)> completion)
{
    ensureTableReady(type);
    runOnWorkQueue<bool>(workQueueFor(type), [&type] { return isExistInTable(type); }, std::move(completion));
}

void NXDBModel::createTableCompletion(const NXRecordType &type, std::function<void(bool)> completion)
{
    ensureTableReady(type);
    runOnWorkQueue<bool>(workQueueFor(type), [&type] { return createTable(type); }, std::move(completion));
}

void NXDBModel::deleteTableCompletion(const NXRecordType &type, std::function<void(bool)> completion)
{
    ensureTableReady(type);
    runOnWorkQueue<bool>(workQueueFor(type), [&type] { return deleteTable(type); }, std::move(completion));
}

void NXDBModel::clearTableCompletion(const NXRecordType &type, std::function<void(bool)> completion)
{
    ensureTableReady(type);
    runOnWorkQueue<bool>(workQueueFor(type), [&type] { return clearTable(type); }, std::move(completion));
}

// ---------------------------------------------------------------------------------------------------------
// Record operations

QString NXDBModel::sqlCondition() const { return QStringLiteral("pk = %1").arg(pk); }

// Builds the insert statement and passes it with its values to the callback, which runs before
// this returns. For NX_title and NX_size the keys are "NX_title,NX_size" and the marks "?,?"; pk
// is left out so that SQLite assigns it.
void NXDBModel::saveSql(const StatementCallback &callback) const
{
    QStringList columns;
    QVariantList values;
    writeColumns(*this, columns, values);
    QString keys(QLatin1String(""));
    QString marks(QLatin1String(""));
    for (const QString &column : columns) {
        keys += column + QLatin1Char(',');
        marks += QStringLiteral("?,");
    }
    keys.chop(1);
    marks.chop(1);
    callback(NXDatabase::db_saveTableName(sqlTableName(*m_type), keys, marks), values);
}

void NXDBModel::updteSql(const StatementCallback &callback) const
{
    QStringList columns;
    QVariantList values;
    writeColumns(*this, columns, values);
    QString settings(QLatin1String(""));
    for (const QString &column : columns)
        settings += QLatin1Char(' ') + column + QStringLiteral("=?,");
    settings.chop(1);
    // The key is bound last, after one value for each setting, so its place in the statement has
    // to follow theirs.
    values.append(qint32(pk));
    callback(NXDatabase::db_updateTableName(sqlTableName(*m_type), settings, kKeyColumn), values);
}

bool NXDBModel::save()
{
    NXDatabaseQueue *queue = storeQueueFor(*m_type);
    bool result = true;
    const bool ran = queue && queue->inDatabase([&](NXSqliteConnection &db) {
        saveSql([&](const QString &sql, const QVariantList &args) {
            result = db.executeUpdate(sql, args);
            // The row id is read in the same database block as the insert, before another insert
            // on this connection can change it. A failed insert leaves pk as it was.
            if (result)
                pk = qint32(db.lastInsertRowId());
        });
    });
    return ran && result;
}

bool NXDBModel::update()
{
    // Refused before the database is touched, as the update finds its row by pk.
    if (!isCanUpdate())
        return false;
    NXDatabaseQueue *queue = storeQueueFor(*m_type);
    bool result = true;
    const bool ran = queue && queue->inDatabase([&](NXSqliteConnection &db) {
        updteSql([&](const QString &sql, const QVariantList &args) { result = db.executeUpdate(sql, args); });
    });
    return ran && result;
}

bool NXDBModel::deleteObject()
{
    NXDatabaseQueue *queue = storeQueueFor(*m_type);
    bool result = true;
    const bool ran = queue && queue->inDatabase([&](NXSqliteConnection &db) {
        // The row is found by pk alone, and pk keeps its value afterwards. Success means that the
        // statement ran, not that a row was there.
        result = db.executeUpdate(NXDatabase::db_deleteObjectWithTableName(sqlTableName(*m_type), sqlCondition()));
    });
    return ran && result;
}

void NXDBModel::saveCompletion(std::function<void(bool)> completion)
{
    // The queued work needs a share in the record's ownership to keep it alive until it has run. A
    // record on the stack has no shared owner: the failure is logged and the completion gets false
    // by the usual route. The record is saved with the values it holds when the work runs, not
    // those at the time of the call.
    NXRecordPtr self = weak_from_this().lock();
    if (!self) {
        qCCritical(lcModelStore, "saveCompletion needs a record owned by a shared pointer");
        runOnWorkQueue<bool>(workQueueFor(*m_type), [] { return false; }, std::move(completion));
        return;
    }
    runOnWorkQueue<bool>(workQueueFor(*m_type), [self] { return self->save(); }, std::move(completion));
}

void NXDBModel::updateCompletion(std::function<void(bool)> completion)
{
    NXRecordPtr self = weak_from_this().lock();
    if (!self) {
        qCCritical(lcModelStore, "updateCompletion needs a record owned by a shared pointer");
        runOnWorkQueue<bool>(workQueueFor(*m_type), [] { return false; }, std::move(completion));
        return;
    }
    runOnWorkQueue<bool>(workQueueFor(*m_type), [self] { return self->update(); }, std::move(completion));
}

void NXDBModel::deleteObjectCompletion(std::function<void(bool)> completion)
{
    NXRecordPtr self = weak_from_this().lock();
    if (!self) {
        qCCritical(lcModelStore, "deleteObjectCompletion needs a record owned by a shared pointer");
        runOnWorkQueue<bool>(workQueueFor(*m_type), [] { return false; }, std::move(completion));
        return;
    }
    runOnWorkQueue<bool>(workQueueFor(*m_type), [self] { return self->deleteObject(); }, std::move(completion));
}

// ---------------------------------------------------------------------------------------------------------
// Batches

bool NXDBModel::saveObjects(const NXRecordType &type, const NXRecordList &records)
{
    ensureTableReady(type);
    NXDatabaseQueue *queue = storeQueueFor(type);
    bool result = true;
    const bool ran = queue && queue->inTransaction([&](NXSqliteConnection &db, bool &rollback) {
        // An empty list writes nothing and succeeds if the transaction does. A null entry counts
        // as a failed record.
        for (const NXRecordPtr &record : records) {
            bool ok = false;
            if (record) {
                record->saveSql([&](const QString &sql, const QVariantList &args) {
                    ok = db.executeUpdate(sql, args);
                    if (ok)
                        record->pk = qint32(db.lastInsertRowId());
                });
            }
            if (!ok) {
                // The other records are still tried; the whole batch is rolled back at the end.
                result = false;
                rollback = true;
            }
        }
    });
    return ran && result;
}

bool NXDBModel::updateObjects(const NXRecordType &type, const NXRecordList &records)
{
    ensureTableReady(type);
    if (records.isEmpty())
        return true;
    // The whole list is checked before the transaction opens, so one record that cannot be updated
    // stops the batch. The loop further down relies on this when it uses the pointers without a
    // null check.
    for (const NXRecordPtr &record : records) {
        if (!record || !record->isCanUpdate())
            return false; // a record never saved: nothing is written
    }
    NXDatabaseQueue *queue = storeQueueFor(type);
    bool result = true;
    const bool ran = queue && queue->inTransaction([&](NXSqliteConnection &db, bool &rollback) {
        for (const NXRecordPtr &record : records) {
            bool ok = false;
            record->updteSql([&](const QString &sql, const QVariantList &args) { ok = db.executeUpdate(sql, args); });
            if (!ok) {
                result = false;
                rollback = true;
            }
        }
    });
    return ran && result;
}

bool NXDBModel::deleteObjects(const NXRecordType &type, const NXRecordList &records)
{
    ensureTableReady(type);
    NXDatabaseQueue *queue = storeQueueFor(type);
    const QString table = sqlTableName(type); // the called-on type's table, whatever the records' types
    bool result = true;
    const bool ran = queue && queue->inTransaction([&](NXSqliteConnection &db, bool &rollback) {
        for (const NXRecordPtr &record : records) {
            if (!record || !db.executeUpdate(NXDatabase::db_deleteObjectWithTableName(table, record->sqlCondition()))) {
                result = false;
                rollback = true;
                // Stops at the first failure, unlike saveObjects, which goes on to try the rest;
                // in both cases the rollback covers the whole batch.
                return;
            }
        }
    });
    return ran && result;
}

void NXDBModel::saveObjects(const NXRecordType &type, const NXRecordList &records, BoolCompletion completion)
{
    ensureTableReady(type);
    // The list is copied into the work, so the caller may change its own list at once. The records
    // themselves are shared, and pk is set on them from the work queue.
    runOnWorkQueue<bool>(workQueueFor(type), [&type, records] { return saveObjects(type, records); },
                         std::move(completion));
}

void NXDBModel::updateObjects(const NXRecordType &type, const NXRecordList &records, BoolCompletion completion)
{
    ensureTableReady(type);
    runOnWorkQueue<bool>(workQueueFor(type), [&type, records] { return updateObjects(type, records); },
                         std::move(completion));
}

void NXDBModel::deleteObjects(const NXRecordType &type, const NXRecordList &records, BoolCompletion completion)
{
    ensureTableReady(type);
    runOnWorkQueue<bool>(workQueueFor(type), [&type, records] { return deleteObjects(type, records); },
                         std::move(completion));
}

// ---------------------------------------------------------------------------------------------------------
// Criteria and finds

std::optional<NXCriteria> NXDBModel::conditionStringFromConditionDict(const NXRecordType &type,
                                                                     const NXCriteriaDict &dict)
{
    // No entries means no criteria at all, the same form findAll passes, rather than an empty
    // condition.
    if (dict.isEmpty())
        return std::nullopt;
    const NXColumnDescription description = sqlPropertysDict(type);
    NXCriteria criteria(QString(QLatin1String("")));
    for (qsizetype i = 0; i < dict.size(); ++i) {
        const QString &key = dict.at(i).first;
        const QString column = kColumnPrefix + key;
        // The lookup includes the prefix, so pk is refused as a key too: "NX_pk" is not a column.
        const qsizetype at = description.names.indexOf(column);
        if (at < 0) {
            // Only stored properties may name a column: anything else never reaches the statement.
            qCWarning(lcModelStore, "criteria key \"%s\" is no stored property of %s", qPrintable(key),
                      qPrintable(type.name));
            criteria.valid = false;
            // The remaining keys are still examined, so each unknown one is logged and an archived
            // one still throws. The callers check valid before they use the text.
            continue;
        }
        if (isArchivedColumnType(description.types.value(at)))
            throw NXInconsistencyError(
                "conditionStringFromConditionDict: 请不要使用数组，字典，自定义对象等为查询条件查询数据库");
        // Values are bound, never written into the statement (they may come from outside).
        criteria.text += QLatin1Char(' ') + column + QStringLiteral("=?");
        if (i + 1 < dict.size())
            criteria.text += QStringLiteral(" and");
        // Values are bound as text. For title "a" and size 3 the condition is " NX_title=? and
        // NX_size=?" with "a" and "3"; SQLite converts the "3" to a number when it compares it
        // with a numeric column.
        criteria.values.append(dict.at(i).second.toString());
    }
    return criteria;
}

bool NXDBModel::deleteObjectsByCriteria(const NXRecordType &type, const std::optional<NXCriteria> &criteria)
{
    ensureTableReady(type);
    // Criteria marked invalid are refused here, since their text lacks the keys that were not
    // recognised and would match more rows than asked for.
    if (criteria && !criteria->valid)
        return false;
    NXDatabaseQueue *queue = storeQueueFor(type);
    const QString sql =
        NXDatabase::db_deleteObjectWithTableName(sqlTableName(type), criteria ? criteria->text : QString());
    const QVariantList args = criteria ? criteria->values : QVariantList();
    bool result = true;
    const bool ran = queue && queue->inDatabase([&](NXSqliteConnection &db) { result = db.executeUpdate(sql, args); });
    return ran && result;
}

bool NXDBModel::deleteObjectsByCriteriaDict(const NXRecordType &type, const NXCriteriaDict &dict)
{
    return deleteObjectsByCriteria(type, conditionStringFromConditionDict(type, dict));
}

NXRecordList NXDBModel::findByCriteria(const NXRecordType &type, const std::optional<NXCriteria> &criteria)
{
    // This has to come before the database block below: records made there may run
    // ensureTableReady from their constructor, and by then its quick check or spent flag must keep
    // it from starting a transaction inside the block.
    ensureTableReady(type);
    NXRecordList records;
    if (criteria && !criteria->valid)
        return records;
    NXDatabaseQueue *queue = storeQueueFor(type);
    const QString sql = NXDatabase::db_findTableName(sqlTableName(type), criteria ? criteria->text : QString());
    const QVariantList args = criteria ? criteria->values : QVariantList();
    if (!queue)
        return records;
    // A moved-from type has no cache: its description is worked out here, for this query.
    std::unique_ptr<NXTypeCache> own;
    if (!type.cache.get()) {
        own = std::make_unique<NXTypeCache>();
        fillTypeCache(*own, type);
    }
    // typeInfo's per-thread scratch would not do for a cacheless type: constructing a record in
    // the loop calls typeInfo again, which replaces the scratch and would leave this reference
    // dangling.
    const NXTypeCache &info = own ? *own : typeInfo(type);
    queue->inDatabase([&](NXSqliteConnection &db) {
        NXResultSet rows = db.executeQuery(sql, args);
        // Positions are looked up once, before the first row, and serve for each row of the
        // result.
        const std::vector<int> at = resultColumns(info, rows);
        while (rows.next()) {
            NXRecordPtr record = type.make();
            readRow(*record, info, at, rows);
            records.append(std::move(record));
        }
    });
    return records;
}

NXRecordList NXDBModel::findByCriteriaDict(const NXRecordType &type, const NXCriteriaDict &dict)
{
    return findByCriteria(type, conditionStringFromConditionDict(type, dict));
}

NXRecordPtr NXDBModel::findFirstByCriteria(const NXRecordType &type, const std::optional<NXCriteria> &criteria)
{
    // Every matching row is read and made into a record before the first is kept, so the cost
    // grows with the number of matches.
    return firstOf(findByCriteria(type, criteria));
}

NXRecordPtr NXDBModel::findFirstByCriteriaDict(const NXRecordType &type, const NXCriteriaDict &dict)
{
    return findFirstByCriteria(type, conditionStringFromConditionDict(type, dict));
}

NXRecordList NXDBModel::findAll(const NXRecordType &type) { return findByCriteria(type, std::nullopt); }

void NXDBModel::deleteObjectsByCriteria(const NXRecordType &type, const std::optional<NXCriteria> &criteria,
                                        BoolCompletion completion)
{
    ensureTableReady(type);
    // The criteria are copied into the work, unlike the type, which is held by reference.
    runOnWorkQueue<bool>(workQueueFor(type), [&type, criteria] { return deleteObjectsByCriteria(type, criteria); },
                         std::move(completion));
}

void NXDBModel::deleteObjectsByCriteriaDict(const NXRecordType &type, const NXCriteriaDict &dict,
                                            BoolCompletion completion)
{
    // The condition is built now, on the caller's thread, so a bad key fails during the call.
    deleteObjectsByCriteria(type, conditionStringFromConditionDict(type, dict), std::move(completion));
}

void NXDBModel::findByCriteria(const NXRecordType &type, const std::optional<NXCriteria> &criteria,
                               ListCompletion completion)
{
    ensureTableReady(type);
    runOnWorkQueue<NXRecordList>(workQueueFor(type), [&type, criteria] { return findByCriteria(type, criteria); },
                                 std::move(completion));
}

void NXDBModel::findByCriteriaDict(const NXRecordType &type, const NXCriteriaDict &dict, ListCompletion completion)
{
    // As with the delete variant, the condition is built before anything is queued, so an archived
    // key throws to the caller and an unknown one ends in an empty list.
    findByCriteria(type, conditionStringFromConditionDict(type, dict), std::move(completion));
}

void NXDBModel::findFirstByCriteria(const NXRecordType &type, const std::optional<NXCriteria> &criteria,
                                    RecordCompletion completion)
{
    ensureTableReady(type);
    runOnWorkQueue<NXRecordPtr>(workQueueFor(type),
                                [&type, criteria] { return findFirstByCriteria(type, criteria); },
                                std::move(completion));
}

void NXDBModel::findFirstByCriteriaDict(const NXRecordType &type, const NXCriteriaDict &dict,
                                        RecordCompletion completion)
{
    findFirstByCriteria(type, conditionStringFromConditionDict(type, dict), std::move(completion));
}

void NXDBModel::findAllCompletion(const NXRecordType &type, ListCompletion completion)
{
    // Without criteria the search covers the whole table; the table preparation and the queueing
    // happen in findByCriteria.
    findByCriteria(type, std::nullopt, std::move(completion));
}
