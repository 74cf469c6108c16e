#pragma once
// The application's log. Every message (qDebug .. qFatal, Qt's own categories included) and the
// application's trace lines go to qvclient.log in the client's state folder, beside the engine's volog.txt,
// size-capped like it (a full file becomes qvclient.log.1). Warnings and errors also reach the terminal
// (standard error); debug and info lines reach it only when the user asks for them: the option --verbose, or
// QV_VERBOSE set to anything but "" or "0" (the engine's lines follow the same variable).

#include <QString>

#include <cstddef>

namespace ClientLog {

// The size cap of qvclient.log (the engine's volog.txt has the same).
inline constexpr std::size_t kSizeCap = 4u << 20;

// Installs the message handler for the whole process; the terminal gets debug lines when verbose. Call
// once, first thing in main. verbose also sets QV_VERBOSE=1 for the engine.
void install(bool verbose);
// A warning a library writes that tells the user nothing to act on (its text without the line end, in Qt's
// default category): from now on it is a debug line (the file; the terminal only when verbose). Call before
// any thread starts.
void treatAsDebugLine(const QString &text);
// While the windowing platform starts (the application object is made), a fatal message means the client
// has no display to show its windows on: the message goes to the file, the terminal gets one line saying so,
// and the process ends with status 1 instead of aborting. What would reach the terminal meanwhile is held
// back until the platform has started. Call with true just before the application is made, false once it
// exists.
void setStartingDisplay(bool starting);
// Qt's X11 platform ends the process with exit() when the connection to the display breaks, right after its
// warning that it did, on the same thread: hook runs when that warning has been written. Null removes it.
void setDisplayBrokenHook(void (*hook)());
// Whether QV_VERBOSE asks for debug lines on the terminal.
bool verboseFromEnvironment();
// Whether the terminal gets debug lines now.
bool verbose();

// One trace line of the application's own ("Mac: [...]" and the start-up lines): to the log file, and to
// standard output when verbose. text carries no line end, and no identity of the machine or the user (MAC
// address, device id, token) nor any secret: no log line does, at any level.
void traceLine(const QString &text);

// <state folder>/qvclient.log.
QString filePath();
// Another cap (tests); 0 restores kSizeCap.
void setSizeCapForTesting(std::size_t bytes);

} // namespace ClientLog
