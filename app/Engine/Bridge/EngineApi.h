#pragma once

#include <cstdint>
#include <string>

// What this client announces to the engine (commands 25 and 31) and to the platform (the first WeChat and QQ
// login step): its device type and the engine version it speaks.
namespace EngineClient {
inline constexpr std::uint8_t kDeviceType = 4;
inline constexpr std::int32_t kEngineVersion = 36;
} // namespace EngineClient

namespace UC {
class VideoSurface;
}

// The engine's direct entry points as the bridge calls them. The real one goes straight to the engine
// library; tests substitute a recording one.
class IEngineApi
{
public:
    virtual ~IEngineApi() = default;
    // The command server's port, or -1 when the engine did not start or already runs.
    virtual int loadEngine() = 0;
    virtual int unloadEngine() = 0;
    // The token the command client presents in its first frame (empty without an engine).
    virtual std::string engineToken() = 0;
    virtual int setSurface(UC::VideoSurface *view) = 0;
    virtual int keyPressed(int code) = 0;
    virtual int keyReleased(int code) = 0;
    virtual int mouseMoved(int absX, int absY, int relZ, int relX, int relY) = 0;
    virtual int mousePressed(int absX, int absY, int relZ, int buttonId) = 0;
    virtual int mouseReleased(int absX, int absY, int relZ, int buttonId) = 0;
};

// The engine library in this process.
class UcEngineApi final : public IEngineApi
{
public:
    int loadEngine() override;
    int unloadEngine() override;
    std::string engineToken() override;
    int setSurface(UC::VideoSurface *view) override;
    int keyPressed(int code) override;
    int keyReleased(int code) override;
    int mouseMoved(int absX, int absY, int relZ, int relX, int relY) override;
    int mousePressed(int absX, int absY, int relZ, int buttonId) override;
    int mouseReleased(int absX, int absY, int relZ, int buttonId) override;
};
