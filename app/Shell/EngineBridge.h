#pragma once

#include <QStringList>

#include <functional>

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
};

// A bridge that starts nothing and records what it was asked: the tests' fake, and the stand-in the
// client runs with until the real bridge is built.
class FakeEngineBridge : public IEngineBridge
{
public:
    void loadInitLibsOnce() override
    {
        ++loadCalls;
        calls.append(QStringLiteral("loadInitLibsOnce"));
        if (onLoad)
            onLoad();
    }
    void unloadEngine() override
    {
        ++unloadCalls;
        calls.append(QStringLiteral("unloadEngine"));
        if (onUnload)
            onUnload();
    }

    int loadCalls = 0;
    int unloadCalls = 0;
    QStringList calls;
    std::function<void()> onLoad;
    std::function<void()> onUnload;
};
