#pragma once

#include <QString>

// Where the application keeps its files on this desktop (XDG folders).
// QV_HOME_OVERRIDE, when set, replaces the user's home for every folder below,
// so that tests and the local test cloud never touch a real profile.
namespace AppPaths {

// Settings and configuration files (config.plist, user defaults): $XDG_CONFIG_HOME/QVClient.
QString configDir();
// Caches (the model database lives below it): $XDG_CACHE_HOME/QVClient.
QString cacheDir();
// Logs and other state: $XDG_STATE_HOME/QVClient.
QString stateDir();
// Documents (downloaded update packages): $XDG_DOCUMENTS_DIR or ~/Documents.
QString documentsDir();

// The user's private folder for sockets and short-lived private files: $XDG_RUNTIME_DIR/QVClient when
// XDG_RUNTIME_DIR is an absolute folder of the user's alone (owned by the user, no access for others),
// else <configDir>/run. Made with mode 0700; empty when no folder of the user's alone can be had there.
QString runtimeDir();

// Creates the folder (and its parents) when missing, each with mode 0700, and makes the folder itself
// 0700 if it was wider; false if it cannot exist. For the application's own folders only.
// A folder that is a symbolic link (a user's own, kept elsewhere) is used as it is and never re-moded;
// a link on the way that belongs to another user (planted in a shared place) is refused, and so is a
// folder owned by another user: nothing is then made through them.
bool ensureDir(const QString &path);
// Creates the file empty with mode 0600 when missing, or narrows an existing one to 0600 (never through a
// symbolic link); false when that fails.
bool makePrivateFile(const QString &path);

} // namespace AppPaths
