// How the daemon's memory goes back to the system after a large transient use (a flood of
// reply bodies, a very large key map replaced by a small one).
#pragma once

namespace pelloro {

// Sets the allocator up; call at start-up, before any other thread exists.
void tune_allocator();

// Hands the free memory that the allocator keeps back to the system.
void release_free_memory();

}  // namespace pelloro
