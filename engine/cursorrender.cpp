#include "cursorrender.h"

#include "enginecore.h"
#include "misc.h"

#include <chrono>
#include <pthread.h>
#include <sched.h>

namespace UC {

namespace {

// The cursor message area holds a 16-byte head and at most this many cursor bytes.
constexpr unsigned kMaxCursorBytes = 65528;
constexpr int kRecordSize = 15;

std::atomic<int> g_cursor_showing{1};

unsigned u16(const uint8_t *p) { return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8; }

void putI32(std::vector<uint8_t> &out, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void sendCursorImage(AppMessageSink &sink, const uint8_t *shape, unsigned len, int w, int h, int hx, int hy)
{
    // Kind 0 is w x h BGRA pixels after the kind byte: the picture must really hold them.
    if (len > kMaxCursorBytes || (len > 0 && shape[0] == 0 && (w == 0 || h == 0 || len < 1u + 4u * w * h))) {
        writeToLog("cursor picture of %u bytes for %d x %d not sent\n", len, w, h);
        return;
    }
    std::vector<uint8_t> body;
    body.reserve(16 + len);
    putI32(body, w);
    putI32(body, h);
    putI32(body, hx);
    putI32(body, hy);
    body.insert(body.end(), shape, shape + len);
    sink.sendToApp(AppMsg::CursorImage, body.data(), body.size());
}

} // namespace

int get_src_x_from_scr_x(int x)
{
    const int w = get_device_screen_width();
    if (w <= 0)
        return 0;
    return static_cast<int>(static_cast<float>(x * get_src_screen_width()) / static_cast<float>(w));
}

int get_src_y_from_scr_y(int y)
{
    const int h = get_device_screen_height();
    if (h <= 0)
        return 0;
    return static_cast<int>(static_cast<float>(y * get_src_screen_height()) / static_cast<float>(h));
}

int cursor_render(AppMessageSink &sink, const uint8_t *shape, unsigned shape_len, int x, int y, int w, int h,
                  int showing, int p, int q)
{
    if (shape != nullptr && shape_len > 0) {
        sendCursorImage(sink, shape, shape_len, w, h, p, q);
    } else {
        set_src_screen_size(p, q);
        std::vector<uint8_t> body;
        putI32(body, x);
        putI32(body, y);
        sink.sendToApp(AppMsg::CursorPos, body.data(), body.size());
    }
    if (g_cursor_showing.exchange(showing) != showing) {
        const uint8_t shown = static_cast<uint8_t>(showing);
        sink.sendToApp(AppMsg::CursorShowing, &shown, 1);
    }
    return 0;
}

int cursor_exit() { return 0; }
int cursor_showing() { return g_cursor_showing.load(); }
void cursor_reset_showing_for_testing() { g_cursor_showing.store(1); }

bool parseCursorRecord(const uint8_t *body, int length, CursorRecord &out)
{
    if (body == nullptr || length < kRecordSize)
        return false;
    out.x = static_cast<int>(u16(body + 4));
    out.y = static_cast<int>(u16(body + 6));
    out.p = static_cast<int>(u16(body + 8));
    out.q = static_cast<int>(u16(body + 10));
    // Sizes are unsigned: a 200-pixel cursor is 200 wide, never -56.
    out.width = body[12];
    out.height = body[13];
    out.flag = body[14];
    if (length > kRecordSize) {
        out.picture = body + kRecordSize;
        out.pictureLength = static_cast<unsigned>(length - kRecordSize);
    } else {
        out.picture = nullptr;
        out.pictureLength = 0;
    }
    return true;
}

// ---- renderer ----

UCMouseRender::UCMouseRender(int priority, UCNet *net, AppMessageSink &sink, Gate gate)
    : m_priority(priority), m_net(net), m_sink(sink), m_gate(std::move(gate))
{
}

UCMouseRender::~UCMouseRender()
{
    writeToLog("Render %d begin destroy!\n", 0);
    m_stop.store(true);
    if (m_net != nullptr)
        m_net->interruptWait(UCPacketCursor); // the loop's wait ends now, not when it runs out
    if (m_thread.joinable())
        m_thread.join();
    writeToLog("Render %d has been destroyed!\n", 0);
}

void UCMouseRender::start()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { render(); });
}

void UCMouseRender::render()
{
    nameThisThread("qv-cursor");
    const int type = m_net ? m_net->channelType() : -1;
    const auto pause = [this](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TestSettings::scaledMs(ms));
        while (!m_stop.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // The render thread's start, as every renderer's: a pause, its priority and its processor.
    writeToLog("Thread begin: %d\n", type);
    pause(300);
    sched_param sp{};
    sp.sched_priority = m_priority;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp); // ordinary users run without it
    uc_pthread_setaffinity(type == 0 ? 1u << 1 : type == 3 ? 1u << 0 : 1u << 3);
    // Then the cursor loop's own start.
    pause(500);
    writeToLog("0 render initialize ok, enter loop.\n");
    // A packet or the stop ends each wait at once; a shorter wait would only wake the thread for nothing.
    while (!m_stop.load())
        renderOnePacket(100);
    cursor_exit();
    writeToLog("m render done!\n");
}

void UCMouseRender::renderOnePacket(int waitMs)
{
    if (m_net == nullptr)
        return;
    // Woken as soon as a packet is queued, instead of polling.
    UCPacket *packet = m_net->getPacket(UCPacketCursor, waitMs);
    if (packet == nullptr)
        return;
    m_dataSeen.store(true);
    m_lastPacketTime = static_cast<double>(steadyMs()) / 1000.0;
    if (packet->subtype != UCSubtypeClockSync && (!m_gate || m_gate())) {
        CursorRecord r;
        if (parseCursorRecord(packet->data(), packet->length(), r)) {
            m_last = r;
            if (r.flag != 0)
                cursor_render(m_sink, r.picture, r.pictureLength, r.x, r.y, static_cast<int>(r.width),
                              static_cast<int>(r.height), 1, r.p, r.q);
            else
                cursor_render(m_sink, nullptr, 0, 0, 0, 0, 0, 0, r.p, r.q);
        }
    }
    m_net->putBackPacket(packet);
}

} // namespace UC
