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

// Creates the folder (and its parents) when missing; false if it cannot exist.
bool ensureDir(const QString &path);

} // namespace AppPaths
