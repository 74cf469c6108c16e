/*
 * Builds event records and appends them as JSON to one text file per tool object, whose name is
 * fixed at first use. saveStatisticsWithEventId takes the record from statisticsRecord, which asks
 * the registered session source who is signed in, then writes it under the object's lock. The
 * session source is shared by all tool objects and has a lock of its own.
 */
#include "Main/PVStatistics/QVPVStatisticsTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutexLocker>

#include <mutex>

#include "Category/NSDate+Formatter.h"
#include "Platform/AppPaths.h"

Q_LOGGING_CATEGORY(lcStatistics, "qv.statistics")

namespace {

std::mutex g_sessionMutex;
std::function<QVPVStatisticsTool::Session()> g_sessionSource;

} // namespace

QVPVStatisticsTool *QVPVStatisticsTool::share()
{
    // Never deleted, so the pointer stays valid even while other static objects are destroyed at
    // exit.
    static QVPVStatisticsTool *tool = new QVPVStatisticsTool(AppPaths::documentsDir() + QStringLiteral("/PVStatistics"));
    return tool;
}

QVPVStatisticsTool::QVPVStatisticsTool(const QString &basePath) : m_basePath(basePath) {}

QString QVPVStatisticsTool::statisticFilePath()
{
    QMutexLocker lock(&m_mutex);
    if (m_filePath.isEmpty()) {
        QString name = NSDate::currentTimeString();
        // Windows does not allow colons in file names. The name is built once and kept, so later
        // records land in the same file.
        name.remove(QLatin1Char(' '));
        name.replace(QLatin1Char(':'), QLatin1Char('-'));
        m_filePath = m_basePath + QLatin1Char('/') + name + QStringLiteral(".txt");
    }
    return m_filePath;
}

void QVPVStatisticsTool::setSessionSource(std::function<Session()> source)
{
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    g_sessionSource = std::move(source);
}

QVariantMap QVPVStatisticsTool::statisticsRecord(qint64 eventId, qint64 type) const
{
    Session session;
    {
        std::lock_guard<std::mutex> lock(g_sessionMutex);
        // The source runs while the lock is held, so it must not call setSessionSource, which
        // would deadlock on the same mutex.
        if (g_sessionSource)
            session = g_sessionSource();
    }
    QVariantMap record{
        {QStringLiteral("event_number"), eventId},
        {QStringLiteral("plat_type"), QStringLiteral("4")},
        {QStringLiteral("edition_number"), QCoreApplication::applicationVersion()},
        {QStringLiteral("event_time"), NSDate::currentTimeString()},
        {QStringLiteral("uid"), session.login ? session.uid : QString()},
        {QStringLiteral("uname"), session.login ? session.account : QString()},
    };
    if (type != kNoConfigType)
        record.insert(QStringLiteral("config_type"), type);
    // Absent texts are written as empty texts.
    for (const char *key : {"uid", "uname", "edition_number"}) {
        const QString k = QString::fromLatin1(key);
        // A null text and an empty one differ in Qt; QStringLiteral("") is empty but not null.
        if (record.value(k).toString().isNull())
            record.insert(k, QStringLiteral(""));
    }
    return record;
}

bool QVPVStatisticsTool::saveStatisticsWithEventId(qint64 eventId, qint64 type)
{
    const QVariantMap record = statisticsRecord(eventId, type);
    const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(record)).toJson(QJsonDocument::Indented)
                            + QByteArrayLiteral("------");
    // Fetched before the lock below: statisticFilePath takes the same non-recursive mutex and
    // would deadlock inside it.
    const QString path = statisticFilePath();
    QMutexLocker lock(&m_mutex);
    if (!QDir().mkpath(m_basePath)) {
        qCWarning(lcStatistics) << "cannot create" << m_basePath;
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        qCWarning(lcStatistics) << "cannot open" << path << file.errorString();
        return false;
    }
    // Flushing pushes Qt's buffer out, so a write error that shows up only then also makes the
    // result false.
    const bool written = file.write(text) == text.size() && file.flush();
    file.close();
    return written;
}

QString QVPVStatisticsTool::arrayToJSONString(const QVariantList &array)
{
    QString json = QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(array)).toJson(QJsonDocument::Indented));
    // Only layout breaks go; a line break inside a value is already escaped in JSON.
    json.remove(QLatin1Char('\n'));
    return json;
}
