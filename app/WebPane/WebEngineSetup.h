#pragma once
// What the browser engine needs from the process before the QApplication exists, set with Qt Core calls
// alone: a program that loads the engine later (the client loads its web pages from a module after the
// login window's first paint) prepares for it without linking it.

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>

#include <unistd.h>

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

// The engine's switches, read when it starts: software rendering (no GPU is assumed) and, only when running
// as root (where the engine's sandbox refuses to start), the sandbox switched off. A program that loads the
// engine after its first window calls only this before the QApplication, and makes the shared OpenGL
// context the engine needs just before it loads the engine (WebViewsModule): OpenGL is not started
// before the first window.
inline void prepareEnvironment()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Software rendering everywhere: no GPU is assumed, and the pages shown are simple.
    appendFlag(flags, "--disable-gpu");
    // The engine's sandbox refuses to run as root; everywhere else it stays on.
    if (::geteuid() == 0) {
        appendFlag(flags, "--no-sandbox");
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
