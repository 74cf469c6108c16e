#pragma once
// ProcessMemory: how much the process's heap keeps for itself.
//
// The browser engine runs some twenty threads inside the client; with the allocator's default each of them
// may get an arena of its own, and every arena keeps the memory freed in it for later. The client's own
// threads that allocate at a rate (GUI, decoder, network) are few, so the arenas are limited to a small
// number at start, before any thread exists.
//
// Handing the allocator's free memory back when a window goes (malloc_trim) was measured and left out: in a
// session it gave back nothing the session did not take again within seconds, and it holds each arena's lock
// for 10-120 ms while it runs, stalling any other thread that allocates meanwhile (the GUI thread among them).

namespace ProcessMemory {

// Arenas the allocator may make for the whole process.
constexpr int kAllocatorArenas = 4;

// Limits the allocator's arenas to kAllocatorArenas. Call first thing in main(), before any thread starts;
// later it still limits arenas not yet made.
void limitAllocatorArenas();

} // namespace ProcessMemory
