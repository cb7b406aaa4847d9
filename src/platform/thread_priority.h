// Scheduling for threads that must keep a clock (the capture's frame slots): the calling
// thread is put ahead of ordinary work where the system allows it.
#pragma once

#include <string>

namespace velkaro::platform {

struct ThreadPriorityResult {
    bool raised = false;
    std::string how;  // what was granted, or why nothing was, for the log
};

// Gives the calling thread a low real-time priority (round-robin), directly when the
// process may, else through the desktop's real-time broker (RealtimeKit on the system
// bus); else a higher nice level where the limits allow it. The thread must sleep every
// cycle: a real-time thread that spins holds a core.
ThreadPriorityResult raise_current_thread_for_timing();

// Puts the calling thread a little ahead of ordinary work (nice -5) where the system allows
// it (privilege or RLIMIT_NICE), for a thread that answers requests and does little each
// time (the MCP endpoint's): a busy machine (an export, a build) then delays its answers
// by a time slice at most. Never real time. What the thread starts afterwards (threads,
// processes) begins at the ordinary level again.
ThreadPriorityResult raise_current_thread_for_requests();

// The same for the main thread of the process `pid` (a web process of the pages, whose
// main thread runs their scripts and answers their calls): the thread whose id is the
// process's. What that thread starts afterwards begins at the ordinary level again.
ThreadPriorityResult raise_process_main_thread_for_requests(int pid);

// Puts the calling thread behind ordinary work (nice 4 above its level, at most 19), for
// long work in the background that a person waits on less than on the windows and the
// server (an export): what it starts afterwards (its workers, its FFmpeg children)
// inherits the level. Always allowed; there is no way back for the thread without a
// privilege, so only a thread of its own takes it.
ThreadPriorityResult lower_current_thread_for_background();

// Gives a child process that must keep up with a clock (the encoder of a live capture) a
// lower nice level (-10) for each of its threads now running; the threads it starts later
// inherit it. Only where the system allows it (privilege or RLIMIT_NICE); otherwise the
// child keeps its level and `how` says why. Never real time: an encoder computes flat out.
ThreadPriorityResult raise_process_for_timing(int pid);

}  // namespace velkaro::platform
