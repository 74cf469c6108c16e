#pragma once

#include <atomic>

// The process-wide instance of a service reached through a class method (share()): the one the
// composition root made and installed, or, where nothing was installed (tests, tools), one made on
// first use by the caller's factory and never released.
template <typename T>
class ProcessInstance
{
public:
    // Makes `instance` the process-wide one (null: back to the fallback). The caller keeps ownership and
    // uninstalls it before destroying it.
    static void install(T *instance) { slot().store(instance); }
    // Uninstalls `instance` if it is the installed one.
    static void uninstall(T *instance)
    {
        T *expected = instance;
        slot().compare_exchange_strong(expected, nullptr);
    }
    static T *installed() { return slot().load(); }

    template <typename Make>
    static T *get(Make make)
    {
        if (T *instance = slot().load())
            return instance;
        static T *const fallback = make();
        return fallback;
    }

private:
    static std::atomic<T *> &slot()
    {
        static std::atomic<T *> instance{nullptr};
        return instance;
    }
};
