#pragma once
// UC::InputDevice: the virtual keyboard and mouse the input entry points feed. The input code
// (inputdevice_impl.cpp) implements it and is the default; tests may install their own.
//
// Threads: called on the application's main thread by the input entry points; must not block.

#include <functional>
#include <memory>

namespace UC {

class InputDevice
{
public:
    virtual ~InputDevice() = default;
    // Each returns 1 when the event was handled, 0 when not.
    virtual int keyPressed(int vk) = 0;
    virtual int keyReleased(int vk) = 0;
    virtual int mouseMoved(int relX, int relY, int relZ) = 0;
    virtual int mousePressed(int dx, int dy, int relZ, int buttonId) = 0;
    virtual int mouseReleased(int dx, int dy, int relZ, int buttonId) = 0;
    // Mouse presses are not sent again until the next release (after a service disconnect).
    virtual void clearMouseButtonFlag() {}
};

using InputDeviceFactory = std::function<std::shared_ptr<InputDevice>()>;
// The device each engine run uses; an empty function restores the default.
void setInputDeviceFactory(InputDeviceFactory factory);
std::shared_ptr<InputDevice> createDefaultInputDevice();
std::shared_ptr<InputDevice> makeInputDevice();

} // namespace UC
