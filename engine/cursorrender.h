#pragma once
// The cursor renderer and the cursor layer. UC::UCMouseRender takes the cursor packets of the
// input channel (packet type 0) and hands each record to the cursor layer, which forwards it to
// the application as engine messages 12 (shown/hidden), 13 (cursor picture) and 14 (position).
// The screen sizes the layer owns (cursor_init and the getters) live with the engine core.
//
// Cursor record (packet body, little-endian): 00 00 00 01, u16 x, u16 y, u16 p, u16 q, u8 width,
// u8 height, u8 flag (0 hidden), picture bytes from offset 15. With a picture p and q are the hot
// spot; without one they are the source screen size.

#include "platform/Net/connectionhooks.h"
#include "ucnet.h"

#include <atomic>
#include <functional>
#include <thread>

namespace UC {

// Source-screen coordinates of a device-screen position (0 while the device screen is unknown).
int get_src_x_from_scr_x(int x);
int get_src_y_from_scr_y(int y);

// Sends the record's messages to sink. shape is null when the record has no picture.
int cursor_render(AppMessageSink &sink, const uint8_t *shape, unsigned shape_len, int x, int y, int w, int h,
                  int showing, int p, int q);
int cursor_exit();
// The visibility last sent to the application (starts shown).
int cursor_showing();
void cursor_reset_showing_for_testing();

// One cursor record of a packet body. false when the body is shorter than a record.
struct CursorRecord
{
    int x = 0, y = 0, p = 0, q = 0;
    unsigned width = 0, height = 0;
    int flag = 1;
    const uint8_t *picture = nullptr;
    unsigned pictureLength = 0;
};
bool parseCursorRecord(const uint8_t *body, int length, CursorRecord &out);

// The renderer thread. The gate says whether the video side works (cursor packets that arrive
// before are given back unread); sink receives the messages. Both outlive the renderer.
class UCMouseRender
{
public:
    using Gate = std::function<bool()>;
    UCMouseRender(int priority, UCNet *net, AppMessageSink &sink, Gate gate);
    ~UCMouseRender();
    UCMouseRender(const UCMouseRender &) = delete;
    UCMouseRender &operator=(const UCMouseRender &) = delete;

    void start();
    void stop() { m_stop.store(true); }
    // One turn of the loop: serves at most one packet, waiting up to waitMs for one.
    void renderOnePacket(int waitMs);

private:
    void render();

    int m_priority;
    UCNet *m_net;
    AppMessageSink &m_sink;
    Gate m_gate;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_dataSeen{false};
    double m_lastPacketTime = 0.0;
    CursorRecord m_last;
    std::thread m_thread;
};

} // namespace UC
