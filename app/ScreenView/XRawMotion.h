#pragma once
// Relative mouse motion straight from the X server (XInput 2 raw motion on the root window), for the
// session's mouse mode: the deltas keep coming when the pointer stands at a screen edge. Only on the xcb
// platform with the XInput extension; elsewhere available() is false and nothing is delivered.

#include <QAbstractNativeEventFilter>

#include <functional>
#include <map>

class XRawMotion : public QAbstractNativeEventFilter
{
public:
    using Handler = std::function<void(double dx, double dy)>;
    explicit XRawMotion(Handler handler);
    ~XRawMotion() override;

    bool available() const { return m_available; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    // Per source device: whether its x and y axes report positions (tablets, virtual machines' pointers)
    // rather than motion, and the last position seen, so that positions become motion too.
    struct Device
    {
        bool absolute[2] = {false, false};
        bool haveLast[2] = {false, false};
        double last[2] = {0, 0};
    };
    Device &device(int sourceId);

    Handler m_handler;
    std::map<int, Device> m_devices;
    bool m_available = false;
    int m_opcode = -1;
};
