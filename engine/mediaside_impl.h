#pragma once
// The engine's media side: the two stream channels, the cursor renderer, the virtual input
// device's channel, and the places where the video renderer and the audio service plug in.
//
// Plug-in points (each a factory; an empty function restores the default):
//   setVideoRenderFactory - the video renderer on the video channel. The default is the engine's
//     H.264 renderer (videorender.h), which reports a picture on screen once it has presented one.
//   setAudioServiceFactory - the audio channel and playback. The default is the engine's audio
//     service (mediaaudio.h), playing through SDL on base port + 4 of the assigned service.
//
// Threads: MediaSide calls come from the engine thread; the stream environment below is called
// from the channel threads.

#include "mediaside.h"
#include "ucnet.h"

#include <functional>
#include <memory>

namespace UC {

class VideoRenderHook
{
public:
    virtual ~VideoRenderHook() = default;
    // A surface is set (surfaceSlot()): start rendering, or go on after a surface change.
    virtual void start() = 0;
    // Teardown: end the render thread (the channel is destroyed after the renderer).
    virtual void stop() = 0;
    // The service ended: tear the decoder down and let go of the surface (bounded wait).
    virtual void releaseSurface() = 0;
    virtual bool pictureOnScreen() const = 0;
    virtual void clearPictureOnScreen() = 0;
};
using VideoRenderFactory = std::function<std::unique_ptr<VideoRenderHook>(UCNet &videoChannel)>;
void setVideoRenderFactory(VideoRenderFactory factory);

class AudioServiceHook
{
public:
    virtual ~AudioServiceHook() = default;
    virtual void start() {}      // first service connection
    virtual void disconnect() {} // the service ended
    virtual void stop() {}       // teardown
    // Set by disconnect() until the audio side has let its player go.
    virtual bool exitPending() const { return false; }
};
using AudioServiceFactory = std::function<std::unique_ptr<AudioServiceHook>()>;
void setAudioServiceFactory(AudioServiceFactory factory);

// The stream environment backed by the engine state of the current run.
StreamEnvironment &engineStreamEnvironment();

} // namespace UC
