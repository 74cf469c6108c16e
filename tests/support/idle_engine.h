#pragma once
// The engine's direct entry points for tests that need an engine but start nothing: loading fails, every
// other call succeeds and does nothing, and loads and unloads are counted.

#include <string>

#include "Engine/Bridge/EngineApi.h"

namespace qvtest {

class IdleEngine final : public IEngineApi
{
public:
    int loadEngine() override { return ++loads, -1; }
    int unloadEngine() override { return ++unloads, 0; }
    std::string engineToken() override { return {}; }
    int setSurface(UC::VideoSurface *) override { return 0; }
    int keyPressed(int) override { return 0; }
    int keyReleased(int) override { return 0; }
    int mouseMoved(int, int, int, int, int) override { return 0; }
    int mousePressed(int, int, int, int) override { return 0; }
    int mouseReleased(int, int, int, int) override { return 0; }
    int loads = 0;
    int unloads = 0;
};

} // namespace qvtest
