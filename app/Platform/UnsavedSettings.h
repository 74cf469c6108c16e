#pragma once
// The client's settings (user defaults, the automatic login's file, the single-instance lock) cannot be written:
// a read-only home, a full disk, a folder without write permission. The client runs on all the same, and
// the user is told once a run, on the terminal and in the window that is up, that nothing of this run is kept:
// a write that failed without a word would leave them wondering where the remembered account went.

#include <QString>

#include <functional>

namespace UnsavedSettings {

// A write into folder failed (reason: the writer's words, for the terminal when the disk shows none of its
// own). The first call of a run writes one warning line and hands the window's text (windowText) to the
// listener; later calls are debug lines.
// Safe from any thread; the listener is called on the reporting thread.
void report(const QString &folder, const QString &reason);

// What the window says: the folder and, in Chinese, why it cannot be written (looked up on the disk: read
// only, full, no permission).
QString windowText(const QString &folder);

// Why nothing can be written in folder (or, when it does not exist, in the nearest folder above it that
// does): EROFS, EACCES, ENOSPC (no room left), ...; 0 when nothing is seen to stand in the way.
int whyUnwritable(const QString &folder);

// The shell's way to the window that is up; null: the terminal line only.
void setListener(std::function<void(const QString &windowText)> listener);

} // namespace UnsavedSettings
