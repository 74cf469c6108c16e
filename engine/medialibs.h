#pragma once
// The media side's libraries (libavcodec and libavutil for decoding, SDL2 for audio output, libsamplerate
// for resampling, libswscale for turning pictures into a window's pixels) are loaded when the media side first needs them, not when the program starts: nothing
// before a session decodes or plays anything, and these libraries and what they bring (every codec library
// of libavcodec, the sound servers' and display servers' client libraries of SDL2) are most of what the
// dynamic linker would otherwise map and relocate before the client's first window.
//
// Each group is loaded once, on the first call of its function from any thread (the caller waits for the
// load), by the library's versioned name through the system's ordinary library search, as the program's own
// dependencies would be, and stays for the life of the process. A library that cannot be loaded, or lacks a
// function, leaves its group unavailable (nullptr) with the reason in loadError(); the media side then logs
// that and goes without, as it does when a decoder or the audio device cannot be opened.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#include <SDL.h>
#include <samplerate.h>

#include <string>

namespace UC::media {

// The functions of each group: X(name) per function, called as group->name(...).
#define UC_MEDIA_CODEC_FUNCTIONS(X)                                                                          \
    X(avcodec_find_decoder)                                                                                  \
    X(avcodec_find_decoder_by_name)                                                                          \
    X(avcodec_alloc_context3)                                                                                \
    X(avcodec_open2)                                                                                         \
    X(avcodec_free_context)                                                                                  \
    X(avcodec_send_packet)                                                                                   \
    X(avcodec_receive_frame)                                                                                 \
    X(avcodec_flush_buffers)                                                                                 \
    X(av_packet_alloc)                                                                                       \
    X(av_packet_free)                                                                                        \
    X(av_packet_unref)
#define UC_MEDIA_UTIL_FUNCTIONS(X)                                                                           \
    X(av_buffer_alloc)                                                                                       \
    X(av_buffer_ref)                                                                                         \
    X(av_buffer_unref)                                                                                       \
    X(av_buffer_is_writable)                                                                                 \
    X(av_frame_alloc)                                                                                        \
    X(av_frame_clone)                                                                                        \
    X(av_frame_free)                                                                                         \
    X(av_frame_unref)                                                                                        \
    X(av_get_pix_fmt_name)                                                                                   \
    X(av_pix_fmt_desc_get)                                                                                   \
    X(av_strerror)
#define UC_MEDIA_SDL_FUNCTIONS(X)                                                                            \
    X(SDL_InitSubSystem)                                                                                     \
    X(SDL_QuitSubSystem)                                                                                     \
    X(SDL_GetError)                                                                                          \
    X(SDL_TLSCleanup)                                                                                        \
    X(SDL_OpenAudioDevice)                                                                                   \
    X(SDL_CloseAudioDevice)                                                                                  \
    X(SDL_PauseAudioDevice)                                                                                  \
    X(SDL_GetAudioDeviceStatus)                                                                              \
    X(SDL_GetCurrentAudioDriver)                                                                             \
    X(SDL_LockAudioDevice)                                                                                   \
    X(SDL_UnlockAudioDevice)
#define UC_MEDIA_RESAMPLER_FUNCTIONS(X)                                                                      \
    X(src_new)                                                                                               \
    X(src_delete)                                                                                            \
    X(src_process)                                                                                           \
    X(src_strerror)                                                                                          \
    X(src_short_to_float_array)                                                                              \
    X(src_float_to_short_array)
#define UC_MEDIA_SCALER_FUNCTIONS(X)                                                                         \
    X(sws_getCachedContext)                                                                                  \
    X(sws_setColorspaceDetails)                                                                              \
    X(sws_getCoefficients)                                                                                   \
    X(sws_scale)                                                                                             \
    X(sws_freeContext)

#define UC_MEDIA_MEMBER(name) decltype(&::name) name = nullptr;

// libavcodec and libavutil (the decoders).
struct Codec
{
    UC_MEDIA_CODEC_FUNCTIONS(UC_MEDIA_MEMBER)
    UC_MEDIA_UTIL_FUNCTIONS(UC_MEDIA_MEMBER)
};

// SDL2 (audio output).
struct Sdl
{
    UC_MEDIA_SDL_FUNCTIONS(UC_MEDIA_MEMBER)
};

// libsamplerate.
struct Resampler
{
    UC_MEDIA_RESAMPLER_FUNCTIONS(UC_MEDIA_MEMBER)
};

// libswscale (colour conversion and scaling of decoded pictures).
struct Scaler
{
    UC_MEDIA_SCALER_FUNCTIONS(UC_MEDIA_MEMBER)
};

#undef UC_MEDIA_MEMBER

// Each loads its group on the first call; nullptr when it could not be loaded.
const Codec *codec();
const Sdl *sdl();
const Resampler *resampler();
const Scaler *scaler();

// The group as far as it is already loaded, never loading it (nullptr when not loaded): for releasing what
// could only have been made with it.
const Codec *codecIfLoaded();
const Sdl *sdlIfLoaded();

// Why a group is unavailable ("libSDL2-2.0.so.0: cannot open shared object file ..."); empty otherwise.
std::string loadError();

// The library files of each group, in the order they are loaded.
const char *const *codecFiles();
const char *const *sdlFiles();
const char *const *resamplerFiles();
const char *const *scalerFiles();

// Loads the named files (a null-terminated list) and resolves the group's functions from them, as the loaders
// above do with their own files. Returns false with the reason in `error` when a file or a function is missing.
bool loadInto(Codec &out, const char *const *files, std::string &error);
bool loadInto(Sdl &out, const char *const *files, std::string &error);
bool loadInto(Resampler &out, const char *const *files, std::string &error);
bool loadInto(Scaler &out, const char *const *files, std::string &error);

} // namespace UC::media
