#pragma once
// ProcessMemory: how the process's heap gives memory back to the system.
//
// The browser engine runs some twenty threads inside the client; with the allocator's default each of them
// may get an arena of its own, and every arena keeps the memory freed in it for later. The client's own
// threads that allocate at a rate (GUI, decoder, network) are few, so the arenas are limited to a small
// number at start, before any thread exists. When a window with its pages has gone, what the allocator
// holds free is handed back (malloc_trim), so that what the next window does not use is not kept.

namespace ProcessMemory {

// Arenas the allocator may make for the whole process.
constexpr int kAllocatorArenas = 4;

// Limits the allocator's arenas to kAllocatorArenas. Call first thing in main(), before any thread starts;
// later it still limits arenas not yet made.
void limitAllocatorArenas();

// Hands the free memory the allocator holds back to the system. Any thread; takes some milliseconds on a
// large heap.
void returnFreeMemory();

} // namespace ProcessMemory
