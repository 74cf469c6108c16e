// The floor the benches hold the client's drawing to: the least a player of the session's stream must do
// for each picture it shows. It decodes the stream with libavcodec (the engine's decoder settings), paced at
// the stream's rate as the pictures would arrive, converts each picture with the client's own converter
// (UC::PictureConverter, what the session's video view draws with on the processor) into an X shared-memory
// image the size of its window, and puts it with one XShmPutImage on the display of $DISPLAY. It counts its
// own processor time (the thread that decodes, converts and puts, and libavcodec's slice threads) and the X
// server's over the same span.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace benchkit {

struct FloorFigures
{
    bool ok = false;
    std::string why; // why not, when !ok
    double wallSeconds = 0;
    double cpuSeconds = 0;       // the floor's own: decoding (with libavcodec's threads), conversion and put
    double serverCpuSeconds = 0; // the X server's over the span (0 when its process was not given)
    double decodeSeconds = 0;    // the parts of cpuSeconds
    double convertSeconds = 0;
    double putSeconds = 0;
    long shown = 0;
    double msPerShown(double seconds) const { return shown > 0 ? seconds * 1e3 / double(shown) : 0.0; }
    // Processor time a shown picture, the X server's share counted.
    double cpuMsPerShown() const { return msPerShown(cpuSeconds + serverCpuSeconds); }
};

// Plays `units` (Annex B, the first one a key frame with its parameter sets; played again from the start
// when the span outlasts them) at `fps` pictures a second in a window of width x height at the top left of
// the screen, and measures it over `seconds` after one second of warming up. `serverPid` is the X server's
// process (0: its share is not counted).
FloorFigures measureFloor(const std::vector<std::vector<uint8_t>> &units, int fps, int width, int height,
                          double seconds, pid_t serverPid);

} // namespace benchkit
