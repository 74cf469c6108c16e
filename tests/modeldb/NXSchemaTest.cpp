// Property walk, column mapping, table creation and migration.
#include "ModelDbSupport.h"

#include "ModelStore/QVNoticeModel.h"

using namespace modeldb;

namespace {

// ---- Test record types ----

class Animal : public NXRecord<Animal>
{
public:
    using NXRecord<Animal>::NXRecord;
    QString name;
    int legs = 0;
    static const NXRecordType &recordType()
    {
        // A function-local static is built on the first call and shared afterwards, and C++ makes
        // that safe when several threads call at once. The order of the property list matters:
        // name before legs is also the order of the columns NX_name and NX_legs.
        static const NXRecordType type = declareTestType<Animal>(
            "Animal", {nxProperty("name", &Animal::name), nxProperty("legs", &Animal::legs)});
        return type;
    }
};

class Dog final : public NXRecord<Dog, Animal>
{
public:
    QString breed;
    static const NXRecordType &recordType()
    {
        // Lists Dog's own property alone. The second template argument ties the type to Animal,
        // whose properties the walk then adds, so repeating name or legs here would describe them
        // twice.
        static const NXRecordType type = declareTestType<Dog, Animal>("Dog", {nxProperty("breed", &Dog::breed)});
        return type;
    }
};

// A property named pk, a kept-out property and the root's own names never become columns.
class Secretive final : public NXRecord<Secretive>
{
public:
    QString shown;
    QString hidden;
    // Dropped from the columns because of its name, although it is an ordinary QString that the
    // type lists like the others.
    QString sqlProperties; // same name as a field of the base
    static const NXRecordType &recordType()
    {
        // The lambda is called on the spot so that the static can stay const although
        // neglectProperties is set after declareTestType returns. The pk property in the list
        // reads the key, while its setter discards the value.
        static const NXRecordType type = [] {
            NXRecordType t = declareTestType<Secretive>(
                "Secretive",
                {nxProperty("shown", &Secretive::shown), nxProperty("hidden", &Secretive::hidden),
                 nxProperty("sqlProperties", &Secretive::sqlProperties),
                 nxProperty(
                     "pk", [](const NXDBModel &r) { return QVariant(r.pk); }, [](NXDBModel &, const QVariant &) {},
                     NXValueKind::Int32)});
            // Names here are property names without the NX_ prefix that the columns carry.
            t.neglectProperties = [] { return QStringList{"hidden"}; };
            return t;
        }();
        return type;
    }
};

// Declares one test type per migration case: name and string properties.
#define STRING_TYPE(Name, ...)                                                                                 \
    class Name final : public NXRecord<Name>                                                                   \
    {                                                                                                          \
    public:                                                                                                    \
        QString a, b, c;                                                                                       \
        static const NXRecordType &recordType()                                                                \
        {                                                                                                      \
            static const NXRecordType type = declareTestType<Name>(#Name, {__VA_ARGS__});                      \
            return type;                                                                                       \
        }                                                                                                      \
    };

// In the migration types below, the listed properties are the new layout; each test first builds
// the older table with raw SQL. Every type has the members a, b and c, but a member missing from
// its list is no property: MigRebuild has a b that gets no column. MigRebuild and MigRebuildFirst
// differ in the order of the list.
STRING_TYPE(MigAdd, nxProperty("a", &MigAdd::a), nxProperty("b", &MigAdd::b), nxProperty("c", &MigAdd::c))
STRING_TYPE(MigSame, nxProperty("a", &MigSame::a), nxProperty("b", &MigSame::b))
STRING_TYPE(MigRebuild, nxProperty("a", &MigRebuild::a), nxProperty("c", &MigRebuild::c))
STRING_TYPE(MigRebuildFirst, nxProperty("c", &MigRebuildFirst::c), nxProperty("a", &MigRebuildFirst::a))
STRING_TYPE(MigFail, nxProperty("a", &MigFail::a))
STRING_TYPE(Fresh, nxProperty("a", &Fresh::a))
STRING_TYPE(Dropped, nxProperty("a", &Dropped::a))
STRING_TYPE(Raced, nxProperty("a", &Raced::a))

// Stored as TEXT in an earlier version, now an integer.
class MigTypeChange final : public NXRecord<MigTypeChange>
{
public:
    int a = 0;
    static const NXRecordType &recordType()
    {
        // The int gives NX_a the column type INTEGER in the description, against the TEXT column
        // the test creates by hand.
        static const NXRecordType type = declareTestType<MigTypeChange>("MigTypeChange", {nxProperty("a", &MigTypeChange::a)});
        return type;
    }
};

// A column kept out after it was stored.
class MigNeglect final : public NXRecord<MigNeglect>
{
public:
    QString a, b;
    static const NXRecordType &recordType()
    {
        static const NXRecordType type = [] {
            NXRecordType t = declareTestType<MigNeglect>(
                "MigNeglect", {nxProperty("a", &MigNeglect::a), nxProperty("b", &MigNeglect::b)});
            // b stays a listed property and is kept out by name, so the described columns are pk
            // and NX_a.
            t.neglectProperties = [] { return QStringList{"b"}; };
            return t;
        }();
        return type;
    }
};

// ---- Mapping and walk: no database work ----

TEST(NXSchemaMapping, KindsMapToColumnTypes)
{
    // The mapping does not follow the C++ type closely: signed char, quint8 and quint64 are
    // integers yet map to REAL, while bool and qint64 map to INTEGER. QByteArray maps to MODEL and
    // not to BLOB, which goes to the two list types. Existing tables were declared with these
    // names, so each pair is pinned.
    const std::pair<NXValueKind, const char *> cases[] = {
        {nxdetail::kindOf<QStringList>(), "BLOB"},   {nxdetail::kindOf<QVariantList>(), "BLOB"},
        {nxdetail::kindOf<QString>(), "TEXT"},       {nxdetail::kindOf<QVariantMap>(), "MODEL"},
        {nxdetail::kindOf<QByteArray>(), "MODEL"},   {nxdetail::kindOf<QDateTime>(), "MODEL"},
        {nxdetail::kindOf<qint32>(), "INTEGER"},     {nxdetail::kindOf<quint32>(), "INTEGER"},
        {nxdetail::kindOf<qint16>(), "INTEGER"},     {nxdetail::kindOf<quint16>(), "INTEGER"},
        {nxdetail::kindOf<bool>(), "INTEGER"},       {nxdetail::kindOf<qint64>(), "INTEGER"},
        {nxdetail::kindOf<signed char>(), "REAL"},   {nxdetail::kindOf<quint8>(), "REAL"},
        {nxdetail::kindOf<quint64>(), "REAL"},       {nxdetail::kindOf<float>(), "REAL"},
        {nxdetail::kindOf<double>(), "REAL"},
    };
    int row = 0;
    for (const auto &[kind, expected] : cases)
        EXPECT_EQ(nxColumnTypeForKind(kind).toStdString(), expected) << "row " << row++;
}

class NXSchemaTest : public ModelDbTest
{
};

TEST_F(NXSchemaTest, WalkTakesOwnPropertiesFirstThenAncestors)
{
    // names and types are parallel lists, where entry i of one belongs to entry i of the other:
    // entry 1 is NX_breed with TEXT, entry 3 is NX_legs with INTEGER. The key is placed first,
    // ahead of the walked properties.
    const NXColumnDescription d = Dog::sqlPropertysDict();
    EXPECT_EQ(d.names, (QStringList{"pk", "NX_breed", "NX_name", "NX_legs"}));
    EXPECT_EQ(d.types, (QStringList{"INTEGER primary key", "TEXT", "TEXT", "INTEGER"}));
    // The unfiltered walk gives bare names and ends with the root's own: pk and the three
    // description fields. The column list above leaves those three out and moves pk to the front.
    EXPECT_EQ(Dog::nx_all_properties(),
              (QStringList{"breed", "name", "legs", "pk", "sqlPropertysDict", "sqlProperties", "sqlPropertyTypes"}));
    // A record carries its type's description.
    Dog dog;
    EXPECT_EQ(dog.sqlPropertysDict(), d);
    EXPECT_EQ(dog.pk, 0);
}

TEST_F(NXSchemaTest, KeptOutRootAndPkPropertiesAreNoColumns)
{
    // Of the four listed properties one becomes a column. pk appears once, as the key column, and
    // the property of that name adds no NX_pk.
    EXPECT_EQ(Secretive::sqlPropertysDict().names, (QStringList{"pk", "NX_shown"}));
    EXPECT_EQ(Secretive::neglectProperties(), QStringList{"hidden"});
    EXPECT_EQ(NXDBModel::rootNeglectProperties(), (QStringList{"sqlPropertysDict", "sqlProperties", "sqlPropertyTypes"}));
    Secretive::createTable();
    EXPECT_EQ(columnNames(queue(), "Secretive"), (QStringList{"pk", "NX_shown"}));
}

TEST(NXSchemaNotice, DefinitionText)
{
    EXPECT_EQ(QVNoticeModel::sqlTableName(), QString("QVNoticeModel"));
    // Each column is its name, a space and its type, joined by commas without a space. The
    // comparison is exact, so a changed separator or order fails here.
    EXPECT_EQ(QVNoticeModel::getSqlPropertiesAndTypeString().toStdString(),
              "pk INTEGER primary key,NX_account TEXT,NX_id TEXT,NX_title TEXT,NX_type TEXT,NX_text TEXT,"
              "NX_sender TEXT,NX_mode TEXT,NX_num TEXT,NX_extra_text TEXT,NX_status TEXT,NX_time TEXT");
    EXPECT_EQ(NXDBModel::getSqlPropertiesAndTypeString(QStringList{"a", "b"}, QStringList{"X", "Y"}), QString("a X,b Y"));
}

TEST(NXSchemaNotice, FirstUseCreatesTwelveColumnsInOrder)
{
    // Works on the process's shared database, which main places under a temporary home folder
    // before the tests run.
    NXDatabaseQueue *shared = NXDatabase::share().dbQueue();
    EXPECT_TRUE(QVNoticeModel::isExistInTable());
    EXPECT_EQ(columnNames(shared, "QVNoticeModel"),
              (QStringList{"pk", "NX_account", "NX_id", "NX_title", "NX_type", "NX_text", "NX_sender", "NX_mode",
                           "NX_num", "NX_extra_text", "NX_status", "NX_time"}));
    // SQLite reports the declared type without the key constraint, so the key shows as INTEGER
    // here and not as "INTEGER primary key". Taking it off leaves 11 of the 12 columns, all TEXT.
    QStringList types = columnTypes(shared, "QVNoticeModel");
    EXPECT_EQ(types.takeFirst(), QString("INTEGER"));
    EXPECT_EQ(types, QStringList(11, "TEXT"));
    const QStringList pk = rawColumn(shared, "SELECT pk FROM pragma_table_info('QVNoticeModel') WHERE name='pk'", "pk");
    EXPECT_EQ(pk, QStringList{"1"});
}

// ---- Creation and migration ----

TEST_F(NXSchemaTest, FirstUseByIsExistInTableCreatesTheTable)
{
    // Asks the database directly, without going through the type, so the check itself does not
    // trigger the creation.
    EXPECT_FALSE(tableExists(queue(), "Fresh"));
    EXPECT_TRUE(Fresh::isExistInTable());
    EXPECT_EQ(columnNames(queue(), "Fresh"), (QStringList{"pk", "NX_a"}));
}

// Several threads using a type for the first time at once: the table is made once, before any of them
// goes on.
TEST_F(NXSchemaTest, FirstUseFromManyThreadsAtOnceCreatesTheTableOnce)
{
    std::atomic<int> saved{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&saved] {
            // Each thread has a record of its own; what they contend for is the first use of the
            // type. A thread that went on before the table existed would have its save fail and
            // leave the count below 4.
            auto r = std::make_shared<Raced>();
            r->a = "x";
            if (r->save())
                ++saved;
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(saved.load(), 4);
    EXPECT_EQ(rowCount(queue(), "Raced"), 4);
}

TEST_F(NXSchemaTest, AddedPropertiesGetOneColumnEachAndKeepRows)
{
    // The table lacks NX_b and NX_c, and holds no column the type has dropped, so adding columns
    // is enough.
    ASSERT_TRUE(rawExec(queue(), "CREATE TABLE MigAdd(pk INTEGER primary key,NX_a TEXT)"));
    ASSERT_TRUE(rawExec(queue(), "INSERT INTO MigAdd(pk, NX_a) VALUES (7, 'old')"));
    EXPECT_TRUE(MigAdd::createTable());
    EXPECT_EQ(columnNames(queue(), "MigAdd"), (QStringList{"pk", "NX_a", "NX_b", "NX_c"}));
    EXPECT_EQ(columnTypes(queue(), "MigAdd"), (QStringList{"INTEGER", "TEXT", "TEXT", "TEXT"}));
    // typeof tells SQL NULL from an empty string, which would give "text".
    EXPECT_EQ(rawColumn(queue(), "SELECT typeof(NX_b) AS t FROM MigAdd", "t"), QStringList{"null"});
    const MigAdd::List rows = MigAdd::findAll();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->pk, 7);
    EXPECT_EQ(rows[0]->a, QString("old"));
    EXPECT_TRUE(rows[0]->b.isNull());
}

TEST_F(NXSchemaTest, SameColumnsInAnotherOrderNeedNoStatement)
{
    // Holds the same three names the type describes, in another order. A rebuild would leave them
    // in the description's order, pk, NX_a, NX_b, so finding the old order afterwards shows that
    // the table was left alone.
    ASSERT_TRUE(rawExec(queue(), "CREATE TABLE MigSame(NX_b TEXT,pk INTEGER primary key,NX_a TEXT)"));
    EXPECT_TRUE(MigSame::createTable());
    EXPECT_EQ(columnNames(queue(), "MigSame"), (QStringList{"NX_b", "pk", "NX_a"}));
}

// create wraps the static createTable of a different type in each case, and table has to be that
// type's name, since the old table is made under it.
struct RebuildCase {
    const char *what;
    std::function<bool()> create;
    const char *table;
    QStringList expectedColumns;
};

// A lost property rebuilds the table; the common columns, pk among them, are copied, wherever the new
// column sits in the description.
TEST_F(NXSchemaTest, RemovedPropertyRebuildsTheTableKeepingRowsAndKeys)
{
    const RebuildCase cases[] = {
        {"new column last", [] { return MigRebuild::createTable(); }, "MigRebuild", {"pk", "NX_a", "NX_c"}},
        {"new column first", [] { return MigRebuildFirst::createTable(); }, "MigRebuildFirst", {"pk", "NX_c", "NX_a"}},
    };
    for (const RebuildCase &c : cases) {
        const QString t = c.table;
        // NX_b has no property any more and NX_c is not there yet, so both cases lose one column
        // and gain another.
        ASSERT_TRUE(rawExec(queue(), QString("CREATE TABLE %1(pk INTEGER primary key,NX_a TEXT,NX_b TEXT)").arg(t)));
        ASSERT_TRUE(rawExec(queue(), QString("INSERT INTO %1 VALUES (5, 'five', 'x'), (9, 'nine', 'y')").arg(t)));
        EXPECT_TRUE(c.create()) << c.what;
        EXPECT_EQ(columnNames(queue(), t), c.expectedColumns) << c.what;
        EXPECT_EQ(rawColumn(queue(), QString("SELECT pk FROM %1 ORDER BY pk").arg(t), "pk"), (QStringList{"5", "9"})) << c.what;
        // Shows that values are copied by column name. In the second case NX_c takes the place
        // where the old table had NX_a, so a copy by position would put 'five' into NX_c.
        EXPECT_EQ(rawColumn(queue(), QString("SELECT NX_a FROM %1 ORDER BY pk").arg(t), "NX_a"),
                  (QStringList{"five", "nine"})) << c.what;
        EXPECT_EQ(rawColumn(queue(), QString("SELECT typeof(NX_c) AS t FROM %1").arg(t), "t"), (QStringList{"null", "null"}))
            << c.what;
        EXPECT_FALSE(tableExists(queue(), "tmpSqlite" + t)) << c.what;
    }
    // The rebuilt table keeps its key column: new rows continue after the copied keys.
    auto row = std::make_shared<MigRebuild>();
    ASSERT_TRUE(row->save());
    // SQLite gives a new row the largest key plus one, here 9 + 1, and save stores that key in the
    // record.
    EXPECT_EQ(row->pk, 10);
}

TEST_F(NXSchemaTest, FailedCopyRollsBackAndLeavesTheTableAsItWas)
{
    // A key that is no integer cannot be copied into the rebuilt table's INTEGER primary key.
    ASSERT_TRUE(rawExec(queue(), "CREATE TABLE MigFail(pk TEXT,NX_a TEXT,NX_gone TEXT)"));
    // NX_gone matches no property, which forces the rebuild. An ordinary SQLite column would take
    // 'abc' whatever its declared type, but an INTEGER primary key refuses it, so the copy fails.
    ASSERT_TRUE(rawExec(queue(), "INSERT INTO MigFail VALUES ('abc', 'kept', 'g')"));
    EXPECT_FALSE(MigFail::createTable());
    EXPECT_EQ(columnNames(queue(), "MigFail"), (QStringList{"pk", "NX_a", "NX_gone"}));
    // Joins the three values into one string to check them at once; a NULL in any of them would
    // make the whole result NULL.
    EXPECT_EQ(rawColumn(queue(), "SELECT pk || NX_a || NX_gone AS r FROM MigFail", "r"), QStringList{"abckeptg"});
    EXPECT_FALSE(tableExists(queue(), "tmpSqliteMigFail"));
}

TEST_F(NXSchemaTest, ATypeChangeAloneDoesNotMigrate)
{
    // The column names already match the description, pk and NX_a, and the comparison goes by
    // name.
    ASSERT_TRUE(rawExec(queue(), "CREATE TABLE MigTypeChange(pk INTEGER primary key,NX_a TEXT)"));
    EXPECT_TRUE(MigTypeChange::createTable());
    EXPECT_EQ(columnTypes(queue(), "MigTypeChange"), (QStringList{"INTEGER", "TEXT"}));
}

TEST_F(NXSchemaTest, APropertyKeptOutLaterCountsAsRemoved)
{
    // The table has NX_b, which the description leaves out, so this takes the same path as a
    // deleted property.
    ASSERT_TRUE(rawExec(queue(), "CREATE TABLE MigNeglect(pk INTEGER primary key,NX_a TEXT,NX_b TEXT)"));
    ASSERT_TRUE(rawExec(queue(), "INSERT INTO MigNeglect VALUES (3, 'a', 'b')"));
    EXPECT_TRUE(MigNeglect::createTable());
    EXPECT_EQ(columnNames(queue(), "MigNeglect"), (QStringList{"pk", "NX_a"}));
    EXPECT_EQ(rowCount(queue(), "MigNeglect"), 1);
}

TEST_F(NXSchemaTest, AfterDeleteTableRowOperationsFailUntilCreateTable)
{
    auto row = std::make_shared<Dropped>();
    row->a = "x";
    // The first use of the type has made the table by now, which uses up its one automatic
    // creation.
    ASSERT_TRUE(row->save());
    EXPECT_TRUE(Dropped::deleteTable());
    // Unlike the first call for Fresh, this one reports the missing table and does not create it.
    EXPECT_FALSE(Dropped::isExistInTable());
    EXPECT_FALSE(row->save());
    EXPECT_FALSE(Dropped::clearTable());
    EXPECT_FALSE(Dropped::deleteTable());
    // Without a table the query gives an empty list, so a caller cannot tell this from a table
    // with no rows.
    EXPECT_TRUE(Dropped::findAll().isEmpty());
    // Making a new record does not bring the table back: creation runs once per type.
    Dropped again;
    EXPECT_FALSE(Dropped::isExistInTable());
    EXPECT_TRUE(Dropped::createTable());
    EXPECT_TRUE(row->save());
    // Clearing removes the rows and keeps the table, so the count below still has a table to read.
    EXPECT_TRUE(Dropped::clearTable());
    EXPECT_EQ(rowCount(queue(), "Dropped"), 0);
}

} // namespace
