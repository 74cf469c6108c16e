#pragma once
// QuitDeadline: how long a quit may take, and how much of it is left.
//
// Every quit ends the process kDeadlineMs after it began, whatever it is doing then (Shell/SignalQuit arms
// the timer that does it, and marks the beginning here). The work a quit does in order (the notices still
// waiting, the last write of the model database, the settings) has to fit before that; the last kClosingMs
// are kept for what comes after it (a write's commit under way, freeing memory, the kernel taking the
// process down). Work with a budget of its own at quit derives it from orderlyMsLeft(), so that the budgets
// never add up past the deadline.

#include <QtGlobal>

namespace QuitDeadline {

// A quit ends the process this long after it began.
inline constexpr qint64 kDeadlineMs = 1500;
// The end of the deadline, kept for closing down after the orderly work.
inline constexpr qint64 kClosingMs = kDeadlineMs / 5;
// The orderly part of a quit: from its beginning to kClosingMs before the deadline.
inline constexpr qint64 kOrderlyMs = kDeadlineMs - kClosingMs;

// The quit begins now; only the first call counts. Async-signal-safe (a signal handler calls it).
void begin() noexcept;
// Whether a quit has begun (any thread).
bool begun() noexcept;
// What is left of the quit's orderly part, in milliseconds (any thread): kOrderlyMs while no quit has begun
// (a quit beginning now would have all of it), 0 once it is over.
qint64 orderlyMsLeft() noexcept;

} // namespace QuitDeadline
