// The process's heap: one for all its threads, and the memory freed into it given back
// to the system.
#pragma once

#include <chrono>

namespace velkaro::platform {

// Every thread of the process allocates from one heap (with glibc, one malloc arena),
// unless the person's environment chose otherwise (MALLOC_ARENA_MAX, GLIBC_TUNABLES).
// Left to itself glibc gives busy threads arenas of their own, up to eight per core, and
// each arena keeps the free memory at its end until a free there finds more of it than a
// threshold that large blocks raise up to 64 MB; malloc_trim never trims those ends. The
// editor's openings, each on other pool threads, so kept tens of MB apiece for good. One
// heap is reused by whichever thread comes next and is given back whole. Call it first in
// main, before a second thread exists: arenas made before it stay in use.
void keep_one_heap();

// Gives the heap's free memory back to the system now (its pages; it keeps the addresses).
void give_back_free_memory();

// The same once `after` has passed since the last such request: the end of work whose
// last frees happen on other threads as they wind down (a closed window's page, commands
// still answering it). Requests meanwhile move the moment on; one give-back serves them.
void give_back_free_memory_soon(std::chrono::milliseconds after = std::chrono::seconds(2));

}  // namespace velkaro::platform
