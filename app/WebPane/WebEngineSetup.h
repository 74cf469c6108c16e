#pragma once
// What the browser engine needs from the process before the QApplication exists, set with Qt Core calls
// alone: a program that loads the engine later (the client loads its web pages from a module after the
// login window's first paint) prepares for it without linking it.

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>

#include <unistd.h>

#include <algorithm>

namespace WebEngineSetup {

// Adds a switch to a space-separated list of the engine's switches, once.
inline void appendFlag(QByteArray &flags, const QByteArray &flag)
{
    if (flags.split(' ').contains(flag))
        return;
    if (!flags.isEmpty())
        flags += ' ';
    flags += flag;
}

// Whether the list already holds a switch of that name ("--js-flags" matches "--js-flags=..." too).
inline bool hasSwitch(const QByteArray &flags, const QByteArray &name)
{
    const QList<QByteArray> switches = flags.split(' ');
    return std::any_of(switches.begin(), switches.end(),
                       [&name](const QByteArray &s) { return s == name || s.startsWith(name + '='); });
}

// The script engine's switches for the pages' processes. Without them the script engine copies its built-in
// code (some 1.4 MB) into memory of each page's process of its own, beside the same code in the engine's library,
// so that calls into it are a few bytes shorter: a speed trick the login and sign-in pages' few scripts gain
// nothing from, paid for as long as the page is shown. The engine reads one list of them: one given in the
// environment (to debug a page's scripts) is left as it is.
inline constexpr const char *kScriptEngineFlags = "--js-flags=--no-short-builtin-calls";

// The warning the engine writes as it starts when Qt has made no OpenGL context it could draw through: so it
// is whenever its pages are drawn in software (pagesDrawnInSoftware), and the pages are shown all the same.
inline constexpr const char *kNoGraphicsBackendLine = "No suitable graphics backend found";

// Whether the engine's views draw in software (Qt Quick's software renderer, which prepareEnvironment chooses
// unless the environment names another): then showing a page needs no OpenGL.
inline bool pagesDrawnInSoftware()
{
    return qgetenv("QT_QUICK_BACKEND") == "software" ||
           (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qgetenv("QMLSCENE_DEVICE") == "software");
}

// The engine's switches, read when it starts: software rendering (no GPU is assumed), the script engine's
// (kScriptEngineFlags) and, only when running
// as root (where the engine's sandbox refuses to start), the sandbox and the zygote processes switched off;
// and Qt Quick, which the
// engine's views draw through, drawing in software as well. A program that loads the engine after its first
// window calls only this before the QApplication, and sets the shared OpenGL context the engine expects just
// before it loads the engine (WebViewsModule): OpenGL is not started before the first window, and not for the
// pages at all when they are drawn in software.
inline void prepareEnvironment()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Software rendering everywhere: no GPU is assumed, and the pages shown are simple.
    appendFlag(flags, "--disable-gpu");
    // The pages' pictures are made in software; composing them in software too keeps the OpenGL driver (some
    // 50 MB resident with a software OpenGL) out of the process until something draws with OpenGL.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE"))
        qputenv("QT_QUICK_BACKEND", "software");
    // As it starts, the engine asks whether OpenGL may be used from several threads, and Qt answers by making a
    // throw-away OpenGL context to read the driver's name (which loads the driver). The answer only matters to
    // Qt Quick drawing with OpenGL, which nothing does when the pages are drawn in software.
    if (pagesDrawnInSoftware() && qEnvironmentVariableIsEmpty("QT_OPENGL_NO_SANITY_CHECK"))
        qputenv("QT_OPENGL_NO_SANITY_CHECK", "1");
    if (!hasSwitch(flags, "--js-flags"))
        appendFlag(flags, kScriptEngineFlags);
    // The engine's sandbox refuses to run as root; everywhere else it stays on.
    if (::geteuid() == 0) {
        appendFlag(flags, "--no-sandbox");
        // Without the sandbox the engine needs no zygote processes (which, once started, stay as long as the
        // process): a page's process is started when a page needs one and ends with the last page.
        appendFlag(flags, "--no-zygote");
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

// The switches above and the shared OpenGL contexts the engine requires, for a program that links the engine.
inline void prepareApplication()
{
    if (QCoreApplication::instance())
        qWarning("qv.webpane: the browser engine was prepared after the application was made: too late");
    prepareEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace WebEngineSetup
