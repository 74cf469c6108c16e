#include "ModelStore/NXSqlite.h"

#include "ModelStore/NXLog.h"
#include "Platform/QuitDeadline.h"

#include <QMetaType>

#include <sqlite3.h>

#include <algorithm>
#include <thread>

Q_LOGGING_CATEGORY(lcModelStore, "qv.modelstore")

namespace {

bool bindArgument(sqlite3_stmt *stmt, int index, const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        // A null QString still binds as text: only a missing value is NULL.
        if (value.typeId() == QMetaType::QString)
            return sqlite3_bind_text(stmt, index, "", 0, SQLITE_STATIC) == SQLITE_OK;
        if (value.typeId() == QMetaType::QByteArray)
            return sqlite3_bind_zeroblob(stmt, index, 0) == SQLITE_OK;
        return sqlite3_bind_null(stmt, index) == SQLITE_OK;
    }
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QByteArray utf8 = value.toString().toUtf8();
        return sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return sqlite3_bind_blob(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(stmt, index, value.toLongLong()) == SQLITE_OK;
    case QMetaType::ULongLong:
        // SQLite has no unsigned type: the bits are kept as a signed 64-bit value.
        return sqlite3_bind_int64(stmt, index, qint64(value.toULongLong())) == SQLITE_OK;
    case QMetaType::Float:
    case QMetaType::Double:
        return sqlite3_bind_double(stmt, index, value.toDouble()) == SQLITE_OK;
    default: {
        const QByteArray utf8 = value.toString().toUtf8();
        return sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    }
}

std::atomic<quint64> g_nextQueueSerial{1};

// The pauses between tries for a lock another connection holds, as SQLite's own busy wait makes them (short
// first, for a lock about to go), then the last one over and over.
constexpr int kLockRetryPausesMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

} // namespace

int NXSqliteConnection::waitForLock(void *connection, int tries)
{
    auto *self = static_cast<NXSqliteConnection *>(connection);
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0)
        self->m_lockWaitSince = now;
    const qint64 waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - self->m_lockWaitSince).count();
    // A quit gives the wait no more than the orderly part of it has left: a write still waiting then fails
    // (and says so) rather than being cut off by the quit's deadline halfway.
    const qint64 left = std::min<qint64>(kBusyWaitMs - waited, QuitDeadline::orderlyMsLeft());
    if (left <= 0)
        return 0;
    const int pause = kLockRetryPausesMs[std::min<size_t>(size_t(tries), std::size(kLockRetryPausesMs) - 1)];
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(pause, left)));
    return 1;
}

// A prepared statement the connection keeps, with whether a caller has it now and when it was last used.
struct NXKeptStatement
{
    sqlite3_stmt *stmt = nullptr;
    bool inUse = false;
    quint64 lastUse = 0;
    ~NXKeptStatement() { sqlite3_finalize(stmt); }
};

// ---------------------------------------------------------------------------------------------------------
// NXResultSet

NXResultSet::NXResultSet(sqlite3_stmt *stmt, std::shared_ptr<NXKeptStatement> kept)
    : m_stmt(stmt), m_kept(std::move(kept))
{
}

NXResultSet::NXResultSet(NXResultSet &&other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_kept(std::move(other.m_kept)),
      m_hasRow(std::exchange(other.m_hasRow, false)),
      m_done(std::exchange(other.m_done, false)),
      m_columns(std::move(other.m_columns))
{
}

NXResultSet &NXResultSet::operator=(NXResultSet &&other) noexcept
{
    if (this != &other) {
        close();
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_kept = std::move(other.m_kept);
        m_hasRow = std::exchange(other.m_hasRow, false);
        m_done = std::exchange(other.m_done, false);
        m_columns = std::move(other.m_columns);
    }
    return *this;
}

NXResultSet::~NXResultSet() { close(); }

void NXResultSet::close()
{
    if (m_stmt)
        NXSqliteConnection::release(m_stmt, m_kept);
    m_stmt = nullptr;
    m_kept.reset();
    m_hasRow = false;
}

bool NXResultSet::next()
{
    // Once the rows are through, stepping again would start the query over.
    if (!m_stmt || m_done)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        m_hasRow = true;
        return true;
    }
    if (rc != SQLITE_DONE) {
        sqlite3 *db = sqlite3_db_handle(m_stmt);
        qCWarning(lcModelStore, "SQLite error %d \"%s\" while reading: %s", rc, sqlite3_errmsg(db),
                  sqlite3_sql(m_stmt));
    }
    m_hasRow = false;
    m_done = true;
    return false;
}

int NXResultSet::columnCount() const { return m_stmt ? sqlite3_column_count(m_stmt) : 0; }

int NXResultSet::columnIndex(const QString &name) const
{
    if (!m_stmt)
        return -1;
    if (m_columns.isEmpty()) {
        const int count = sqlite3_column_count(m_stmt);
        for (int i = 0; i < count; ++i) {
            const QString column = QString::fromUtf8(sqlite3_column_name(m_stmt, i));
            m_columns.insert(column, i);
            m_columns.insert(column.toLower(), i);
        }
    }
    // Exact names first (the usual case, no allocation), then case-insensitively.
    const auto exact = m_columns.constFind(name);
    if (exact != m_columns.constEnd())
        return exact.value();
    return m_columns.value(name.toLower(), -1);
}

bool NXResultSet::readable(int column) const { return m_hasRow && column >= 0 && column < columnCount(); }

bool NXResultSet::isNullAt(int column) const
{
    return !readable(column) || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

QString NXResultSet::stringAt(int column) const
{
    if (isNullAt(column))
        return QString();
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    // An empty text stays an empty (not null) string.
    return text ? QString::fromUtf8(text, size) : QString(QLatin1String(""));
}

QByteArray NXResultSet::dataAt(int column) const
{
    if (isNullAt(column))
        return QByteArray();
    const void *bytes = sqlite3_column_blob(m_stmt, column);
    const int size = sqlite3_column_bytes(m_stmt, column);
    return QByteArray(static_cast<const char *>(bytes), size);
}

qint64 NXResultSet::longLongIntAt(int column) const
{
    return readable(column) ? sqlite3_column_int64(m_stmt, column) : 0;
}

double NXResultSet::doubleAt(int column) const
{
    return readable(column) ? sqlite3_column_double(m_stmt, column) : 0.0;
}

bool NXResultSet::columnIsNull(const QString &name) const { return isNullAt(columnIndex(name)); }

QString NXResultSet::stringForColumn(const QString &name) const { return stringAt(columnIndex(name)); }

QByteArray NXResultSet::dataForColumn(const QString &name) const { return dataAt(columnIndex(name)); }

qint64 NXResultSet::longLongIntForColumn(const QString &name) const { return longLongIntAt(columnIndex(name)); }

double NXResultSet::doubleForColumn(const QString &name) const { return doubleAt(columnIndex(name)); }

// ---------------------------------------------------------------------------------------------------------
// NXSqliteConnection

NXSqliteConnection::~NXSqliteConnection()
{
    // The kept statements are finalized before the connection closes (one a result set still holds goes
    // with the result set, and the connection closes after it).
    m_kept.clear();
    if (m_db)
        sqlite3_close_v2(m_db);
}

bool NXSqliteConnection::open(const QString &path)
{
    sqlite3 *db = nullptr;
    if (path.isEmpty()) {
        // SQLite would open a temporary database: work would seem to succeed and be lost.
        m_error = QStringLiteral("no database file: its folder cannot be used");
        return false;
    }
    const QByteArray file = path.toUtf8();
    // No SQLite mutex on the connection: NXDatabaseQueue already lets one work at a time reach it. A
    // database file that is a link is not opened.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    int rc = sqlite3_open_v2(file.constData(), &db, flags, nullptr);
    if (rc == SQLITE_OK) {
        // The file is the user's, and another process of theirs may be writing it: work waits a moment for its
        // lock instead of failing at once (and losing what it was to write). The first look waits too.
        sqlite3_busy_handler(db, &NXSqliteConnection::waitForLock, this);
        // Touch the file now, so that a file which is not a database fails here and not at first use. A file
        // whose lock another process still holds after the wait is opened all the same: the work that comes
        // later waits for the lock again.
        rc = sqlite3_exec(db, "PRAGMA schema_version;", nullptr, nullptr, nullptr);
        if (rc == SQLITE_BUSY)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) {
        m_error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        if (db)
            sqlite3_close_v2(db);
        return false;
    }
    m_db = db;
    m_error.clear();
    sqlite3_commit_hook(
        db,
        [](void *counter) {
            static_cast<std::atomic<quint64> *>(counter)->fetch_add(1, std::memory_order_relaxed);
            return 0; // the commit goes ahead
        },
        &m_commits);
    return true;
}

void NXSqliteConnection::logError(const char *what, const QString &sql)
{
    qCWarning(lcModelStore, "SQLite error %d \"%s\" %s: %s", sqlite3_errcode(m_db), sqlite3_errmsg(m_db), what,
              qPrintable(sql));
}

sqlite3_stmt *NXSqliteConnection::prepare(const QString &sql, const QVariantList &args,
                                          std::shared_ptr<NXKeptStatement> &kept)
{
    kept.reset();
    if (!m_db)
        return nullptr;
    sqlite3_stmt *stmt = nullptr;
    const auto found = m_kept.constFind(sql);
    if (found != m_kept.constEnd() && !found.value()->inUse) {
        kept = found.value();
        stmt = kept->stmt;
    } else {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK || !stmt) {
            logError("preparing", sql);
            sqlite3_finalize(stmt);
            return nullptr;
        }
        // A statement whose text is kept already but in use (a second reading of the same query inside
        // the first) is used once and finalized.
        if (found == m_kept.constEnd()) {
            if (m_kept.size() >= kKeptStatements) {
                auto oldest = m_kept.end();
                for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
                    if (!it.value()->inUse && (oldest == m_kept.end() || it.value()->lastUse < oldest.value()->lastUse))
                        oldest = it;
                }
                if (oldest != m_kept.end())
                    m_kept.erase(oldest);
            }
            if (m_kept.size() < kKeptStatements) {
                kept = std::make_shared<NXKeptStatement>();
                kept->stmt = stmt;
                m_kept.insert(sql, kept);
            }
        }
    }
    const int marks = sqlite3_bind_parameter_count(stmt);
    if (marks != args.size()) {
        qCWarning(lcModelStore, "statement has %d argument marks but %d values were given: %s", marks,
                  int(args.size()), qPrintable(sql));
        release(stmt, kept);
        return nullptr;
    }
    for (int i = 0; i < marks; ++i) {
        if (!bindArgument(stmt, i + 1, args.at(i))) {
            logError("binding", sql);
            release(stmt, kept);
            return nullptr;
        }
    }
    if (kept) {
        kept->inUse = true;
        kept->lastUse = ++m_useClock;
    }
    return stmt;
}

void NXSqliteConnection::release(sqlite3_stmt *stmt, const std::shared_ptr<NXKeptStatement> &kept)
{
    if (!kept) {
        sqlite3_finalize(stmt);
        return;
    }
    // Reset and unbound, it holds no lock and no value of the last caller's until it runs again.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    kept->inUse = false;
}

bool NXSqliteConnection::executeUpdate(const QString &sql, const QVariantList &args)
{
    std::shared_ptr<NXKeptStatement> kept;
    sqlite3_stmt *stmt = prepare(sql, args, kept);
    if (!stmt)
        return false;
    int rc = sqlite3_step(stmt);
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE)
        logError("executing", sql);
    release(stmt, kept);
    return rc == SQLITE_DONE;
}

NXResultSet NXSqliteConnection::executeQuery(const QString &sql, const QVariantList &args)
{
    std::shared_ptr<NXKeptStatement> kept;
    sqlite3_stmt *stmt = prepare(sql, args, kept);
    return stmt ? NXResultSet(stmt, std::move(kept)) : NXResultSet();
}

qint64 NXSqliteConnection::lastInsertRowId() const { return m_db ? sqlite3_last_insert_rowid(m_db) : 0; }

int NXSqliteConnection::changes() const { return m_db ? sqlite3_changes(m_db) : 0; }

bool NXSqliteConnection::tableExists(const QString &table)
{
    NXResultSet rs = executeQuery(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND lower(name) = ?"), {table.toLower()});
    return rs.next();
}

NXResultSet NXSqliteConnection::tableSchema(const QString &table)
{
    return executeQuery(QStringLiteral("SELECT * FROM pragma_table_info(?)"), {table});
}

// ---------------------------------------------------------------------------------------------------------
// NXDatabaseQueue

NXDatabaseQueue::NXDatabaseQueue(const QString &path) : m_path(path), m_serial(g_nextQueueSerial++)
{
    if (!m_connection.open(path))
        m_openError = m_connection.errorText();
}

NXDatabaseQueue::~NXDatabaseQueue() = default;

bool NXDatabaseQueue::enter()
{
    if (m_owner.load() == std::this_thread::get_id()) {
        qCCritical(lcModelStore, "database work started from inside other work on %s: refused",
                   qPrintable(m_path));
        return false;
    }
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id());
    return true;
}

void NXDatabaseQueue::leave()
{
    m_owner.store(std::thread::id());
    m_mutex.unlock();
}

bool NXDatabaseQueue::inDatabase(const std::function<void(NXSqliteConnection &)> &work)
{
    if (!isOpen() || !enter())
        return false;
    struct Leave {
        NXDatabaseQueue *q;
        ~Leave() { q->leave(); }
    } guard{this};
    work(m_connection);
    return true;
}

bool NXDatabaseQueue::inTransaction(const std::function<void(NXSqliteConnection &, bool &)> &work)
{
    if (!isOpen() || !enter())
        return false;
    struct Leave {
        NXDatabaseQueue *q;
        ~Leave() { q->leave(); }
    } guard{this};
    if (!m_connection.executeUpdate(QStringLiteral("BEGIN EXCLUSIVE TRANSACTION")))
        return false;
    bool rollback = false;
    work(m_connection, rollback);
    if (rollback) {
        m_connection.executeUpdate(QStringLiteral("ROLLBACK TRANSACTION"));
        return true;
    }
    if (!m_connection.executeUpdate(QStringLiteral("COMMIT TRANSACTION"))) {
        m_connection.executeUpdate(QStringLiteral("ROLLBACK TRANSACTION"));
        return false;
    }
    return true;
}
