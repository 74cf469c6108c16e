// Completion variants: one task each on the work queue, in order, with the completion on the main thread.
#include "ModelDbSupport.h"

#include "CommonTool/HelpMethod.h"

#include <QThread>

using namespace modeldb;

namespace {

// The hooks that declareTestType sets look up g_testDb on each call, so this type, built once per
// process, serves the fresh database of every later test.
class Note final : public NXRecord<Note>
{
public:
    QString owner;
    QString body;
    static const NXRecordType &recordType()
    {
        static const NXRecordType type = declareTestType<Note>(
            "Note", {nxProperty("owner", &Note::owner), nxProperty("body", &Note::body)});
        return type;
    }
};

class CompletionTest : public ModelDbTest
{
protected:
    static Note::Ptr note(const QString &owner, const QString &body)
    {
        auto n = std::make_shared<Note>();
        n->owner = owner;
        n->body = body;
        return n;
    }
};

TEST_F(CompletionTest, RunInOrderAndDeliverOnTheMainThread)
{
    // The completions write to these locals by reference, so the test waits for all eight events
    // before it compares them.
    QStringList events;
    bool allOnMain = true;
    auto record = [&](const QString &event) {
        allOnMain = allOnMain && QThread::currentThread() == QCoreApplication::instance()->thread();
        events << event;
    };

    auto a = note("ann", "1");
    // The key is read inside the completion, so "pk 1" shows that the save had set it before the
    // completion ran.
    a->saveCompletion([&](bool ok) { record(QString("save %1 pk %2").arg(ok).arg(a->pk)); });
    Note::saveObjects(Note::List{note("ann", "2"), note("ben", "3")},
                      [&](bool ok) { record(QString("saveObjects %1").arg(ok)); });
    // Finding "1,2" depends on both saves queued before it: "ann" owns one row from each, and
    // "ben" is left out.
    Note::findByCriteriaDict({{"owner", "ann"}}, [&](Note::List found) {
        QStringList bodies;
        for (const auto &n : found)
            bodies << n->body;
        record("find " + bodies.join(','));
    });
    a->updateCompletion([&](bool ok) { record(QString("update %1").arg(ok)); });
    // The record saved first holds body "1" and has key 1, hence "first 1"; a find without a match
    // would record -1.
    Note::findFirstByCriteria(NXCriteria(" NX_body=?", {"1"}),
                              [&](Note::Ptr n) { record(QString("first %1").arg(n ? n->pk : -1)); });
    // This removes both rows of "ann" and leaves the one of "ben", which is why the next find
    // reports "all 1".
    Note::deleteObjectsByCriteriaDict({{"owner", "ann"}}, [&](bool ok) { record(QString("delete %1").arg(ok)); });
    Note::findAllCompletion([&](Note::List all) { record(QString("all %1").arg(all.size())); });
    Note::isExistInTableCompletion([&](bool ok) { record(QString("exists %1").arg(ok)); });

    // Nothing is delivered before the main thread runs its events again.
    EXPECT_TRUE(events.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return events.size() == 8; })) << events.join(" | ").toStdString();
    // A bool passed to arg() prints as 1 or 0, so "save 1" means success.
    EXPECT_EQ(events, (QStringList{"save 1 pk 1", "saveObjects 1", "find 1,2", "update 1", "first 1", "delete 1",
                                   "all 1", "exists 1"}));
    EXPECT_TRUE(allOnMain);
}

TEST_F(CompletionTest, WithoutACompletionTheOperationStillRuns)
{
    auto n = note("ann", "1");
    // Here the completion argument is left out, while the batch below passes an empty one; neither
    // may stop the write.
    n->saveCompletion();
    Note::saveObjects(Note::List{note("ben", "2")}, {});
    std::optional<int> count;
    // This find is queued behind both saves, so its count of 2 proves that they ran although
    // nothing reported back.
    Note::findAllCompletion([&](Note::List all) { count = int(all.size()); });
    ASSERT_TRUE(waitUntil([&] { return count.has_value(); }));
    EXPECT_EQ(*count, 2);
}

TEST_F(CompletionTest, TheRecordStaysAliveUntilItsTaskHasRun)
{
    // An optional keeps "not called yet" apart from "called with false", so a failed save ends the
    // wait at once instead of running into the time limit.
    std::optional<bool> saved;
    {
        auto n = note("ann", "kept");
        // The local pointer ends with this block, possibly before the worker gets to the task, so
        // the queued task has to hold a reference of its own.
        n->saveCompletion([&](bool ok) { saved = ok; });
    } // the caller's last reference is gone
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    EXPECT_EQ(Note::findAll().first()->body, QString("kept"));
}

TEST_F(CompletionTest, TableCompletionsAndTheirResults)
{
    QStringList events;
    // The test makes no table beforehand, yet clearing and dropping are both expected to succeed.
    Note::clearTableCompletion([&](bool ok) { events << QString("clear %1").arg(ok); });
    Note::deleteTableCompletion([&](bool ok) { events << QString("drop %1").arg(ok); });
    // Asking whether the table exists must not bring it back: the answer stays 0 until the
    // explicit create below.
    Note::isExistInTableCompletion([&](bool ok) { events << QString("exists %1").arg(ok); });
    Note::createTableCompletion([&](bool ok) { events << QString("create %1").arg(ok); });
    Note::isExistInTableCompletion([&](bool ok) { events << QString("exists %1").arg(ok); });
    ASSERT_TRUE(waitUntil([&] { return events.size() == 5; }));
    EXPECT_EQ(events, (QStringList{"clear 1", "drop 1", "exists 0", "create 1", "exists 1"}));
}

// The dictionary variants build their condition during the call, so a bad key fails on the caller's thread.
TEST_F(CompletionTest, ABadCriteriaKeyFailsDuringTheCall)
{
    // A string list is stored as an archived value, which cannot be compared in a condition, so
    // "tags" is a valid property but a bad criteria key.
    class Tagged final : public NXRecord<Tagged>
    {
    public:
        QStringList tags;
        static const NXRecordType &recordType()
        {
            static const NXRecordType type = declareTestType<Tagged>("Tagged", {nxProperty("tags", &Tagged::tags)});
            return type;
        }
    };
    bool called = false;
    // EXPECT_THROW sees only exceptions of the calling thread, so this would fail if the condition
    // were built later, on the work queue.
    EXPECT_THROW(Tagged::findByCriteriaDict({{"tags", "x"}}, [&](Tagged::List) { called = true; }), NXInconsistencyError);
    EXPECT_THROW(Tagged::deleteObjectsByCriteriaDict({{"tags", "x"}}, [&](bool) { called = true; }), NXInconsistencyError);
    // A completion already posted to the main thread would run here and set the flag.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

} // namespace
