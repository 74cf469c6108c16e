#include "UI/Setting.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include "UI/Clock.h"

Q_LOGGING_CATEGORY(lcSetting, "qv.ui.setting")

namespace UI {

namespace {

void flushAtExit()
{
    SettingsWriter::instance().flush();
}

} // namespace

SettingsWriter::SettingsWriter() = default;

SettingsWriter &SettingsWriter::instance()
{
    static SettingsWriter *writer = [] {
        auto *created = new SettingsWriter;
        // Pending writes reach the file when the application quits, and at the latest when the
        // application object goes (tests and tools that never run the event loop to its end).
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, &flushAtExit);
        qAddPostRoutine(&flushAtExit);
        return created;
    }();
    return *writer;
}

QVariant SettingsWriter::read(const QString &key) const
{
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_pending.constFind(key);
        if (it != m_pending.constEnd())
            return *it;
    }
    return UserDefaultsStore::standard()->value(key);
}

void SettingsWriter::write(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&m_mutex);
    m_pending.insert(key, value);
    if (m_timer && m_timer->state() == 0)
        return;
    IClock &clock = m_clock ? *m_clock : mainClock();
    lock.unlock();
    auto timer = clock.callLater(kFlushDelaySeconds, [this] { flush(); });
    lock.relock();
    m_timer = std::move(timer);
}

void SettingsWriter::flush()
{
    const auto store = UserDefaultsStore::standard();
    {
        // The values move into the store's memory under the lock, so a read never falls between the
        // pending map and the store; only the file write happens outside it.
        QMutexLocker lock(&m_mutex);
        if (m_timer)
            m_timer->cancel();
        m_timer.reset();
        if (m_pending.isEmpty())
            return;
        for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it) {
            if (!it.value().isValid())
                store->remove(it.key());
            else if (!store->setValue(it.key(), it.value()))
                qCWarning(lcSetting) << "not a property-list value, not stored:" << it.key();
        }
        m_pending.clear();
        ++m_flushes;
    }
    if (!store->synchronize())
        qCWarning(lcSetting) << "user defaults not written to" << store->path();
}

int SettingsWriter::pendingCount() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_pending.size());
}

quint64 SettingsWriter::flushCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_flushes;
}

void SettingsWriter::setClock(IClock *clock)
{
    flush();
    QMutexLocker lock(&m_mutex);
    m_clock = clock;
}

} // namespace UI
