#pragma once
// UC::Singleton<T>: makes T a one-instance class. The object registers itself on construction
// and clears the registration on destruction; a second live instance, or a lookup when none
// exists, is a programming error.

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace UC {

template <typename T>
class Singleton
{
public:
    Singleton()
    {
        T *expected = nullptr;
        if (!mpSingleton.compare_exchange_strong(expected, static_cast<T *>(this)))
            fail("!mpSingleton");
    }
    ~Singleton()
    {
        if (mpSingleton.exchange(nullptr) == nullptr)
            fail("mpSingleton");
    }
    Singleton(const Singleton &) = delete;
    Singleton &operator=(const Singleton &) = delete;

    static T &getSingleton()
    {
        T *p = mpSingleton.load();
        if (p == nullptr)
            fail("mpSingleton");
        return *p;
    }
    static T *getSingletonPtr() { return mpSingleton.load(); }

private:
    [[noreturn]] static void fail(const char *what)
    {
        std::fprintf(stderr, "Singleton assertion failed: %s\n", what);
        std::abort();
    }

    static inline std::atomic<T *> mpSingleton{nullptr};
};

} // namespace UC
