#pragma once

#include <thread>

// The system's font configuration (fontconfig's files and its caches of the installed fonts) is read
// once per process, the first time a text is laid out: the login window's first layout would wait for it.
// It is read on a thread of its own while the application connects to the display, and Qt's font database
// finds it read. fontconfig makes the process's configuration once, whichever thread asks first; should the
// two ask at the same moment, one of the two readings is dropped.
//
// The reading looks at the environment (where the configuration is): nothing may change the environment
// until finish() has returned.
class FontConfigWarmUp
{
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();

    // Waits for the reading to end.
    void finish();

    FontConfigWarmUp(const FontConfigWarmUp &) = delete;
    FontConfigWarmUp &operator=(const FontConfigWarmUp &) = delete;

private:
    std::thread m_thread;
};
