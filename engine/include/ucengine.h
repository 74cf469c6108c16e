#pragma once
// The streaming engine's public entry points: the application's only direct calls into the
// engine. Everything else travels as command messages over the local command channel
// (vomessage.h, voclient.h), bodies built with UC::ByteStream (bytestream.h).
//
// Start-up: port = loadEngine(); then connect a UC::VoClient to ("localhost", port) after
// client.setToken(engineToken()); the engine accepts no other connection.

#include "bytestream.h"
#include "voclient.h"
#include "vomessage.h"
#include "videosurface.h"

#include <string>

// What the application decides about the engine, taken at the next loadEngine.
struct EngineOptions
{
    // The tunnel lets the cloud computer reach private LAN addresses (a printer, a NAS). Off: only
    // public addresses are reachable.
    bool tunnelAllowLan = false;
};
// Options for the following loadEngine calls. Application main thread, before loadEngine.
void setEngineOptions(const EngineOptions &options);

// Creates the engine and starts its thread. Returns the local command server's TCP port, or -1
// when the engine is already loaded or could not start within 5 s (a failed start is cleaned
// up, so a later call may succeed). Application main thread.
int loadEngine();
// Ends the engine (also while it still waits for the application) and joins its thread. 0.
int unloadEngine();
// This run's token, which the command client must present (empty when no engine is loaded).
std::string engineToken();

// The video view the engine draws into, or nullptr to detach. When setSurface returns, the
// engine no longer touches the previous surface. A surface may be replaced at any time. 0.
int setSurface(UC::VideoSurface *view);

// Keyboard and mouse input (application main thread; no blocking). Codes outside 0..255,
// positions outside the device screen (0 x 0 before the first service connection), |rel| values
// outside the screen size, |relZ| >= 1024 and buttons outside 0..7 are refused with 0.
int keyPressed(int vk);
int keyReleased(int vk);
int mouseMoved(int absX, int absY, int relZ, int relX, int relY);
int mousePressed(int absX, int absY, int relZ, int buttonId);
int mouseReleased(int absX, int absY, int relZ, int buttonId);
