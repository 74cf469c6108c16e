// The reference the benches print beside the client's drawing: mpv, a general video player, playing a stream
// of the test cloud's kind (H.264 of the same moving picture, at the same size and rate) with the processor
// alone (`--vo=x11 --hwdec=no`: decoding, conversion and the put of each picture through X shared memory) on
// the display of $DISPLAY, and its processor time a shown picture. mpv is installed for the benches only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace benchkit {

// Writes the access units (Annex B, the first one a key frame with its parameter sets) as a raw H.264 file,
// `repeat` times over (each pass starts at its key frame, so the file plays as one stream `repeat` times as
// long). False when the file cannot be written.
bool writeStreamFile(const std::vector<std::vector<uint8_t>> &units, int repeat, const std::string &path);

struct MpvFigures
{
    bool ok = false;
    std::string why;      // why not, when !ok
    double wallSeconds = 0;
    double cpuSeconds = 0; // the whole process's, every thread, user and system
    double serverCpuSeconds = 0; // the X server's over the same span (0 when its process was not given)
    long shown = 0;        // pictures shown over the span (those the span played less those dropped)
    long dropped = 0;      // dropped by the decoder or the output over the span
    double cpuMsPerShown() const { return shown > 0 ? cpuSeconds * 1e3 / double(shown) : 0.0; }
    // The same with the X server's share counted.
    double withServerMsPerShown() const { return shown > 0 ? (cpuSeconds + serverCpuSeconds) * 1e3 / double(shown) : 0.0; }
};

// Plays `file` (a raw H.264 stream at `fps` pictures a second) full screen (width x height before it goes full
// screen) and measures it over `seconds`, from one second after its first picture: processor time and pictures
// shown. `atSpanEnd`, when set, is called with mpv's process id at the span's end while it still plays (for
// what else a bench measures of it there, e.g. its memory). The caller's processor affinity is inherited. mpv
// is looked up on PATH; `ok` false (with why) without it. mpv's log is written beside the file
// (`file`.mpv.log). `serverPid` is the X server's process, whose processor time is counted over the same span
// (0: not counted).
MpvFigures measureMpv(const std::string &file, int fps, int width, int height, double seconds,
                      const std::function<void(pid_t)> &atSpanEnd = {}, pid_t serverPid = 0);

} // namespace benchkit
