#pragma once
// What the desktop shows of the client besides its windows' content: the icon every window carries and the
// desktop entry the windows belong to (a dock or a window switcher ties them to the launcher by it), the font
// every text is drawn in whatever the desktop's own font is, and Qt's own texts (a field's context menu, the
// buttons of a standard dialog) in Chinese like the rest of the client.

#include <QIcon>
#include <QString>

namespace ClientDesktop {

// The client's icon (its artwork "qvclient", the file the package installs for the launcher) at the sizes
// window managers ask for.
QIcon windowIcon();

// Applies all of the above to the application. Call once the application object exists, before the first
// window. desktopEntryId is the desktop entry's name without ".desktop".
void apply(const QString &desktopEntryId);

// Loads Qt's own Chinese texts (qtbase_zh_CN.qm from Qt's translations folder, the package
// qt6-translations-l10n) into the application; false, with a debug line, when they are not installed.
bool installQtTexts();

} // namespace ClientDesktop
