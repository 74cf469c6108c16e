#pragma once
// UC::MediaSide: the media half of the engine (stream channels, renderers, audio) as the engine
// thread and the service lifecycle drive it. The media code (mediaside_impl.cpp) implements it
// and is the default; tests may install their own.
//
// Threads: every call comes from the engine thread.

#include <functional>
#include <memory>
#include <string>

namespace UC {

class MediaSide
{
public:
    virtual ~MediaSide() = default;

    // First service connection: create the audio service, both stream channels and the cursor
    // and video renderers (not yet started). -1 on failure (the next connection tries again).
    virtual int create() { return 0; }
    // A surface is available: start the video renderer on it (also after a surface change).
    virtual void startVideo() {}
    // Engine teardown: stop and destroy everything create() made.
    virtual void destroy() {}

    // Let both stream channels start connecting.
    virtual void clearChannelFailures() {}
    // Service ended: disconnect channels and audio; the video renderer lets go of the surface
    // (bounded wait).
    virtual void disconnectService() {}
    // The audio side has not yet finished the disconnect (its decode thread still holds the player).
    virtual bool audioExitPending() const { return false; }

    virtual bool channelsExist() const { return false; }
    virtual bool channelConnected(int /*type*/) const { return false; }
    virtual bool pictureOnScreen() const { return false; }
    virtual void clearPictureOnScreen() {}

    // Messages on the type-1 (video) channel; ignored while it does not exist.
    virtual bool hasVideoChannel() const { return false; }
    virtual void sendCooldown(int /*level*/) {}
    virtual void sendUserSetting(int /*setting*/, int /*value*/) {}
    virtual void requestStreamParameters() {}
    virtual void sendImeString(const std::string & /*text*/) {}
};

using MediaSideFactory = std::function<std::unique_ptr<MediaSide>()>;
// The media side each engine run uses; an empty function restores the default.
void setMediaSideFactory(MediaSideFactory factory);
std::unique_ptr<MediaSide> createDefaultMediaSide();
std::unique_ptr<MediaSide> makeMediaSide();

} // namespace UC
