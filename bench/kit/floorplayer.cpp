/*
 * Plays encoded pictures at a fixed pace on the calling thread and splits the processor time
 * between decoding, conversion and drawing. Each unit goes to the decoder, whose callback
 * describes the frame's planes to the converter; that writes straight into the window's shared
 * image, and one put shows it, so the window must be open before the loop starts. The counters are
 * zeroed after a second's worth of pictures, and the totals are differences from readings taken at
 * that point.
 */
#include "floorplayer.h"

#include "decodealone.h"
#include "decodedframe.h"
#include "pictureconvert.h"
#include "quietchild.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <ctime>

namespace benchkit {

namespace {

// The decoded picture as the client's converter takes it (valid while `frame` is).
bool asDecodedFrame(const AVFrame &frame, UC::DecodedFrame &out)
{
    int shiftW = 0;
    int shiftH = 0;
    switch (frame.format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        shiftW = shiftH = 1;
        break;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        shiftW = 1;
        break;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        break;
    default:
        return false;
    }
    out.width = frame.width;
    out.height = frame.height;
    // Rounds up, so an odd size keeps its last chroma column: 1279 with a shift of 1 gives -1279
    // >> 1 = -640, hence 640, where 1279 >> 1 would give 639. A shift of 0 leaves the size as it
    // is.
    out.chromaWidth = -((-frame.width) >> shiftW);
    out.chromaHeight = -((-frame.height) >> shiftH);
    for (int i = 0; i < 3; ++i) {
        out.planes[i] = frame.data[i];
        out.strides[i] = frame.linesize[i];
    }
    // The stream's own tag decides when it names one of the three matrices listed; otherwise the
    // height does, so an untagged 576-line picture is taken as Bt601 and an untagged 720-line one
    // as Bt709.
    out.matrix = frame.colorspace == AVCOL_SPC_BT470BG || frame.colorspace == AVCOL_SPC_SMPTE170M ||
                         (frame.colorspace != AVCOL_SPC_BT709 && frame.height < 720)
                     ? UC::DecodedFrame::Matrix::Bt601
                     : UC::DecodedFrame::Matrix::Bt709;
    // The J formats mean full range by themselves, even where the range field says nothing.
    out.fullRange = frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P ||
                    frame.format == AV_PIX_FMT_YUVJ422P || frame.format == AV_PIX_FMT_YUVJ444P;
    return true;
}

// One window with one shared-memory image of its size.
class ShmWindow
{
public:
    // Each early return leaves why set and m_attached false. The members' defaults tell the
    // destructor how far construction came, so it releases just what was made.
    ShmWindow(int width, int height, std::string &why)
    {
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr) {
            why = "no X display";
            return;
        }
        if (!XShmQueryExtension(m_display)) {
            why = "the X server has no shared-memory images";
            return;
        }
        const int screen = DefaultScreen(m_display);
        XSetWindowAttributes attributes{};
        // Keeps the window manager out, which might otherwise frame, move or resize the window.
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(m_display, screen);
        m_window = XCreateWindow(m_display, RootWindow(m_display, screen), 0, 0, unsigned(width), unsigned(height), 0,
                                 DefaultDepth(m_display, screen), InputOutput, DefaultVisual(m_display, screen),
                                 CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(m_display, m_window);
        m_image = XShmCreateImage(m_display, DefaultVisual(m_display, screen), unsigned(DefaultDepth(m_display, screen)),
                                  ZPixmap, nullptr, &m_shm, unsigned(width), unsigned(height));
        if (m_image == nullptr || m_image->bits_per_pixel != 32) {
            why = "no 32-bit shared-memory image";
            return;
        }
        // The row length comes from the image, as rows may be padded: 1280 x 720 with unpadded
        // 32-bit rows takes 5120 x 720 = 3,686,400 bytes.
        m_shm.shmid = ::shmget(IPC_PRIVATE, std::size_t(m_image->bytes_per_line) * std::size_t(height), IPC_CREAT | 0600);
        if (m_shm.shmid < 0) {
            why = "no shared memory";
            return;
        }
        // shmat reports failure as -1, not as null, so null is left to mean that it was never
        // called.
        m_shm.shmaddr = m_image->data = static_cast<char *>(::shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        m_attached = m_shm.shmaddr != reinterpret_cast<char *>(-1) && XShmAttach(m_display, &m_shm);
        // XShmAttach only queues a request; the round trip has the server handle it before the
        // segment is marked for removal.
        XSync(m_display, False);
        ::shmctl(m_shm.shmid, IPC_RMID, nullptr); // gone once both sides let go
        if (!m_attached)
            why = "the X server did not attach the shared memory";
    }
    ~ShmWindow()
    {
        if (m_attached)
            XShmDetach(m_display, &m_shm);
        if (m_image != nullptr) {
            if (m_shm.shmaddr != nullptr && m_shm.shmaddr != reinterpret_cast<char *>(-1))
                ::shmdt(m_shm.shmaddr);
            m_image->data = nullptr;
            XDestroyImage(m_image);
        }
        if (m_display != nullptr) {
            if (m_window != 0)
                XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }
    ShmWindow(const ShmWindow &) = delete;
    ShmWindow &operator=(const ShmWindow &) = delete;

    // Attaching is the last step, so true means that the image and its memory exist, which
    // pixels(), stride() and put() rely on.
    bool ok() const { return m_attached; }
    uint8_t *pixels() const { return reinterpret_cast<uint8_t *>(m_image->data); }
    int stride() const { return m_image->bytes_per_line; }
    // One put, and the server done with the image before it is written again.
    void put()
    {
        XShmPutImage(m_display, m_window, DefaultGC(m_display, DefaultScreen(m_display)), m_image, 0, 0, 0, 0,
                     unsigned(m_image->width), unsigned(m_image->height), False);
        XSync(m_display, False);
    }

private:
    Display *m_display = nullptr;
    Window m_window = 0;
    XImage *m_image = nullptr;
    // The image keeps this record's address for XShmPutImage to use, so it must not move while
    // m_image lives.
    XShmSegmentInfo m_shm{};
    bool m_attached = false;
};

// The deadline is absolute: a signal does not lengthen the wait, and a time already past returns
// at once.
void sleepUntil(const timespec &at)
{
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// Takes ns of zero or more and keeps tv_nsec below a second: 5 s 900,000,000 ns plus 200,000,000
// ns makes 1,100,000,000, stored as 6 s 100,000,000 ns.
timespec plus(timespec t, long long ns)
{
    ns += t.tv_nsec;
    t.tv_sec += time_t(ns / 1000000000LL);
    t.tv_nsec = long(ns % 1000000000LL);
    return t;
}

} // namespace

FloorFigures measureFloor(const std::vector<std::vector<uint8_t>> &units, int fps, int width, int height,
                          double seconds, pid_t serverPid)
{
    FloorFigures figures;
    // Checked first because fps is a divisor and units.size() a modulus further down.
    if (units.empty() || fps <= 0 || width <= 0 || height <= 0) {
        figures.why = "no stream";
        return figures;
    }
    DecodeAlone decoder;
    if (!decoder.ok()) {
        figures.why = "libavcodec's H.264 decoder did not open";
        return figures;
    }
    if (!UC::PictureConverter::loadLibrary()) {
        figures.why = "the converter's library: " + UC::PictureConverter::loadError();
        return figures;
    }
    ShmWindow window(width, height, figures.why);
    if (!window.ok())
        return figures;
    UC::PictureConverter converter;

    const long long period = 1000000000LL / fps;
    const long warmUp = fps;
    // The span is a count of pictures: 8 s at 30 fps makes 30 + 240 = 270, of which 30 to 269 are
    // measured.
    const long total = warmUp + long(seconds * fps);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    double cpu0 = 0, server0 = 0, wall0 = 0;
    bool refused = false;
    for (long k = 0; k < total && !refused; ++k) {
        sleepUntil(plus(start, k * period));
        // Behind by more than a picture (a loaded machine): the pace starts again from now, so the
        // pictures behind are not played faster than the rate to catch up.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // At 30 fps, 20 ms late leaves the schedule alone and the next picture is due in 13.3 ms;
        // 50 ms late moves start on by 50 ms, so the next is due a full 33.3 ms from now.
        const long long late = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) - k * period;
        if (late > period)
            start = plus(start, late);
        if (k == warmUp) {
            // Read before this picture is decoded, so its own cost falls within the span.
            cpu0 = threadCpuSeconds() + decoder.workersCpuSeconds();
            server0 = serverPid > 0 ? processCpu(serverPid) : 0.0;
            wall0 = UC::steadySeconds();
            figures.decodeSeconds = figures.convertSeconds = figures.putSeconds = 0;
            figures.shown = 0;
        }
        const double before = threadCpuSeconds() + decoder.workersCpuSeconds();
        decoder.decode(units[std::size_t(k) % units.size()], [&](const AVFrame &frame) {
            // libavcodec's threads work only inside the decoding call.
            const double decoded = threadCpuSeconds();
            figures.decodeSeconds += decoded + decoder.workersCpuSeconds() - before;
            UC::DecodedFrame picture;
            if (!asDecodedFrame(frame, picture) ||
                !converter.convert(picture, window.pixels(), window.stride(), width, height)) {
                refused = true;
                return;
            }
            const double converted = threadCpuSeconds();
            figures.convertSeconds += converted - decoded;
            window.put();
            figures.putSeconds += threadCpuSeconds() - converted;
            ++figures.shown;
        });
    }
    if (refused) {
        figures.why = "a picture the converter refused";
        return figures;
    }
    figures.wallSeconds = UC::steadySeconds() - wall0;
    figures.cpuSeconds = threadCpuSeconds() + decoder.workersCpuSeconds() - cpu0;
    if (serverPid > 0)
        figures.serverCpuSeconds = processCpu(serverPid) - server0;
    figures.ok = figures.shown > 0;
    if (!figures.ok)
        figures.why = "no picture came out of the decoder";
    return figures;
}

} // namespace benchkit
