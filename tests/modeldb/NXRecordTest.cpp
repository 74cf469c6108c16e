// Row operations: save, update, delete, find, batches, criteria and archived values.
#include "ModelDbSupport.h"

#include "ModelStore/QVNoticeModel.h"

#include <QDateTime>

#include <cmath>

using namespace modeldb;

namespace {

// One property of every kind.
class AllKinds final : public NXRecord<AllKinds>
{
public:
    QString text;
    QStringList list;
    QVariantList values;
    QVariantMap map;
    QByteArray bytes;
    int i32 = 0;
    // Unsigned, so that a value above the int range can be tested.
    quint32 u32 = 0;
    qint16 i16 = 0;
    bool flag = false;
    qint64 i64 = 0;
    float f = 0;
    double d = 0;
    static const NXRecordType &recordType()
    {
        // The order of this list is the order of the columns after pk, and EveryKindRoundTrips
        // compares the column types in that order.
        static const NXRecordType type = declareTestType<AllKinds>(
            "AllKinds", {nxProperty("text", &AllKinds::text), nxProperty("list", &AllKinds::list),
                         nxProperty("values", &AllKinds::values), nxProperty("map", &AllKinds::map),
                         nxProperty("bytes", &AllKinds::bytes), nxProperty("i32", &AllKinds::i32),
                         nxProperty("u32", &AllKinds::u32), nxProperty("i16", &AllKinds::i16),
                         nxProperty("flag", &AllKinds::flag), nxProperty("i64", &AllKinds::i64),
                         nxProperty("f", &AllKinds::f), nxProperty("d", &AllKinds::d)});
        return type;
    }
};

class Parent : public NXRecord<Parent>
{
public:
    using NXRecord<Parent>::NXRecord;
    QString a;
    static const NXRecordType &recordType()
    {
        static const NXRecordType type = declareTestType<Parent>("Parent", {nxProperty("a", &Parent::a)});
        return type;
    }
};

// The parent is named twice, here for the C++ fields and in declareTestType for the columns. Both
// must agree, or a child's row would not carry the inherited "a".
class Child final : public NXRecord<Child, Parent>
{
public:
    QString b;
    static const NXRecordType &recordType()
    {
        static const NXRecordType type = declareTestType<Child, Parent>("Child", {nxProperty("b", &Child::b)});
        return type;
    }
};

// The notice record on the shared database (the process's own NX.sqlite below the test home).
class NoticeTest : public ::testing::Test
{
protected:
    // The shared database outlives a single test, so rows left by an earlier one must go first.
    // The tests here compare keys with each other rather than with fixed numbers.
    void SetUp() override { ASSERT_TRUE(QVNoticeModel::clearTable()); }
    NXDatabaseQueue *shared() const { return NXDatabase::share().dbQueue(); }

    // Only four fields are set. The others stay null, which the tests of unset text rely on, and
    // status "1" is the value that later tests change to "0".
    static QVNoticeModel::Ptr notice(const QString &account, const QString &id, const QString &title = "t")
    {
        auto n = std::make_shared<QVNoticeModel>();
        n->account = account;
        n->id = id;
        n->title = title;
        n->status = "1";
        return n;
    }
};

TEST_F(NoticeTest, StatementTexts)
{
    auto n = notice("alice", "1");
    QString sql;
    QVariantList args;
    // The statement and its values are handed to the callback during the call, so both locals are
    // filled when the next line reads them.
    n->saveSql([&](const QString &s, const QVariantList &a) { sql = s, args = a; });
    // The column list leaves out pk, so SQLite assigns the key on insert.
    EXPECT_EQ(sql.toStdString(), "INSERT INTO QVNoticeModel(NX_account,NX_id,NX_title,NX_type,NX_text,NX_sender,"
                                 "NX_mode,NX_num,NX_extra_text,NX_status,NX_time) VALUES (?,?,?,?,?,?,?,?,?,?,?);");
    ASSERT_EQ(args.size(), 11);
    EXPECT_EQ(args[0], QVariant("alice"));
    EXPECT_EQ(args[3], QVariant(QString(""))); // unset text goes in as the empty text

    // A key set by hand is enough here, because only the statement text is built and no row is
    // needed.
    n->pk = 12;
    n->updteSql([&](const QString &s, const QVariantList &a) { sql = s, args = a; });
    EXPECT_EQ(sql.toStdString(), "UPDATE QVNoticeModel SET  NX_account=?, NX_id=?, NX_title=?, NX_type=?, NX_text=?, "
                                 "NX_sender=?, NX_mode=?, NX_num=?, NX_extra_text=?, NX_status=?, NX_time=? WHERE pk = ?;");
    // Eleven property values come first and the key last, matching the order of the placeholders,
    // where "WHERE pk = ?" ends the statement.
    ASSERT_EQ(args.size(), 12);
    EXPECT_EQ(args.last().toInt(), 12);
    EXPECT_EQ(n->sqlCondition(), QString("pk = 12"));
}

TEST_F(NoticeTest, SaveSetsPkAndSavingAgainInsertsAnotherRow)
{
    auto n = notice("alice", "1");
    ASSERT_TRUE(n->save());
    const int first = n->pk;
    EXPECT_GT(first, 0);
    // Saving inserts even when the record already has a key. The object then carries the key of
    // the new row, and the first row stays in the table.
    ASSERT_TRUE(n->save());
    EXPECT_GT(n->pk, first);
    EXPECT_EQ(rowCount(shared(), "QVNoticeModel"), 2);
}

TEST_F(NoticeTest, EmptyTextIsStoredAsTextNotNull)
{
    auto n = notice("alice", "1");
    ASSERT_TRUE(n->save()); // type, text, sender and more are unset
    // SQLite's typeof gives "text" for an empty string and "null" for NULL, which the values read
    // back as text would not tell apart.
    EXPECT_EQ(rawColumn(shared(), "SELECT typeof(NX_text) AS t FROM QVNoticeModel", "t"), QStringList{"text"});
    const auto found = QVNoticeModel::findFirstByCriteriaDict({{"account", "alice"}});
    ASSERT_TRUE(found);
    // A null QString also counts as empty, so both checks are needed to show that an empty,
    // non-null text came back.
    EXPECT_TRUE(found->text.isEmpty());
    EXPECT_FALSE(found->text.isNull());
}

TEST_F(NoticeTest, UpdateRewritesTheRowOnlyForSavedRecords)
{
    auto n = notice("alice", "1");
    ASSERT_TRUE(n->save());
    // Kept aside because the key is set to 0 below and the last part needs the real one again.
    const int pk = n->pk;

    n->status = "0";
    EXPECT_TRUE(n->update());
    EXPECT_EQ(QVNoticeModel::findAll().first()->status, QString("0"));

    // Never saved: refused without touching the row.
    n->pk = 0;
    n->status = "9";
    // Key 0 marks a record without a row. The update returns false, and the stored status stays
    // "0" rather than becoming "9".
    EXPECT_FALSE(n->update());
    EXPECT_EQ(QVNoticeModel::findAll().first()->status, QString("0"));

    // The row is gone: nothing changes, and that is no failure.
    n->pk = pk;
    ASSERT_TRUE(n->deleteObject());
    // Deleting leaves the key on the object, so the following update is not refused as unsaved. It
    // runs, matches no row and still returns true: the result tells that the statement worked, not
    // that a row changed.
    EXPECT_EQ(n->pk, pk);
    EXPECT_TRUE(n->update());
    EXPECT_EQ(rowCount(shared(), "QVNoticeModel"), 0);
}

TEST_F(NoticeTest, DeleteOfAnUnsavedRecordDeletesNothing)
{
    ASSERT_TRUE(notice("alice", "1")->save());
    auto unsaved = notice("alice", "2");
    // The unsaved record has key 0, which no row has, so the delete succeeds with nothing matched
    // and the row of the other record stays.
    EXPECT_TRUE(unsaved->deleteObject());
    EXPECT_EQ(rowCount(shared(), "QVNoticeModel"), 1);
}

TEST_F(NoticeTest, FindAndDeleteByAccount)
{
    // Each id is the number of rows before that save, so ids run from 0 to 4 in order of insertion
    // and "alice" gets 0, 2 and 4.
    for (const char *account : {"alice", "bob", "alice", "carol", "alice"})
        ASSERT_TRUE(notice(account, QString::number(rowCount(shared(), "QVNoticeModel")))->save());

    const QVNoticeModel::List alices = QVNoticeModel::findByCriteriaDict({{"account", "alice"}});
    ASSERT_EQ(alices.size(), 3);
    QStringList ids;
    for (const auto &n : alices) {
        EXPECT_EQ(n->account, QString("alice"));
        ids << n->id;
    }
    EXPECT_EQ(ids, (QStringList{"0", "2", "4"})); // oldest first
    EXPECT_GT(alices[1]->pk, alices[0]->pk);

    // An empty dictionary means opposite things for the two calls: a find returns all five rows,
    // while a delete must not empty the table.
    EXPECT_EQ(QVNoticeModel::findByCriteriaDict({}).size(), 5);       // no criteria: every row
    EXPECT_TRUE(QVNoticeModel::deleteObjectsByCriteriaDict({}));       // no criteria: deletes nothing
    EXPECT_EQ(rowCount(shared(), "QVNoticeModel"), 5);
    // With no criteria the statement ends in "where (null)". SQL takes a NULL condition as not
    // true, so the statement is valid and matches no row.
    EXPECT_TRUE(QVNoticeModel::deleteObjectsByCriteria(std::nullopt)); // "where (null)"
    EXPECT_EQ(rowCount(shared(), "QVNoticeModel"), 5);

    // Three of the five rows belong to "alice", which leaves those of "bob" and "carol".
    EXPECT_TRUE(QVNoticeModel::deleteObjectsByCriteriaDict({{"account", "alice"}}));
    EXPECT_EQ(rowCount(shared(), "QVNoticeModel"), 2);
    EXPECT_EQ(QVNoticeModel::findFirstByCriteriaDict({{"account", "alice"}}), nullptr);
    EXPECT_EQ(QVNoticeModel::findFirstByCriteriaDict({{"account", "bob"}})->account, QString("bob"));
}

TEST_F(NoticeTest, CriteriaTextForms)
{
    const auto one = QVNoticeModel::conditionStringFromConditionDict({{"account", "alice"}});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->text, QString(" NX_account=?"));
    EXPECT_EQ(one->values, QVariantList{"alice"});
    // The keys appear in the order they were given, not sorted, and the values follow the same
    // order, so each placeholder meets its own value. The number 1 is bound as the text "1".
    const auto two = QVNoticeModel::conditionStringFromConditionDict({{"status", 1}, {"account", "bob"}});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->text, QString(" NX_status=? and NX_account=?"));
    EXPECT_EQ(two->values, (QVariantList{"1", "bob"})); // compared as text
    // No criteria yields no condition object at all, which is different from a condition with an
    // empty text.
    EXPECT_FALSE(QVNoticeModel::conditionStringFromConditionDict({}));

    // An empty criteria text makes an invalid statement: nothing is found.
    ASSERT_TRUE(notice("alice", "1")->save());
    // The text must be empty but not null: db_findTableName then still adds "where" and SQLite
    // rejects the unfinished statement, whereas a null text would drop the clause and select every
    // row.
    EXPECT_TRUE(QVNoticeModel::findByCriteria(QString(QLatin1String(""))).isEmpty());
    // Criteria written by code still work, with or without bound values.
    EXPECT_EQ(QVNoticeModel::findByCriteria("NX_id = '1'").size(), 1);
    // This names the same row as the line above, with the value bound instead of written into the
    // text.
    EXPECT_EQ(QVNoticeModel::findByCriteria(NXCriteria("NX_id = ?", {"1"})).size(), 1);
}

// Account names come from outside: a quote must stay part of the value.
TEST_F(NoticeTest, ACriteriaValueWithAQuoteIsBoundNotInjected)
{
    ASSERT_TRUE(notice("alice", "1")->save());
    ASSERT_TRUE(notice("bob", "2")->save());
    ASSERT_TRUE(notice("o'brien", "3")->save());

    // Pasted between quotes, this would read NX_account='x' or '1'='1', which holds for every row.
    // Bound as a value it is just a name that no row has.
    const QString attack = "x' or '1'='1";
    EXPECT_TRUE(QVNoticeModel::findByCriteriaDict({{"account", attack}}).isEmpty());
    // The delete counts as a success because its statement ran; the row count below shows that it
    // matched nothing.
    EXPECT_TRUE(QVNoticeModel::deleteObjectsByCriteriaDict({{"account", attack}}));
    EXPECT_EQ(rowCount(shared(), "QVNoticeModel"), 3);

    // The single quote in this name would end the literal early if it were pasted in, so finding
    // exactly one row shows that it went in as a value.
    const auto obrien = QVNoticeModel::findByCriteriaDict({{"account", "o'brien"}});
    ASSERT_EQ(obrien.size(), 1);
    EXPECT_EQ(obrien[0]->id, QString("3"));
    EXPECT_TRUE(QVNoticeModel::deleteObjectsByCriteriaDict({{"account", "o'brien"}}));
    EXPECT_EQ(rowCount(shared(), "QVNoticeModel"), 2);
}

TEST_F(NoticeTest, UnknownCriteriaKeyFindsNothingAndDeletesNothing)
{
    ASSERT_TRUE(notice("alice", "1")->save());
    // A key becomes a column name, which SQL cannot bind as a value, so it has to match a declared
    // property. Taken as it stands, this one would make the condition true for every row and
    // comment out the rest.
    const NXCriteriaDict bad = {{"account = '' or 1=1 --", "x"}};
    EXPECT_TRUE(QVNoticeModel::findByCriteriaDict(bad).isEmpty());
    // Unlike an empty dictionary, an unknown key makes the delete return false. The find above can
    // only answer with an empty list.
    EXPECT_FALSE(QVNoticeModel::deleteObjectsByCriteriaDict(bad));
    // pk is a column of the table but not among the declared properties, so it is refused as a key
    // as well.
    EXPECT_FALSE(QVNoticeModel::deleteObjectsByCriteriaDict({{"pk", 1}}));
    EXPECT_EQ(rowCount(shared(), "QVNoticeModel"), 1);
}

TEST_F(NoticeTest, FromDictionaryTakesThePropertyKeys)
{
    // The number 7 has to arrive as the text "7", and "other" matches no property and is dropped.
    const auto n = QVNoticeModel::fromDictionary(
        {{"account", "alice"}, {"id", 7}, {"extra_text", "e"}, {"time", "2026-01-01"}, {"other", "ignored"}});
    EXPECT_EQ(n->account, QString("alice"));
    EXPECT_EQ(n->id, QString("7"));
    EXPECT_EQ(n->extra_text, QString("e"));
    // A key missing from the dictionary leaves the field null, and the record has key 0 until it
    // is saved.
    EXPECT_TRUE(n->title.isNull());
    EXPECT_EQ(n->pk, 0);
}

// ---- Batches ----

TEST_F(NoticeTest, EmptyBatchesSucceed)
{
    // An empty batch has nothing that could fail, so callers need no check of their own before
    // passing a list.
    EXPECT_TRUE(QVNoticeModel::saveObjects(QVNoticeModel::List{}));
    EXPECT_TRUE(QVNoticeModel::updateObjects(QVNoticeModel::List{}));
    EXPECT_TRUE(QVNoticeModel::deleteObjects(QVNoticeModel::List{}));
}

TEST_F(NoticeTest, SaveObjectsSetsEveryKey)
{
    QVNoticeModel::List list{notice("a", "1"), notice("b", "2"), notice("c", "3")};
    ASSERT_TRUE(QVNoticeModel::saveObjects(list));
    // Keys are written into the caller's own records, in list order. The update and delete below
    // depend on them.
    EXPECT_LT(list[0]->pk, list[1]->pk);
    EXPECT_LT(list[1]->pk, list[2]->pk);
    EXPECT_EQ(rowCount(shared(), "QVNoticeModel"), 3);

    for (auto &n : list)
        n->status = "0";
    ASSERT_TRUE(QVNoticeModel::updateObjects(list));
    EXPECT_EQ(QVNoticeModel::findByCriteriaDict({{"status", "0"}}).size(), 3);

    // Leaving out the middle record shows that a batch delete goes by the key of each record and
    // not by a range.
    ASSERT_TRUE(QVNoticeModel::deleteObjects(QVNoticeModel::List{list[0], list[2]}));
    const auto left = QVNoticeModel::findAll();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0]->pk, list[1]->pk);
}

TEST_F(NoticeTest, UpdateObjectsWithANeverSavedRecordWritesNothing)
{
    QVNoticeModel::List list{notice("a", "1"), notice("b", "2")};
    ASSERT_TRUE(QVNoticeModel::saveObjects(list));
    for (auto &n : list)
        n->status = "0";
    // The unsaved record sits between two saved ones, so the check below also covers the record
    // that comes before the refusal.
    list.insert(1, notice("c", "3")); // pk 0
    EXPECT_FALSE(QVNoticeModel::updateObjects(list));
    EXPECT_TRUE(QVNoticeModel::findByCriteriaDict({{"status", "0"}}).isEmpty());
}

// ---- Records of the fixture's own database ----

class RecordTest : public ModelDbTest
{
};

// One failing insert (its table is gone) undoes the whole batch; the others are still tried.
TEST_F(RecordTest, BatchesRollBackOnAnyFailure)
{
    ASSERT_TRUE(Parent::createTable());
    ASSERT_TRUE(Child::createTable());
    auto p1 = std::make_shared<Parent>();
    auto c1 = std::make_shared<Child>();
    auto p2 = std::make_shared<Parent>();
    p1->a = "p1";
    c1->a = "c1";
    p2->a = "p2";
    // Dropping only this table makes the insert of c1 fail, while those of p1 and p2 can work. The
    // table is not made again by the save.
    ASSERT_TRUE(Child::deleteTable());
    // The list mixes types, and each record goes into the table of its own type; otherwise the
    // missing child table would not matter here.
    EXPECT_FALSE(Parent::saveObjects(NXRecordList{p1, c1, p2}));
    // The rollback removes the row but does not reset the key on the object, so a key above 0 does
    // not prove that a row exists.
    EXPECT_GT(p2->pk, 0); // tried after the failure, then rolled back
    EXPECT_EQ(rowCount(queue(), "Parent"), 0);

    // Saving the two again inserts new rows and replaces the keys left over from the undone batch.
    ASSERT_TRUE(Parent::saveObjects(Parent::List{p1, p2}));
    // With a key set, c1 is not turned away as unsaved, so the failure comes from its missing
    // table.
    c1->pk = 1;
    p1->a = "changed";
    EXPECT_FALSE(Parent::updateObjects(NXRecordList{p1, c1}));
    // The update of p1 came before the failure, so finding "p1" instead of "changed" shows that it
    // was undone.
    EXPECT_EQ(rawColumn(queue(), "SELECT NX_a FROM Parent ORDER BY pk", "NX_a"), (QStringList{"p1", "p2"}));
}

TEST_F(RecordTest, DeleteObjectsUsesTheCalledOnTypesTableAndStopsAtTheFirstFailure)
{
    auto p = std::make_shared<Parent>();
    auto c = std::make_shared<Child>();
    // Neither table was created explicitly in this fresh database, and saving works all the same.
    ASSERT_TRUE(p->save());
    ASSERT_TRUE(c->save());
    // Each table counts its own keys, so both records have key 1. That is what lets the child's
    // key hit the parent's row below.
    ASSERT_EQ(p->pk, 1);
    ASSERT_EQ(c->pk, 1);
    // The child record's key deletes from the parent's table.
    ASSERT_TRUE(Parent::deleteObjects(Child::List{c}));
    // The parent's row is gone although a child was passed, and the child's own row remains.
    EXPECT_EQ(rowCount(queue(), "Parent"), 0);
    EXPECT_EQ(rowCount(queue(), "Child"), 1);

    // A failure part-way undoes the deletes before it.
    ASSERT_TRUE(p->save());
    // The null entry makes the batch fail after the delete of p has run, and the count of 1 shows
    // that this delete was taken back.
    EXPECT_FALSE(Parent::deleteObjects(NXRecordList{p, nullptr}));
    EXPECT_EQ(rowCount(queue(), "Parent"), 1);
    // Without its table every delete fails.
    ASSERT_TRUE(Parent::deleteTable());
    EXPECT_FALSE(Parent::deleteObjects(Parent::List{p}));
}

TEST_F(RecordTest, FindsMakeRecordsOfTheReceivingType)
{
    auto c = std::make_shared<Child>();
    c->a = "from parent";
    c->b = "own";
    ASSERT_TRUE(c->save());
    // A type's own columns come before the inherited ones, with pk ahead of both.
    EXPECT_EQ(columnNames(queue(), "Child"), (QStringList{"pk", "NX_b", "NX_a"}));
    // The criterion is a property declared by the parent, so inherited keys must be accepted for a
    // child too.
    const Child::Ptr found = Child::findFirstByCriteriaDict({{"a", "from parent"}});
    ASSERT_TRUE(found);
    // The addresses are compared because recordType() returns a reference to one static object:
    // the found record must carry that very type, not an equal copy.
    EXPECT_EQ(&found->nxType(), &Child::recordType());
    EXPECT_EQ(found->a, QString("from parent"));
    EXPECT_EQ(found->b, QString("own"));
    EXPECT_EQ(found->pk, c->pk);
}

TEST_F(RecordTest, EveryKindRoundTrips)
{
    // The key comes first, then the twelve properties in the order of their declaration, with the
    // bool and the integers all as INTEGER.
    EXPECT_EQ(AllKinds::sqlPropertysDict().types,
              (QStringList{"INTEGER primary key", "TEXT", "BLOB", "BLOB", "MODEL", "MODEL", "INTEGER", "INTEGER",
                           "INTEGER", "INTEGER", "INTEGER", "REAL", "REAL"}));
    auto r = std::make_shared<AllKinds>();
    r->text = "文本";
    // The empty last entry would show if the stored form lost trailing empty items.
    r->list = {"a", "b", ""};
    r->values = {1, "two", 3.5};
    r->map = {{"k", 1}, {"nested", QVariantMap{{"x", "y"}}}};
    // The explicit length is needed: without it the array would end at the leading zero byte and
    // be empty.
    r->bytes = QByteArray("\0\1\2", 3);
    r->i32 = -3;
    // This is above 2147483647, the largest int, so reading the column as a signed 32-bit number
    // would give a wrong value.
    r->u32 = 4000000000u;
    r->i16 = -12;
    r->flag = true;
    // This is -1099511627776, which does not fit in 32 bits and so needs the 64-bit path both
    // ways.
    r->i64 = -(qint64(1) << 40);
    // 0.25 and 1.5 are exact in binary, so the plain equality checks below are sound.
    r->f = 0.25f;
    r->d = 1.5;
    ASSERT_TRUE(r->save());

    // No criteria means no condition, and the table holds just this one row.
    const AllKinds::Ptr back = AllKinds::findFirstByCriteria(std::nullopt);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, r->text);
    EXPECT_EQ(back->list, r->list);
    EXPECT_EQ(back->values, r->values);
    EXPECT_EQ(back->map, r->map);
    EXPECT_EQ(back->bytes, r->bytes);
    EXPECT_EQ(back->i32, -3);
    EXPECT_EQ(back->u32, 4000000000u);
    EXPECT_EQ(back->i16, -12);
    EXPECT_TRUE(back->flag);
    EXPECT_EQ(back->i64, r->i64);
    EXPECT_EQ(back->f, 0.25f);
    EXPECT_EQ(back->d, 1.5);
    EXPECT_EQ(rawColumn(queue(), "SELECT typeof(NX_list) AS t FROM AllKinds", "t"), QStringList{"blob"});
    // The column is declared as MODEL, which is no type name SQLite knows, but a blob is stored
    // unchanged whatever the declared type.
    EXPECT_EQ(rawColumn(queue(), "SELECT typeof(NX_map) AS t FROM AllKinds", "t"), QStringList{"blob"});

    // Empty values come back empty, and a NULL archived field (a row from before the column) is the default.
    ASSERT_TRUE(std::make_shared<AllKinds>()->save());
    // Only the text column is named, so SQLite leaves the other properties NULL, as in a row older
    // than those columns.
    ASSERT_TRUE(rawExec(queue(), "INSERT INTO AllKinds(NX_text) VALUES ('old row')"));
    const AllKinds::List rows = AllKinds::findAll();
    ASSERT_EQ(rows.size(), 3);
    // Row 0 is the filled record. Row 1 was saved with default values and row 2 holds NULLs, and
    // both must read back the same.
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(rows[i]->list.isEmpty());
        EXPECT_TRUE(rows[i]->map.isEmpty());
        EXPECT_EQ(rows[i]->i32, 0);
    }
    EXPECT_EQ(rows[2]->text, QString("old row"));
}

TEST_F(RecordTest, ArchivedColumnsCannotBeCriteria)
{
    try {
        // One archived key is enough to refuse the whole condition, even next to a valid one such
        // as "text".
        AllKinds::findByCriteriaDict({{"text", "x"}, {"list", "a"}});
        // Reached only if nothing was thrown, so a silent success counts as a failure.
        FAIL() << "no error";
    } catch (const NXInconsistencyError &e) {
        // The full message is compared, so a change to its wording has to be made here too.
        EXPECT_EQ(std::string(e.what()), "conditionStringFromConditionDict: 请不要使用数组，字典，自定义对象等为查询条件查询数据库");
    }
    EXPECT_THROW(AllKinds::deleteObjectsByCriteriaDict({{"map", "x"}}), NXInconsistencyError);
    // Scalars are compared as text through the column's affinity.
    auto r = std::make_shared<AllKinds>();
    r->i32 = 42;
    ASSERT_TRUE(r->save());
    // The number is bound as the text "42", and the INTEGER affinity of the column turns it back
    // into a number for the comparison. That is why both forms find the row.
    EXPECT_EQ(AllKinds::findByCriteriaDict({{"i32", 42}}).size(), 1);
    EXPECT_EQ(AllKinds::findByCriteriaDict({{"i32", "42"}}).size(), 1);
}

} // namespace
