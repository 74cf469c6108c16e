#pragma once
// An environment variable set for the life of the object; the old value (or its absence) comes back after it.

#include <QByteArray>
#include <QtGlobal>

#include <ctime>
#include <optional>

namespace qvtest {

class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

// The process's time zone (TZ) for the life of the object, read again by the C library on each change, so
// that local times are this zone's; the old zone comes back after it.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char *zone) : m_env(std::in_place, "TZ", QByteArray(zone)) { ::tzset(); }
    ~ScopedTimeZone()
    {
        m_env.reset();
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    std::optional<ScopedEnv> m_env;
};

} // namespace qvtest
