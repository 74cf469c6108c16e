#pragma once

// Shared pieces of the model database tests: a fixture with a database of its own in a temporary
// folder, record types whose hooks point at that database, and raw SQL helpers to look behind the layer.

#include "ModelStore/NXDBModel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace modeldb {

// The database the test record types use; set by the fixture.
inline NXDatabase *g_testDb = nullptr;

inline NXDatabaseQueue *testStoreQueue() { return g_testDb ? g_testDb->dbQueue() : nullptr; }
inline NXSerialQueue *testWorkQueue() { return g_testDb ? g_testDb->queue() : nullptr; }

// A record type bound to the fixture's database through the type's hooks.
template <class R, class Parent = NXDBModel>
NXRecordType declareTestType(const QString &name, std::vector<NXPropertyInfo> properties)
{
    NXRecordType type = NXRecordType::declare<R, Parent>(name, std::move(properties));
    type.storeQueue = testStoreQueue;
    type.dbQueue = testWorkQueue;
    return type;
}

// Raw access to a database, outside the record layer.
inline bool rawExec(NXDatabaseQueue *queue, const QString &sql)
{
    bool ok = false;
    queue->inDatabase([&](NXSqliteConnection &db) { ok = db.executeUpdate(sql); });
    return ok;
}

// Column "field" of every row of a query, as text.
inline QStringList rawColumn(NXDatabaseQueue *queue, const QString &sql, const QString &field)
{
    QStringList out;
    queue->inDatabase([&](NXSqliteConnection &db) {
        NXResultSet rows = db.executeQuery(sql);
        while (rows.next())
            out.append(rows.stringForColumn(field));
    });
    return out;
}

inline QStringList columnNames(NXDatabaseQueue *queue, const QString &table)
{
    return rawColumn(queue, QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table), "name");
}

inline QStringList columnTypes(NXDatabaseQueue *queue, const QString &table)
{
    return rawColumn(queue, QStringLiteral("SELECT type FROM pragma_table_info('%1')").arg(table), "type");
}

inline int rowCount(NXDatabaseQueue *queue, const QString &table)
{
    const QStringList n = rawColumn(queue, QStringLiteral("SELECT count(*) AS n FROM %1").arg(table), "n");
    return n.isEmpty() ? -1 : n.first().toInt();
}

inline bool tableExists(NXDatabaseQueue *queue, const QString &table)
{
    bool exists = false;
    queue->inDatabase([&](NXSqliteConnection &db) { exists = db.tableExists(table); });
    return exists;
}

// Runs the main thread's events until the condition holds or five seconds pass.
inline bool waitUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(5000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A fresh database in a temporary caches folder for each test.
class ModelDbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_db = std::make_unique<NXDatabase>(m_dir.path());
        ASSERT_TRUE(m_db->dbQueue()->isOpen());
        g_testDb = m_db.get();
    }
    void TearDown() override
    {
        // Completions may still wait for the main thread: let every queued task finish before the work
        // queue is joined, or its worker would wait for a main thread that waits for it.
        auto drained = std::make_shared<std::atomic<bool>>(false);
        m_db->queue()->async([drained] { drained->store(true); });
        waitUntil([drained] { return drained->load(); });
        g_testDb = nullptr;
        m_db.reset();
    }

    NXDatabaseQueue *queue() const { return m_db->dbQueue(); }

    QTemporaryDir m_dir;
    std::unique_ptr<NXDatabase> m_db;
};

} // namespace modeldb
