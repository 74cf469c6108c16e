#pragma once

#include "ModelStore/NXSerialQueue.h"
#include "ModelStore/NXSqlite.h"

#include <QString>

#include <memory>

// The model database of the process: the file NX/NX.sqlite in the user's caches folder, its database
// queue, the serial work queue "com.NXDB.sqlite.queue" for completion variants, and the builders of
// every statement text the record layer runs.
class NXDatabase
{
public:
    // The process's one database, opened below AppPaths::cacheDir() on the first call (any thread).
    // It lives until the process ends.
    static NXDatabase &share();

    // Opens <cachesDir>/NX/NX.sqlite. share() uses AppPaths::cacheDir(); tests and tools pass their own.
    explicit NXDatabase(const QString &cachesDir);
    NXDatabase(const NXDatabase &) = delete;
    NXDatabase &operator=(const NXDatabase &) = delete;
    ~NXDatabase();

    // <caches folder>/<name>/<name>.sqlite; the folder <name> is made when missing, and a link where the
    // file goes is replaced by an empty file. When the folders cannot be had (a link or folder of another
    // user on the way) nothing is made there, and the database is not opened.
    static QString dbPathWithDBName(const QString &name);
    static QString dbPathWithDBName(const QString &name, const QString &cachesDir);
    // A new serial work queue labelled "com.<name>.sqlite.queue".
    static std::unique_ptr<NXSerialQueue> dbQueueWithQueueName(const QString &name);

    // Never null. When the file could not be opened the queue is there but not open, and every
    // operation of the record layer reports failure.
    NXDatabaseQueue *dbQueue() const { return m_dbQueue.get(); }
    NXSerialQueue *queue() const { return m_queue.get(); }

    // Statement texts. A null QString argument stands for an absent one and is written "(null)".
    static QString db_createTableName(const QString &table, const QString &colums);
    static QString db_insertIntoTableName(const QString &table, const QString &fromTable, const QString &colums);
    static QString db_deleteTableName(const QString &table);
    static QString db_updateTableName(const QString &table, const QString &toTable);
    static QString db_addColumTableName(const QString &table, const QString &colums);
    static QString db_saveTableName(const QString &table, const QString &keyStr, const QString &valueStr);
    static QString db_deleteObjectWithTableName(const QString &table, const QString &condition);
    static QString db_updateTableName(const QString &table, const QString &keyStr, const QString &condition);
    // Without a condition (null) there is no "where"; an empty condition gives "where " and nothing after.
    static QString db_findTableName(const QString &table, const QString &condition);

private:
    std::unique_ptr<NXDatabaseQueue> m_dbQueue;
    std::unique_ptr<NXSerialQueue> m_queue;
};
