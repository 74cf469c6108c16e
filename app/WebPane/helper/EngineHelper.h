#ifndef QV_ENGINE_HELPER_H
#define QV_ENGINE_HELPER_H
/*
 * The browser engine runs each page in a helper process of its own. Most of what that process keeps resident
 * is the engine library's code that starting it and loading the page ran, and most of that never runs again
 * while the page stays as it is. The client starts the helper through a small launcher of its own
 * (qvwebhelper), which runs the engine's helper with a library preloaded (qvwebhelper-release.so); that
 * library lets go of the engine's code in its process when the client asks, with a signal, once the pages
 * have loaded and settled. The pages of code come back from the library's file as they are run again.
 *
 * Shared by the launcher, the preloaded library (both C) and the client (C++).
 */

/* The launcher and the preloaded library, installed beside the client's web-view module. */
#define QV_HELPER_LAUNCHER_NAME "qvwebhelper"
#define QV_HELPER_RELEASE_LIBRARY_NAME "qvwebhelper-release.so"

/* The environment variable by which the client tells the launcher where the engine's helper program is (the
 * one the engine would run without the launcher). */
#define QV_ENGINE_HELPER_ENV "QV_ENGINE_HELPER"

/* The name the system gives the engine's helper processes (their program's name, cut to 15 bytes). */
#define QV_ENGINE_HELPER_PROCESS_NAME "QtWebEngineProc"

/* The signal that asks a helper to let go of the engine's code: SIGRTMIN plus this. The client sends it only
 * to a helper that catches it (its default action would end the process). */
#define QV_HELPER_RELEASE_SIGNAL_OFFSET 5

/* The libraries the engine's pages run: its own and the Qt Quick ones its views draw through. */
static const char *const qv_engine_libraries[] = {
    "/libQt6WebEngineCore.so", "/libQt6WebEngineWidgets.so", "/libQt6Quick.so",     "/libQt6Qml.so",
    "/libQt6QmlModels.so",     "/libQt6QuickWidgets.so",     "/libQt6WebChannel.so", "/libQt6Positioning.so",
};

#endif
