// Never installed nor run: a program that refers to every function the client resolves from the libraries it
// loads by name (the engine's media libraries, engine/medialibs.h, and the crypto library, SQLite and udev,
// app/Shell/LibrariesOnFirstUse.h), linked to those libraries, so that dpkg-shlibdeps finds from a binary
// which packages, and which of their versions, the client needs for a session's picture and sound, its
// sign-in, its records, its USB devices and its updates' signatures.
#include "medialibs.h"

#include "Shell/LibrariesOnFirstUse.h"

// Kept by the linker: stores to objects that other translation units could read.
UC::media::Codec qvLoadedCodec;
UC::media::Sdl qvLoadedSdl;
UC::media::Resampler qvLoadedResampler;
#define QV_FIRST_USE_MEMBER(ret, name, params, args) decltype(&::name) name;
struct
{
    QV_CRYPTO_FUNCTIONS(QV_FIRST_USE_MEMBER)
    QV_SQLITE_FUNCTIONS(QV_FIRST_USE_MEMBER)
    QV_UDEV_FUNCTIONS(QV_FIRST_USE_MEMBER)
} qvLoadedFirstUse;

#define QV_REFER_CODEC(name) qvLoadedCodec.name = &::name;
#define QV_REFER_SDL(name) qvLoadedSdl.name = &::name;
#define QV_REFER_RESAMPLER(name) qvLoadedResampler.name = &::name;
#define QV_REFER_FIRST_USE(ret, name, params, args) qvLoadedFirstUse.name = &::name;

int main()
{
    UC_MEDIA_CODEC_FUNCTIONS(QV_REFER_CODEC)
    UC_MEDIA_UTIL_FUNCTIONS(QV_REFER_CODEC)
    UC_MEDIA_SDL_FUNCTIONS(QV_REFER_SDL)
    UC_MEDIA_RESAMPLER_FUNCTIONS(QV_REFER_RESAMPLER)
    QV_CRYPTO_FUNCTIONS(QV_REFER_FIRST_USE)
    QV_SQLITE_FUNCTIONS(QV_REFER_FIRST_USE)
    QV_UDEV_FUNCTIONS(QV_REFER_FIRST_USE)
    return 0;
}
