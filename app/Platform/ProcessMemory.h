#pragma once
// ProcessMemory: how much the process's heap keeps for itself.
//
// The browser engine runs some twenty threads inside the client; with the allocator's default each of them
// may get an arena of its own, and every arena keeps the memory freed in it for later. The client's own
// threads that allocate at a rate (GUI, decoder, network) are few, so the arenas are limited to a small
// number at start, before any thread exists.
//
// When the main window goes for the session, what its pages held is freed in arenas the session's threads
// seldom allocate from, and stays with the process (some 20 MB). Once the session has settled, its free
// memory is handed back once (malloc_trim, on a worker thread). Trimming at the very switch gave back little
// that the session did not take again within seconds; trimming holds each arena's lock for 10-120 ms while it
// runs, stalling any other thread that allocates meanwhile, so it is done once and off the GUI thread.

namespace ProcessMemory {

// Arenas the allocator may make for the whole process.
constexpr int kAllocatorArenas = 4;

// Limits the allocator's arenas to kAllocatorArenas. Call first thing in main(), before any thread starts;
// later it still limits arenas not yet made.
void limitAllocatorArenas();

// Blocks of at least this size get a mapping of their own once mapLargeBlocksApart has run (unless free space
// the arenas already hold serves them).
constexpr int kOwnMappingBytes = 1024 * 1024;

// Large blocks (pictures, the planes of a video picture, the images the session's overlays are drawn in) each in a
// mapping of their own from kOwnMappingBytes up, handed back to the system as soon as they are freed. The
// allocator's default raises that size to the largest block freed so far (up to 32 MB) and serves later ones
// from its arenas, where what a freed picture or a closed decoder left stays with the process. Call first
// thing in main(), with limitAllocatorArenas: blocks freed before it may already have raised the arenas' trim
// threshold and left free space in them.
void mapLargeBlocksApart();

// Hands the allocator's free memory back to the system (any thread; it takes some tens of milliseconds).
void giveBackFreeMemory();

} // namespace ProcessMemory
