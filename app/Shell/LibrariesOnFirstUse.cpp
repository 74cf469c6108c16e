// Three libraries are loaded when the client first needs them, not when the program starts: the crypto library
// (the platform link's sign-in and the update's signature), SQLite (the records, opened once signed in) and
// udev (the USB devices' watch). None of them is used before the login window is up, and mapping and
// relocating them at start cost the login window several milliseconds.
//
// Built into the client programs only. Each function the client calls is defined here under the library's
// own name (Shell/LibrariesOnFirstUse.h; the compiler holds each definition to the library's declaration)
// and, on its first call from any thread, resolved from its library, which is loaded once by its versioned
// name through the system's ordinary library search, as the program's own dependencies are, and stays for the
// life of the process. The linker then finds every call here and, linking only the libraries the program
// uses, leaves these out of the program's dependencies; the package names them
// (packaging/loaded_libraries.cpp). A library that cannot be loaded, or lacks a function, ends the program
// with the loader's words, as it would have at start.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

// Hidden: the definitions serve this program only, never a library that would look for the libraries' own.
#pragma GCC visibility push(hidden)
#include "Shell/LibrariesOnFirstUse.h"
#pragma GCC visibility pop

namespace {

#define QV_FIRST_USE_STRINGIFY2(x) #x
#define QV_FIRST_USE_STRINGIFY(x) QV_FIRST_USE_STRINGIFY2(x)

// The major versions the client was built against: another one is another interface.
constexpr char kCrypto[] = "libcrypto.so." QV_FIRST_USE_STRINGIFY(OPENSSL_VERSION_MAJOR);
constexpr char kSqlite[] = "libsqlite3.so.0";
constexpr char kUdev[] = "libudev.so.1";

[[noreturn]] void cannotLoad(const char *file, const char *why)
{
    std::fprintf(stderr, "qvclient: error while loading %s: %s\n", file, why ? why : "cannot be loaded");
    std::abort();
}

template <const char *File> void *library()
{
    static void *const handle = [] {
        void *h = ::dlopen(File, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            cannotLoad(File, ::dlerror());
        return h;
    }();
    return handle;
}

template <const char *File, typename F> F resolve(const char *name)
{
    void *p = ::dlsym(library<File>(), name);
    if (p == nullptr)
        cannotLoad(File, ::dlerror());
    return reinterpret_cast<F>(p);
}

} // namespace

#define QV_FIRST_USE_DEFINE(file, ret, name, params, args)                                                   \
    extern "C" ret name params                                                                               \
    {                                                                                                        \
        static const auto real = resolve<file, decltype(&::name)>(#name);                                    \
        return real args;                                                                                    \
    }
#define QV_FIRST_USE_CRYPTO(ret, name, params, args) QV_FIRST_USE_DEFINE(kCrypto, ret, name, params, args)
#define QV_FIRST_USE_SQLITE(ret, name, params, args) QV_FIRST_USE_DEFINE(kSqlite, ret, name, params, args)
#define QV_FIRST_USE_UDEV(ret, name, params, args) QV_FIRST_USE_DEFINE(kUdev, ret, name, params, args)

QV_CRYPTO_FUNCTIONS(QV_FIRST_USE_CRYPTO)
QV_SQLITE_FUNCTIONS(QV_FIRST_USE_SQLITE)
QV_UDEV_FUNCTIONS(QV_FIRST_USE_UDEV)
