// Never installed nor run: a program that refers to every function the engine resolves from the libraries it
// loads by name (engine/medialibs.h), linked to those libraries, so that dpkg-shlibdeps finds from a binary
// which packages, and which of their versions, the client needs for a session's picture and sound.
#include "medialibs.h"

// Kept by the linker: stores to objects that other translation units could read.
UC::media::Codec qvLoadedCodec;
UC::media::Sdl qvLoadedSdl;
UC::media::Resampler qvLoadedResampler;

#define QV_REFER_CODEC(name) qvLoadedCodec.name = &::name;
#define QV_REFER_SDL(name) qvLoadedSdl.name = &::name;
#define QV_REFER_RESAMPLER(name) qvLoadedResampler.name = &::name;

int main()
{
    UC_MEDIA_CODEC_FUNCTIONS(QV_REFER_CODEC)
    UC_MEDIA_UTIL_FUNCTIONS(QV_REFER_CODEC)
    UC_MEDIA_SDL_FUNCTIONS(QV_REFER_SDL)
    UC_MEDIA_RESAMPLER_FUNCTIONS(QV_REFER_RESAMPLER)
    return 0;
}
