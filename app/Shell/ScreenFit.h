#pragma once

#include <QSize>

// The client's windows have fixed sizes (their controls are laid out for them). Where the desktop's scale makes
// the largest of them larger than the screen's work area (2 times on a 1920 x 1080 screen leaves 960 x 540
// points), the client draws at the largest scale at which they fit instead, as a smaller scale set for it
// alone would. A scale the user set per screen (QT_SCREEN_SCALE_FACTORS) or scaling turned off
// (QT_ENABLE_HIGHDPI_SCALING=0) is left as it is. X only; the scale is chosen once, at start.
namespace ScreenFit {

// Before the application object: the scale factor Qt is to apply on top of the desktop's (QT_SCALE_FACTOR) so
// that a window of `needed` points fits the work area; 0 when the windows fit as they are or nothing is known.
double fittingFactor(QSize needed);

// The points the largest window needs: the login window with its shadow across, the main window without its
// shadow (which it drops where the screen has no room for it) down.
QSize largestWindow();

// Before the application object: asks Qt for fittingFactor(largestWindow()) where there is one. Programs the
// client starts get the user's environment back (ChildProcess::keepUserEnvironment).
void prepareEnvironment();

} // namespace ScreenFit
