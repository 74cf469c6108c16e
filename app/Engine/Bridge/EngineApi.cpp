/*
 * Forwards each call unchanged to the engine library's global function of the same name and
 * returns its result; only loadEngine does more, passing the user's tunnel setting first.
 */
#include "Engine/Bridge/EngineApi.h"

#include "Moudule/AutoLogin/ConfigTool.h"
#include "ucengine.h"

int UcEngineApi::loadEngine()
{
    // The tunnel's LAN allowance is the user's choice in config.plist, taken as the engine (and with it
    // the tunnel) starts.
    ConfigTool config;
    // Read afresh on every load, so a changed setting reaches the engine at its next start.
    config.ConfigRead(ConfigTool::defaultPath());
    EngineOptions options;
    options.tunnelAllowLan = config.tunnelAllowLan;
    ::setEngineOptions(options);
    return ::loadEngine();
}
// The leading :: here and below picks the library's function; without it the method would call
// itself endlessly.
int UcEngineApi::unloadEngine() { return ::unloadEngine(); }
std::string UcEngineApi::engineToken() { return ::engineToken(); }
int UcEngineApi::setSurface(UC::VideoSurface *view) { return ::setSurface(view); }
int UcEngineApi::keyPressed(int code) { return ::keyPressed(code); }
int UcEngineApi::keyReleased(int code) { return ::keyReleased(code); }
int UcEngineApi::mouseMoved(int absX, int absY, int relZ, int relX, int relY)
{
    return ::mouseMoved(absX, absY, relZ, relX, relY);
}
int UcEngineApi::mousePressed(int absX, int absY, int relZ, int buttonId)
{
    return ::mousePressed(absX, absY, relZ, buttonId);
}
int UcEngineApi::mouseReleased(int absX, int absY, int relZ, int buttonId)
{
    return ::mouseReleased(absX, absY, relZ, buttonId);
}
