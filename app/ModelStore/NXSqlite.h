#pragma once

// A thin access layer over the SQLite C API for the model database: one connection, statements with
// bound "?" arguments, result sets read by column name, and a database queue that serialises all work
// on the connection (plain or inside a transaction).

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;

// The rows of one query. Valid only inside the database work that ran the query; move-only.
class NXResultSet
{
public:
    NXResultSet() = default;
    NXResultSet(NXResultSet &&other) noexcept;
    NXResultSet &operator=(NXResultSet &&other) noexcept;
    NXResultSet(const NXResultSet &) = delete;
    NXResultSet &operator=(const NXResultSet &) = delete;
    ~NXResultSet();

    // False when the query failed to prepare or bind (then there are no rows).
    bool isValid() const { return m_stmt != nullptr; }
    // Steps to the next row; true while a row is current.
    bool next();

    int columnCount() const;
    // Index of a named column (case-insensitive, as SQLite names are), -1 when there is none.
    int columnIndex(const QString &name) const;
    bool columnIsNull(const QString &name) const;
    // NULL (or an unknown column) reads as a null string, a null byte array and 0.
    QString stringForColumn(const QString &name) const;
    QByteArray dataForColumn(const QString &name) const;
    qint64 longLongIntForColumn(const QString &name) const;
    double doubleForColumn(const QString &name) const;

private:
    friend class NXSqliteConnection;
    explicit NXResultSet(sqlite3_stmt *stmt);
    void close();

    sqlite3_stmt *m_stmt = nullptr;
    bool m_hasRow = false;
    QHash<QString, int> m_columns; // column name, and its lower-cased form -> index
};

// One open SQLite connection. Not thread-safe on its own: reach it only through NXDatabaseQueue.
class NXSqliteConnection
{
public:
    NXSqliteConnection() = default;
    NXSqliteConnection(const NXSqliteConnection &) = delete;
    NXSqliteConnection &operator=(const NXSqliteConnection &) = delete;
    ~NXSqliteConnection();

    // Opens (creating when missing) the database file; on failure errorText() says why.
    bool open(const QString &path);
    bool isOpen() const { return m_db != nullptr; }
    QString errorText() const { return m_error; }

    // Runs one statement with its "?" marks bound to args in order. Texts bind as text, integers and
    // booleans as integer, floating numbers as real, byte arrays as blob, an invalid QVariant as NULL.
    bool executeUpdate(const QString &sql, const QVariantList &args = {});
    NXResultSet executeQuery(const QString &sql, const QVariantList &args = {});
    qint64 lastInsertRowId() const;
    int changes() const;

    bool tableExists(const QString &table);
    // One row per column of the stored table, in column order; the column's name is in the field "name".
    NXResultSet tableSchema(const QString &table);

private:
    sqlite3_stmt *prepare(const QString &sql, const QVariantList &args);
    void logError(const char *what, const QString &sql);

    sqlite3 *m_db = nullptr;
    QString m_error;
};

// The database queue: the one connection of a database file, with all work on it run one at a time,
// synchronously on the calling thread. Not re-entrant: work may not start more work on the same queue.
class NXDatabaseQueue
{
public:
    explicit NXDatabaseQueue(const QString &path);
    NXDatabaseQueue(const NXDatabaseQueue &) = delete;
    NXDatabaseQueue &operator=(const NXDatabaseQueue &) = delete;
    ~NXDatabaseQueue();

    bool isOpen() const { return m_connection.isOpen(); }
    QString path() const { return m_path; }
    QString openError() const { return m_openError; }
    // Unique per queue made in this process (never reused, unlike an address).
    quint64 serial() const { return m_serial; }

    // Runs the work with the connection. False, without running it, when the database is not open or
    // when called from inside work already running on this queue.
    bool inDatabase(const std::function<void(NXSqliteConnection &)> &work);
    // Runs the work inside a transaction: committed when the work leaves rollback clear, rolled back when
    // it sets it. False when the work could not run or the transaction could not begin or commit.
    bool inTransaction(const std::function<void(NXSqliteConnection &, bool &rollback)> &work);

private:
    bool enter();
    void leave();

    QString m_path;
    QString m_openError;
    quint64 m_serial;
    NXSqliteConnection m_connection;
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
};
