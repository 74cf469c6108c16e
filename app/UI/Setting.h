#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QVariant>

#include <memory>
#include <type_traits>

#include "CommonTool/HelpMethod.h"
#include "Platform/UserDefaultsStore.h"

namespace UI {

class IClock;

// Coalesces writes to the user defaults: a write lands in memory at once and reaches the store (and its
// file) on a short timer, many keys in one file write; the pending writes also go at quit. Reads through
// it see the newest value, written or pending. Safe from any thread.
class SettingsWriter
{
public:
    static SettingsWriter &instance();

    // The delay between the first pending write and the flush.
    static constexpr double kFlushDelaySeconds = 0.25;

    QVariant read(const QString &key) const;
    // An invalid value removes the key.
    void write(const QString &key, const QVariant &value);
    // Writes every pending value to the store and the store to its file now.
    void flush();

    int pendingCount() const;
    // Number of flushes that wrote something, since start (tests read it).
    quint64 flushCount() const;

    // The clock of the flush timer; null goes back to the main clock. Pending writes are flushed first.
    void setClock(IClock *clock);

private:
    SettingsWriter();

    mutable QMutex m_mutex;
    QHash<QString, QVariant> m_pending;
    std::shared_ptr<dispatchAfter> m_timer;
    IClock *m_clock = nullptr;
    quint64 m_flushes = 0;
};

namespace detail {

template <typename T>
T fromStored(const QVariant &stored, const T &fallback)
{
    if (!stored.isValid())
        return fallback;
    if constexpr (std::is_same_v<T, bool>)
        return UserDefaultsStore::toBool(stored);
    else if constexpr (std::is_integral_v<T>)
        return static_cast<T>(UserDefaultsStore::toInteger(stored));
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(UserDefaultsStore::toDouble(stored));
    else if constexpr (std::is_same_v<T, QString>)
        return UserDefaultsStore::toString(stored);
    else if constexpr (std::is_same_v<T, QVariant>)
        return stored;
    else
        return stored.canConvert<T>() ? stored.value<T>() : fallback;
}

} // namespace detail

// A typed handle on one user default: the key and its default are declared once, where the handle is
// defined. An absent key reads as the default.
//
//   inline const UI::Setting<bool> kLineupIsSelect{QStringLiteral("lineupIsSelect"), false};
template <typename T>
class Setting
{
public:
    Setting(QString key, T defaultValue)
        : m_key(std::move(key))
        , m_default(std::move(defaultValue))
    {
    }

    const QString &key() const { return m_key; }
    const T &defaultValue() const { return m_default; }

    T value() const { return detail::fromStored<T>(SettingsWriter::instance().read(m_key), m_default); }
    operator T() const { return value(); }
    bool isSet() const { return SettingsWriter::instance().read(m_key).isValid(); }

    void set(const T &value) const { SettingsWriter::instance().write(m_key, QVariant::fromValue(value)); }
    // Removes the stored value; reads give the default again.
    void reset() const { SettingsWriter::instance().write(m_key, QVariant()); }

private:
    QString m_key;
    T m_default;
};

} // namespace UI
