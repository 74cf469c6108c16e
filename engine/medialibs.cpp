/*
 * Loads the media libraries at run time and fills one table of function pointers per group. An
 * accessor such as codec() calls get() on its Loaded object, which runs loadInto() for that group
 * and publishes the finished table through an atomic pointer. loadInto() opens the files through a
 * Handles object, resolves every function into a local table and copies it out only when none is
 * missing. A failed load leaves the pointer null, adds its reason to the shared error text and is
 * not tried again.
 */
#include "medialibs.h"

#include "misc.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace UC::media {

namespace {

// Two levels are needed: the outer macro expands its argument before the inner one quotes it. With
// a major version of 58 the name ends in "58"; with one level it would end in the macro's own
// name.
#define UC_MEDIA_STRINGIFY2(x) #x
#define UC_MEDIA_STRINGIFY(x) UC_MEDIA_STRINGIFY2(x)

// The versions the engine was built against: another major version is another interface.
const char *const kCodecFiles[] = {"libavutil.so." UC_MEDIA_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                                   "libavcodec.so." UC_MEDIA_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), nullptr};
const char *const kSdlFiles[] = {"libSDL2-2.0.so.0", nullptr};
const char *const kResamplerFiles[] = {"libsamplerate.so.0", nullptr};
const char *const kScalerFiles[] = {"libavutil.so." UC_MEDIA_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                                    "libswscale.so." UC_MEDIA_STRINGIFY(LIBSWSCALE_VERSION_MAJOR), nullptr};

// Guards errors, since groups have separate once flags and can fail on different threads at the
// same time.
std::mutex errorMutex;
std::string errors;

void noteError(const std::string &error)
{
    writeToLog("media: %s\n", error.c_str());
    const std::lock_guard<std::mutex> lock(errorMutex);
    if (!errors.empty())
        errors += "; ";
    errors += error;
}

// The opened files of one load; closed again unless the load succeeds.
class Handles
{
public:
    // Until keep() is called, each early return, including those inside UC_MEDIA_RESOLVE, closes
    // the files opened so far.
    ~Handles()
    {
        if (!m_keep) {
            for (void *h : m_handles)
                ::dlclose(h);
        }
    }
    bool open(const char *const *files, std::string &error)
    {
        for (const char *const *f = files; f && *f; ++f) {
            // RTLD_NOW makes an unresolved function symbol fail here instead of at some later
            // call. RTLD_LOCAL keeps the library's names out of the global scope, so functions are
            // looked up through the handle.
            void *h = ::dlopen(*f, RTLD_NOW | RTLD_LOCAL);
            if (h == nullptr) {
                // Read at once, because a later dl call can replace the message; it may also be
                // null.
                const char *why = ::dlerror();
                error = why ? why : std::string(*f) + ": cannot be loaded";
                return false;
            }
            m_handles.push_back(h);
        }
        // A null or empty list is an error, not a load with nothing in it.
        if (m_handles.empty()) {
            error = "no library named";
            return false;
        }
        return true;
    }
    // The function from the last file that has it (each file's own before what it depends on).
    template <typename F> bool resolve(F &out, const char *name, std::string &error)
    {
        for (auto it = m_handles.rbegin(); it != m_handles.rend(); ++it) {
            if (void *p = ::dlsym(*it, name)) {
                // dlsym checks only the name. The type comes from the headers at build time, which
                // is why the files are opened by versioned name.
                out = reinterpret_cast<F>(p);
                return true;
            }
        }
        error = std::string("no function ") + name + " in the media libraries";
        return false;
    }
    void keep() { m_keep = true; }

private:
    std::vector<void *> m_handles;
    bool m_keep = false;
};

// Expects locals named handles, loaded and error, and returns from the function that uses it.
#define UC_MEDIA_RESOLVE(name)                                                                               \
    if (!handles.resolve(loaded.name, #name, error))                                                         \
        return false;

// group is either null or points at storage in the same object, so a Loaded must stay where it is.
template <typename Group> struct Loaded
{
    std::once_flag once;
    std::atomic<const Group *> group{nullptr};
    Group storage;

    const Group *get(const char *const *files)
    {
        // A failed load also returns normally and so uses up the flag: later calls skip the load
        // and get nullptr.
        std::call_once(once, [this, files] {
            std::string error;
            if (loadInto(storage, files, error))
                group.store(&storage, std::memory_order_release);
            else
                noteError(error);
        });
        return group.load(std::memory_order_acquire);
    }
};

Loaded<Codec> codecGroup;
Loaded<Sdl> sdlGroup;
Loaded<Resampler> resamplerGroup;
Loaded<Scaler> scalerGroup;

} // namespace

// On failure out is left untouched. keep() comes after the last lookup, and from then on the files
// stay open, so the copied pointers remain valid.
bool loadInto(Codec &out, const char *const *files, std::string &error)
{
    Handles handles;
    if (!handles.open(files, error))
        return false;
    Codec loaded;
    UC_MEDIA_CODEC_FUNCTIONS(UC_MEDIA_RESOLVE)
    UC_MEDIA_UTIL_FUNCTIONS(UC_MEDIA_RESOLVE)
    handles.keep();
    out = loaded;
    return true;
}

bool loadInto(Sdl &out, const char *const *files, std::string &error)
{
    Handles handles;
    if (!handles.open(files, error))
        return false;
    Sdl loaded;
    UC_MEDIA_SDL_FUNCTIONS(UC_MEDIA_RESOLVE)
    handles.keep();
    out = loaded;
    return true;
}

bool loadInto(Resampler &out, const char *const *files, std::string &error)
{
    Handles handles;
    if (!handles.open(files, error))
        return false;
    Resampler loaded;
    UC_MEDIA_RESAMPLER_FUNCTIONS(UC_MEDIA_RESOLVE)
    handles.keep();
    out = loaded;
    return true;
}

bool loadInto(Scaler &out, const char *const *files, std::string &error)
{
    Handles handles;
    if (!handles.open(files, error))
        return false;
    Scaler loaded;
    UC_MEDIA_SCALER_FUNCTIONS(UC_MEDIA_RESOLVE)
    handles.keep();
    out = loaded;
    return true;
}

const Codec *codec()
{
    return codecGroup.get(kCodecFiles);
}

const Sdl *sdl()
{
    return sdlGroup.get(kSdlFiles);
}

const Resampler *resampler()
{
    return resamplerGroup.get(kResamplerFiles);
}

const Scaler *scaler()
{
    return scalerGroup.get(kScalerFiles);
}

// Does not wait for a load running on another thread; it returns nullptr until that load has
// finished.
const Codec *codecIfLoaded()
{
    return codecGroup.group.load(std::memory_order_acquire);
}

const Sdl *sdlIfLoaded()
{
    return sdlGroup.group.load(std::memory_order_acquire);
}

// Returns a copy made under the lock. Reasons add up, separated by "; ", so the text can cover
// several groups.
std::string loadError()
{
    const std::lock_guard<std::mutex> lock(errorMutex);
    return errors;
}

const char *const *codecFiles()
{
    return kCodecFiles;
}

const char *const *sdlFiles()
{
    return kSdlFiles;
}

const char *const *resamplerFiles()
{
    return kResamplerFiles;
}

const char *const *scalerFiles()
{
    return kScalerFiles;
}

} // namespace UC::media
