/*
 * Keeps the user defaults as a map in memory, loaded once from a property-list file and written
 * back whole. Setters change only the map and raise m_generation; synchronize() writes on the
 * calling thread, synchronizeLater() leaves that to one background thread. m_lock guards the map
 * and its generation, m_fileMutex the writing, m_laterMutex the background thread's flags;
 * synchronize() takes m_fileMutex before m_lock. The conversions at the end turn a stored value of
 * another type into the one wanted, or into zero, false or an empty string.
 */
#include "Platform/UserDefaultsStore.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QReadLocker>
#include <QWriteLocker>

#include <QRegularExpression>

#include <cmath>
#include <mutex>
#include <limits>

#include "Platform/AppPaths.h"
#include "Platform/PropertyList.h"
#include "Platform/UnsavedSettings.h"

Q_LOGGING_CATEGORY(lcDefaults, "qv.defaults")

namespace {

std::mutex g_standardMutex;
std::shared_ptr<UserDefaultsStore> g_standard;

bool isReal(const QVariant &value)
{
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// The leading decimal integer of a text: blanks, an optional sign, digits; 0 when there are none.
// Saturates instead of overflowing.
qint64 leadingInteger(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            break;
        const int digit = c - u'0';
        // Checked before multiplying, so that value * 10 + digit cannot overflow. For
        // "9223372036854775808" value is 922337203685477580 and the bound for digit 8 is
        // 922337203685477579, so the result saturates; a last digit 7 raises the bound to
        // 922337203685477580 and the number is kept exactly.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// The leading decimal number of a text ("2.5abc" is 2.5); 0 when there is none.
double leadingReal(const QString &text)
{
    static const QRegularExpression number(
        QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return 0.0;
    bool ok = false;
    const double d = match.captured(1).toDouble(&ok);
    return ok ? d : 0.0;
}

} // namespace

// Goes by the stored type, not by what QVariant could convert: the text "12" is no number here,
// while a bool is one.
bool UserDefaultsStore::isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

UserDefaultsStore::UserDefaultsStore(const QString &path) : m_path(path)
{
    if (!QFile::exists(m_path))
        return;
    QString error;
    const QVariant content = PropertyList::readFile(m_path, &error);
    if (content.typeId() == QMetaType::QVariantMap) {
        m_values = content.toMap();
        return;
    }
    // Keep the damaged file for inspection instead of overwriting it with the next save.
    const QString aside = m_path + QStringLiteral(".bad");
    // QFile::rename() does not replace an existing file, so an older .bad copy has to go first.
    // The store then starts out empty.
    QFile::remove(aside);
    const bool moved = QFile::rename(m_path, aside);
    qCWarning(lcDefaults).noquote() << "user defaults" << m_path << "unreadable:"
                                    << (error.isEmpty() ? QStringLiteral("not a dictionary") : error)
                                    << (moved ? QStringLiteral("(kept as %1)").arg(aside) : QString());
}

QString UserDefaultsStore::defaultPath()
{
    return AppPaths::configDir() + QStringLiteral("/UserDefaults.plist");
}

std::shared_ptr<UserDefaultsStore> UserDefaultsStore::standard()
{
    // Held across the creation, so that two threads asking at once cannot load two stores from one
    // file.
    std::lock_guard<std::mutex> lock(g_standardMutex);
    if (!g_standard)
        g_standard = std::make_shared<UserDefaultsStore>(defaultPath());
    return g_standard;
}

void UserDefaultsStore::setStandard(std::shared_ptr<UserDefaultsStore> store)
{
    std::lock_guard<std::mutex> lock(g_standardMutex);
    g_standard = std::move(store);
}

QVariant UserDefaultsStore::value(const QString &key) const
{
    QReadLocker lock(&m_lock);
    return m_values.value(key);
}

bool UserDefaultsStore::contains(const QString &key) const
{
    QReadLocker lock(&m_lock);
    return m_values.contains(key);
}

QVariantMap UserDefaultsStore::snapshot() const
{
    QReadLocker lock(&m_lock);
    return m_values;
}

bool UserDefaultsStore::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        remove(key);
        return true;
    }
    // One value that cannot be written would make saving the whole map fail, so it is refused
    // here; the old value and the generation stay as they are.
    if (!PropertyList::isPropertyListValue(value))
        return false;
    QWriteLocker lock(&m_lock);
    m_values.insert(key, value);
    ++m_generation;
    return true;
}

void UserDefaultsStore::remove(const QString &key)
{
    QWriteLocker lock(&m_lock);
    if (m_values.remove(key) > 0)
        ++m_generation;
}

UserDefaultsStore::~UserDefaultsStore()
{
    {
        // Set under the mutex: otherwise the thread could check the flag, miss the wake-up and
        // sleep on, and join() would never return.
        std::lock_guard lock(m_laterMutex);
        m_laterStop = true;
    }
    m_laterWake.notify_all();
    if (m_laterWriter.joinable())
        m_laterWriter.join();
}

void UserDefaultsStore::synchronizeLater()
{
    {
        std::lock_guard lock(m_laterMutex);
        // Requests made before the thread takes the flag share one write; one made during a write
        // sets it again and gets a further round.
        m_laterDue = true;
        if (!m_laterWriter.joinable()) {
            m_laterWriter = std::thread([this] {
                std::unique_lock lock(m_laterMutex);
                for (;;) {
                    m_laterWake.wait(lock, [this] { return m_laterDue || m_laterStop; });
                    // Due is looked at before stop, so a write asked for just before destruction
                    // is still done.
                    if (m_laterDue) {
                        m_laterDue = false;
                        m_laterWriting = true;
                        // Unlocked while the disk is busy, so synchronizeLater() does not wait for
                        // it; m_laterWriting tells waitForLaterWrites() that the write is still
                        // going on.
                        lock.unlock();
                        synchronize();
                        lock.lock();
                        m_laterWriting = false;
                        m_laterWake.notify_all();
                        continue;
                    }
                    return; // stopping, nothing due
                }
            });
        }
    }
    m_laterWake.notify_all();
}

void UserDefaultsStore::waitForLaterWrites()
{
    std::unique_lock lock(m_laterMutex);
    // Returns at once when no later write was ever asked for. Coming back means the writes were
    // tried, not that they succeeded.
    m_laterWake.wait(lock, [this] { return (!m_laterDue && !m_laterWriting) || !m_laterWriter.joinable(); });
}

bool UserDefaultsStore::synchronize()
{
    // One writer at a time, and each writer takes its snapshot after it got the file: the last write
    // always carries the newest content, whatever order concurrent savers arrive in.
    QMutexLocker fileLock(&m_fileMutex);
    QVariantMap content;
    quint64 generation = 0;
    {
        // Content and generation are read under one lock so that they belong together: a change
        // slipping between them could be marked as written without being in the file. The lock is
        // released before the disk work, which therefore holds up no reader or setter.
        QReadLocker lock(&m_lock);
        content = m_values;
        generation = m_generation;
    }
    if (m_everWritten && generation == m_writtenGeneration)
        return true; // a writer before us already stored this content
    QString error;
    // The folder is private first, so the file is never readable by others, even for a moment.
    // A write that fails is said once a run (UnsavedSettings): a full disk fails every later one too.
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!AppPaths::ensureDir(folder)) {
        UnsavedSettings::report(folder, QStringLiteral("the folder cannot be made or used"));
        return false;
    }
    if (!PropertyList::writeFile(m_path, content, &error)) {
        UnsavedSettings::report(folder, error);
        return false;
    }
    // Recorded only after success, so a failed write is tried again at the next call even when
    // nothing has changed.
    m_writtenGeneration = generation;
    m_everWritten = true;
    return true;
}

bool UserDefaultsStore::toBool(const QVariant &value)
{
    if (isNumber(value)) {
        if (isReal(value))
            return value.toDouble() != 0.0;
        return value.toLongLong() != 0 || value.toULongLong() != 0;
    }
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        // The number 0.5 is true, but the text "0.5" is false, as only its leading integer 0
        // counts; "no" gives 0 too.
        return leadingInteger(text) != 0;
    }
    return false;
}

qint64 UserDefaultsStore::toInteger(const QVariant &value)
{
    if (isNumber(value)) {
        if (isReal(value)) {
            const double d = value.toDouble();
            // NaN fails both comparisons below, so it is caught first. The bounds are 2^63 and
            // -2^63: casting a double outside the qint64 range is undefined, so such values
            // saturate. Within it the cast drops the fraction: -2.9 becomes -2.
            if (std::isnan(d))
                return 0;
            if (d >= 9.2233720368547758e18)
                return std::numeric_limits<qint64>::max();
            if (d <= -9.2233720368547758e18)
                return std::numeric_limits<qint64>::min();
            return static_cast<qint64>(d);
        }
        return value.toLongLong();
    }
    if (value.typeId() == QMetaType::QString)
        return leadingInteger(value.toString());
    return 0;
}

double UserDefaultsStore::toDouble(const QVariant &value)
{
    if (isNumber(value))
        return value.toDouble();
    if (value.typeId() == QMetaType::QString)
        return leadingReal(value.toString());
    return 0.0;
}

QString UserDefaultsStore::toString(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    if (isNumber(value)) {
        if (value.typeId() == QMetaType::Bool)
            return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        if (isReal(value))
            return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        // Through toLongLong() an unsigned value above the signed range would come out negative:
        // 18446744073709551615 as -1.
        if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong)
            return QString::number(value.toULongLong());
        return QString::number(value.toLongLong());
    }
    return QString();
}
