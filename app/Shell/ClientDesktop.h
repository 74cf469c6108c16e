#pragma once
// What the desktop shows of the client besides its windows' content: the icon every window carries and the
// desktop entry the windows belong to (a dock or a window switcher ties them to the launcher by it), the font
// every text is drawn in whatever the desktop's own font is, and Qt's own texts (a field's context menu, the
// buttons of a standard dialog) in Chinese like the rest of the client.

#include <QString>

namespace ClientDesktop {

// Applies all of the above to the application: the icon is the artwork "qvclient" (the file the package
// installs for the launcher), Qt's texts come from qtbase_zh_CN.qm in Qt's translations folder (the package
// qt6-translations-l10n; without it they stay English, with a debug line). Call once the application object
// exists, before the first window; the icon follows on the pass after the first window was painted. desktopEntryId is the desktop entry's name without ".desktop".
void apply(const QString &desktopEntryId);

} // namespace ClientDesktop
