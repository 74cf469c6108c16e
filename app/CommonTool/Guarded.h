#pragma once

#include <QMutex>
#include <QMutexLocker>

#include <utility>

// A value shared between threads behind its own lock: get() returns a copy, set() replaces it, with() runs
// a function on the value under the lock (keep it short; it must not take another Guarded's lock).
template <typename T>
class Guarded
{
public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;

    T get() const
    {
        QMutexLocker lock(&m_mutex);
        return m_value;
    }
    void set(T value)
    {
        QMutexLocker lock(&m_mutex);
        m_value = std::move(value);
    }
    // Replaces the value and returns the one it had.
    T exchange(T value)
    {
        QMutexLocker lock(&m_mutex);
        std::swap(m_value, value);
        return value;
    }
    template <typename F>
    auto with(F &&f) -> decltype(f(std::declval<T &>()))
    {
        QMutexLocker lock(&m_mutex);
        return f(m_value);
    }

private:
    mutable QMutex m_mutex;
    T m_value{};
};
