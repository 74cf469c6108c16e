#pragma once
// The engine's audio service as the media side's audio plug-in: it starts the audio channel with
// the media side and keeps it pointed at the assigned service (base port + 4, the run's valid key)
// whenever a service is connected, including reconnections after a manual break.

#include "mediaside_impl.h"
#include "vo_audio_win/audiosink.h"
#include "vo_audio_win/ucaudio.h"

#include <memory>

namespace UC {

// sink: where the sound goes (not owned; it must outlive the engine run); null plays through SDL.
std::unique_ptr<AudioServiceHook> makeEngineAudioService(AudioSink *sink = nullptr);

} // namespace UC
