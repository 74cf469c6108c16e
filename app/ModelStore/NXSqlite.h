#pragma once

// A thin access layer over the SQLite C API for the model database: one connection, statements with
// bound "?" arguments, result sets read by column name or index, and a database queue that serialises all
// work on the connection (plain or inside a transaction). The connection keeps the statements it ran most
// recently prepared, so a statement run again (a list re-read, a repeat check, a batch of inserts) is
// only bound and stepped.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;
struct NXKeptStatement;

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

    // The same by column index (from columnIndex, looked up once per query rather than once per row); an
    // index of -1 reads as an unknown column.
    bool isNullAt(int column) const;
    QString stringAt(int column) const;
    QByteArray dataAt(int column) const;
    qint64 longLongIntAt(int column) const;
    double doubleAt(int column) const;

private:
    friend class NXSqliteConnection;
    // kept: the connection's entry for the statement, which is then reset and handed back on close
    // instead of finalized.
    NXResultSet(sqlite3_stmt *stmt, std::shared_ptr<NXKeptStatement> kept);
    void close();
    bool readable(int column) const;

    sqlite3_stmt *m_stmt = nullptr;
    std::shared_ptr<NXKeptStatement> m_kept;
    bool m_hasRow = false;
    bool m_done = false;
    mutable QHash<QString, int> m_columns; // column name, and its lower-cased form -> index; made on first use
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
    // Write transactions committed on the connection since it was opened (each statement run outside a
    // transaction commits its own, with its own sync of the file). Any thread.
    quint64 commits() const { return m_commits.load(std::memory_order_relaxed); }

    bool tableExists(const QString &table);
    // One row per column of the stored table, in column order; the column's name is in the field "name".
    NXResultSet tableSchema(const QString &table);

    // How many prepared statements the connection keeps (the least recently used one goes first).
    static constexpr int kKeptStatements = 32;
    // How long a statement waits for a lock another connection to the file holds before it fails; once a
    // quit has begun, no longer than the quit's orderly part has left (QuitDeadline::orderlyMsLeft).
    static constexpr int kBusyWaitMs = 1000;

private:
    friend class NXResultSet;
    // The statement for sql with args bound: a kept one when there is one not in use (else a new one,
    // kept when there is room), marked in use; null when it cannot be prepared or bound. kept is set to
    // the entry of a kept statement, null for one the caller finalizes.
    sqlite3_stmt *prepare(const QString &sql, const QVariantList &args, std::shared_ptr<NXKeptStatement> &kept);
    // Resets a statement after use: a kept one goes back to the connection, any other is finalized.
    static void release(sqlite3_stmt *stmt, const std::shared_ptr<NXKeptStatement> &kept);
    void logError(const char *what, const QString &sql);
    // SQLite's busy handler: true (another try after a pause) while the statement may still wait.
    static int waitForLock(void *connection, int tries);

    sqlite3 *m_db = nullptr;
    QString m_error;
    QHash<QString, std::shared_ptr<NXKeptStatement>> m_kept;
    quint64 m_useClock = 0;
    std::atomic<quint64> m_commits{0};
    // When the statement now waiting for a lock began to wait.
    std::chrono::steady_clock::time_point m_lockWaitSince;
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
    // Write transactions committed on the database so far (NXSqliteConnection::commits). Any thread.
    quint64 commits() const { return m_connection.commits(); }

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
