#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QSize>

#include <memory>

// The client's windows have fixed sizes (their controls are laid out for them). Where the desktop's scale makes
// the largest of them larger than the screen's work area (2 times on a 1920 x 1080 screen leaves 960 x 540
// points), the client draws at the largest scale at which they fit instead, as a smaller scale set for it
// alone would. A scale the user set per screen (QT_SCREEN_SCALE_FACTORS) or scaling turned off
// (QT_ENABLE_HIGHDPI_SCALING=0) is left as it is. X only.
//
// On X the desktop's scale is its font resolution: its settings manager's Xft/DPI (XSETTINGS), else the
// Xft.dpi resource. The toolkit reads both at start and follows a change of Xft/DPI while the client runs (a
// change of the resource alone reaches no running program), multiplying it by the factor chosen at start,
// which it cannot change afterwards. So the factor is chosen once, at start; while the client runs, ScaleWatch
// lets a new scale through where the windows fit the work area at it (each window then takes its size at it
// and is placed again: QVWindowController::followScreen), and keeps from the toolkit one at which they would
// not: the client draws on at the scale it has, at which they fit, and the next start chooses the largest.
namespace ScreenFit {

// Before the application object: the scale factor Qt is to apply on top of the desktop's (QT_SCALE_FACTOR) so
// that a window of `needed` points fits the work area; 0 when the windows fit as they are or nothing is known.
// With the application running, the same for the factor it draws by and the desktop's scale now.
double fittingFactor(QSize needed);

// The points the largest window needs: the login window with its shadow across, the main window without its
// shadow (which it drops where the screen has no room for it) down.
QSize largestWindow();

// Before the application object: asks Qt for fittingFactor(largestWindow()) where there is one. Programs the
// client starts get the user's environment back (ChildProcess::keepUserEnvironment). What it returns holds the
// connection it read the screen through (none off X): keep it until the application object has connected. An
// X server with no other client, one started for the client alone, resets as its last client leaves, and
// refuses a connection made while it resets: the application's would fail ("could not connect to display").
[[nodiscard]] std::shared_ptr<void> prepareEnvironment();

// The Xft/DPI setting in an XSETTINGS property's bytes, in dots an inch; 0 when it is not there, left to the
// default, or the bytes are not whole.
double settingsDpi(const QByteArray &settings);

// Made with the application's windows, after the application object; one at a time.
class ScaleWatch : public QAbstractNativeEventFilter
{
public:
    ScaleWatch();
    ~ScaleWatch() override;
    ScaleWatch(const ScaleWatch &) = delete;
    ScaleWatch &operator=(const ScaleWatch &) = delete;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    quint32 m_settingsAtom = 0; // _XSETTINGS_SETTINGS; 0 off X
};

} // namespace ScreenFit
