#pragma once
// The size of an X screen changed as a user's display settings change it: through RandR, the screen's one
// output set to a mode of the new size (made when the server has none) and the screen resized around it.
// Works on Xvfb, whose screen can take any size up to the one it started with. Plain Xlib.

#include <string>

namespace qvtest {

// Sets the default screen of $DISPLAY to width x height. False, with the reason in why, when the server has
// no RandR, no output or cannot take the size.
bool setXScreenSize(int width, int height, std::string &why);

} // namespace qvtest
