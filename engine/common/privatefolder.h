#pragma once
// The one rule for the folders the client keeps its own files in (settings, caches, logs), shared by the
// application and the engine, which uses no Qt: a folder is the user's alone, and nothing of the client's is
// made through a place another user controls.

#include <string>

namespace PrivateFolder {

// Creates the folder at the absolute path (and its parents) when missing, each with mode 0700, and makes
// the folder itself 0700 if it was wider. A folder that is a symbolic link of the user's own (kept
// elsewhere) is used as it is and never re-moded. Refused, with nothing made through them: a link on the
// way that belongs to another user (planted in a shared place), and a folder (or a link's target) that
// belongs to another user. False when the folder cannot be had; *why (when given) then says why, for a
// warning: empty when it simply could not be made (a read-only or full disk), else the refusal.
bool ensure(const std::string &path, std::string *why = nullptr);

} // namespace PrivateFolder
