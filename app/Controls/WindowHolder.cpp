/*
 * Tracks the most recently constructed holder in one file-local pointer, which shared() hands out.
 */
#include "Controls/WindowHolder.h"

namespace {
WindowHolder *g_shared = nullptr;
} // namespace

WindowHolder::WindowHolder()
{
    g_shared = this;
}

WindowHolder::~WindowHolder()
{
    // An older holder destroyed after a newer one was made must not clear the newer one's pointer.
    if (g_shared == this)
        g_shared = nullptr;
}

WindowHolder *WindowHolder::shared()
{
    return g_shared;
}
