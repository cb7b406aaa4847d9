// The child guard: ties child programs to the life of this program and lets one command
// cut short every tracked child that is still running.
//
// On Linux the "child job" is the arrangement the process runner makes for every child it
// starts: a process group of its own and the parent-death signal (SIGKILL when this
// program ends, also by a crash). The guard's children always get SIGKILL; only the
// recorders, started by the process runner with `ParentDeath::Finish`, are asked to
// finish their files instead. Log target "child_guard", tag "[ChildGuard]".
#pragma once

#include <cstdint>

#include "platform/process.h"
#include "util/result.h"

namespace velkaro::platform {

// One-time set-up of the child job; every later call sees the first one's result.
// True when children started through the guard die with the program.
bool ensure_child_job();

// Puts an already started child into the child job. Children from `spawn` are tied to
// the program when they start, so on Linux this only makes sure the job exists.
void assign_child_to_job(std::uint32_t pid);

// Starts the command as the caller configured it (streams inherited where unset), tied
// to the program's life. Not tracked: `cancel_running_children` never touches it; the
// caller waits for it, reads its pipes and may kill it.
Result<Child> spawn_child_guarded(Command command);

// Starts the command with standard output and error piped (standard input as the caller
// set it, inherited where unset), tracks it as running until its output is collected and
// returns the whole output. Blocks until the child ends: run it on the blocking pool.
// `options.timeout` may bound the wait (no limit by default).
Result<ProcessOutput> run_child_tracked(Command command, const WaitOptions& options = {});

// Kills every tracked child (with its process group) that is still running and returns
// how many were killed. The killed children end their `run_child_tracked` calls normally
// with a failed exit status.
std::uint32_t cancel_running_children();

// How many children `run_child_tracked` holds in the running set right now.
std::size_t tracked_child_count();

}  // namespace velkaro::platform
