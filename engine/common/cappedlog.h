#pragma once
// A log file with a size cap, shared by the engine's log (volog.txt) and the application's (qvclient.log):
// a line that would take the file past the cap first moves the file to <file>.1 (replacing the one before),
// so a log never holds more than two caps' worth, however long the client runs. The file is opened and
// closed for every line (it may be removed or rotated meanwhile), created 0600, and only ever a plain file
// of the user's: a link planted in its place is not followed, and a pipe or device there is not written to.
// Not synchronised: each caller serialises its own lines.

#include <cstddef>
#include <string>

namespace CappedLog {

// Appends the bytes to the file at path; false when the file cannot be opened or written.
bool append(const std::string &path, const char *data, std::size_t size, std::size_t cap);

} // namespace CappedLog
