// The scheduling a user's client gets. A user who runs the client has no privilege to ask for real-time
// scheduling, so the engine's requests for first-in-first-out scheduling of its stream threads are refused and
// they run as every other thread does; a bench started as root would be granted them, and would measure a client
// no user runs (on a busy machine the real-time threads are moved from processor to processor at every wake-up,
// and decoding costs more). The benches drop that privilege first, unless asked to keep it.
#pragma once

#include <string>

namespace benchkit {

// Drops the calling thread's privilege to raise its scheduling (CAP_SYS_NICE) and its real-time priority limit;
// threads started afterwards inherit that. Call it first in main, before any thread starts. Returns what was done,
// for the bench's report.
std::string scheduleAsAUser();

} // namespace benchkit
