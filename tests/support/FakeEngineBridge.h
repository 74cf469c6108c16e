#pragma once

#include <QStringList>

#include <functional>

#include "Engine/Bridge/EngineBridge.h"

// An engine bridge that starts nothing and records what it was asked (tests of the application shell).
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
