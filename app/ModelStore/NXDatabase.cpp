#include "ModelStore/NXDatabase.h"

#include "ModelStore/NXLog.h"
#include "Platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The text an argument gives in a statement: absent (null) arguments read "(null)".
QString arg(const QString &value) { return value.isNull() ? QStringLiteral("(null)") : value; }

// <cachesDir>/<name>/<name>.sqlite with its folders made; usable is false when the folders cannot be had
// (a link or folder of another user on the way), and nothing is made there then.
QString preparedPath(const QString &name, const QString &cachesDir, bool &usable)
{
    const QString folder = QDir::cleanPath(cachesDir + QLatin1Char('/') + name);
    const QString file = folder + QLatin1Char('/') + QStringLiteral("%1.sqlite").arg(name);
    // The folders are the user's alone (0700) and the database file 0600; the database's journal files
    // take the file's mode.
    usable = AppPaths::ensureDir(QDir::cleanPath(cachesDir)) && AppPaths::ensureDir(folder);
    if (!usable)
        return file;
    // A link (or anything but a plain file) where the database goes is replaced, never followed: the
    // database's tables would otherwise land in whatever file it points to.
    const QByteArray native = QFile::encodeName(file);
    struct stat st{};
    if (::lstat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        qCWarning(lcModelStore, "%s is not a plain file; replacing it", qPrintable(file));
        if (::unlink(native.constData()) != 0)
            ::rmdir(native.constData());
    }
    AppPaths::makePrivateFile(file);
    return file;
}

} // namespace

NXDatabase &NXDatabase::share()
{
    // Deliberately never destroyed: work queued late in the process must not race static destruction,
    // and the database stays open until the process ends. Its work queue's thread ends as the process does,
    // before the static objects its work uses (the record types, the table registry) are destroyed: what is
    // queued then runs first.
    static NXDatabase *const instance = [] {
        auto *database = new NXDatabase(AppPaths::cacheDir());
        std::atexit([] { share().queue()->finish(); });
        return database;
    }();
    return *instance;
}

NXDatabase::NXDatabase(const QString &cachesDir)
{
    bool usable = false;
    const QString path = preparedPath(QStringLiteral("NX"), cachesDir, usable);
    // Without usable folders the queue opens nothing (and every model operation reports failure).
    m_dbQueue = std::make_unique<NXDatabaseQueue>(usable ? path : QString());
    m_queue = dbQueueWithQueueName(QStringLiteral("NXDB"));
    if (m_dbQueue->isOpen())
        qCDebug(lcModelStore, "%s", qPrintable(path));
    else
        qCCritical(lcModelStore, "cannot open the model database %s (%s): every model operation will fail",
                   qPrintable(path), qPrintable(m_dbQueue->openError()));
}

NXDatabase::~NXDatabase() = default;

QString NXDatabase::dbPathWithDBName(const QString &name) { return dbPathWithDBName(name, AppPaths::cacheDir()); }

QString NXDatabase::dbPathWithDBName(const QString &name, const QString &cachesDir)
{
    bool usable = false;
    return preparedPath(name, cachesDir, usable);
}

std::unique_ptr<NXSerialQueue> NXDatabase::dbQueueWithQueueName(const QString &name)
{
    return std::make_unique<NXSerialQueue>(QStringLiteral("com.%1.sqlite.queue").arg(name),
                                           QStringLiteral("%1.sqlite").arg(name));
}

QString NXDatabase::db_createTableName(const QString &table, const QString &colums)
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS ") + arg(table) + QLatin1Char('(') + arg(colums)
           + QStringLiteral(");");
}

QString NXDatabase::db_insertIntoTableName(const QString &table, const QString &fromTable, const QString &colums)
{
    return QStringLiteral("INSERT INTO ") + arg(table) + QStringLiteral(" (") + arg(colums)
           + QStringLiteral(") SELECT ") + arg(colums) + QStringLiteral(" from ") + arg(fromTable);
}

QString NXDatabase::db_deleteTableName(const QString &table) { return QStringLiteral("DROP table ") + arg(table); }

QString NXDatabase::db_updateTableName(const QString &table, const QString &toTable)
{
    return QStringLiteral("ALTER TABLE ") + arg(table) + QStringLiteral(" RENAME TO ") + arg(toTable);
}

QString NXDatabase::db_addColumTableName(const QString &table, const QString &colums)
{
    return QStringLiteral("ALTER TABLE ") + arg(table) + QStringLiteral(" ADD COLUMN ") + arg(colums)
           + QLatin1Char(' ');
}

QString NXDatabase::db_saveTableName(const QString &table, const QString &keyStr, const QString &valueStr)
{
    return QStringLiteral("INSERT INTO ") + arg(table) + QLatin1Char('(') + arg(keyStr) + QStringLiteral(") VALUES (")
           + arg(valueStr) + QStringLiteral(");");
}

QString NXDatabase::db_deleteObjectWithTableName(const QString &table, const QString &condition)
{
    return QStringLiteral("DELETE FROM ") + arg(table) + QStringLiteral(" where ") + arg(condition)
           + QLatin1Char(' ');
}

QString NXDatabase::db_updateTableName(const QString &table, const QString &keyStr, const QString &condition)
{
    return QStringLiteral("UPDATE ") + arg(table) + QStringLiteral(" SET ") + arg(keyStr) + QStringLiteral(" WHERE ")
           + arg(condition) + QStringLiteral(" = ?;");
}

QString NXDatabase::db_findTableName(const QString &table, const QString &condition)
{
    if (condition.isNull())
        return QStringLiteral("SELECT * FROM ") + arg(table);
    return QStringLiteral("SELECT * FROM ") + arg(table) + QStringLiteral(" where ") + condition;
}
