#pragma once

// What the application shell needs of the engine bridge: start the engine once at launch (the bridge
// connects its command channel by itself a moment later) and stop it at quit, which joins the engine's
// threads and the bridge's receive thread. Main thread only. While unloadEngine runs the main thread
// serves no hops: the receive thread must not wait on the main thread (dispatch_async_on_main) once it
// has been asked to stop.
class IEngineBridge
{
public:
    virtual ~IEngineBridge() = default;
    virtual void loadInitLibsOnce() = 0;
    virtual void unloadEngine() = 0;
    // At quit, before unloadEngine: what the signed-in account holds at the platform (a place in the queue,
    // its cloud computer's session) ends as a log-off ends it, so that nothing runs on and is charged after
    // the client has gone. Waits at most timeoutMs, or movingTimeoutMs (when longer) if the platform moved
    // the link to another frontend during the wait or just before it: the stop then goes on the new link,
    // round trips later.
    virtual void endPlatformSessionAtQuit(int timeoutMs, int movingTimeoutMs)
    {
        (void)timeoutMs;
        (void)movingTimeoutMs;
    }
};
