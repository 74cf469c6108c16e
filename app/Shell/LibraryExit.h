#pragma once

class AppDelegate;

// A library may end the process with exit() while the event loop runs: Qt does when the connection to the
// display breaks. The quit then takes the orderly way of any other (the engine stopped, the settings saved,
// within the quit's deadline) when that exit() came on the main thread, and the process ends there, status 1:
// the destructors of static objects would otherwise run while the engine's threads still use them.
//
// exit() runs its handlers newest first, and the browser engine of the login window's pages registers handlers
// of its own as it goes (its static objects), which would tear down what its threads still use before the
// orderly quit stopped them: the quit is registered again when the display's connection breaks, just before
// Qt's exit(), so that it runs first.
namespace LibraryExit {

// From here on an exit() on the main thread quits through `delegate`.
void arm(AppDelegate *delegate);
// main() has its own way out: an exit() from here on runs the usual handlers.
void disarm();

} // namespace LibraryExit
