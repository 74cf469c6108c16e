#pragma once
// The size of an X screen changed as a user's display settings change it: through RandR, the screen's one
// output set to a mode of the new size (made when the server has none) and the screen resized around it.
// Works on Xvfb, whose screen can take any size up to the one it started with. Plain Xlib.
// And the desktop's scale as its settings daemon changes it.

#include <string>

namespace qvtest {

// Sets the default screen of $DISPLAY to width x height. False, with the reason in why, when the server has
// no RandR, no output or cannot take the size.
bool setXScreenSize(int width, int height, std::string &why);

// The desktop's scale set as its settings daemon sets it: Xft/DPI published by a settings manager (XSETTINGS)
// on the default screen, which running programs follow, and Xft.dpi among the X resources, which programs read
// as they start; 96 dots an inch a time. The first call makes this process the screen's settings manager for
// the rest of its life (before the application object, for the toolkit to find it); later calls change the
// scale as a desktop's display settings do. False, with the reason in why, without X or where another
// program manages the settings.
bool setDesktopScale(double scale, std::string &why);

} // namespace qvtest
