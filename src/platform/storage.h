// What the disks holding a folder are like, and what a process waits on: for a job that
// writes much (a recording) to choose where it writes, and to tell a disk that does not
// keep up from a computer that does not.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace velkaro::platform {

// Whether writes into `folder` may take far longer than the local disk's: a network share,
// a file system served by a program (FUSE), or removable media (a FAT or exFAT stick, a
// block device the system marks removable). False when the folder cannot be asked.
bool writes_may_lag(const std::filesystem::path& folder);

// Whether `a` and `b` (each, or its nearest existing parent) are on one file system.
bool same_file_system(const std::filesystem::path& a, const std::filesystem::path& b);

// A file that a thread of the child `pid`, or of a child of its own (a guarded child runs
// under a guard process), is blocked writing or flushing to the disk at this moment;
// nothing while they run or wait on anything else, or when the system does not tell.
std::optional<std::filesystem::path> file_being_written(pid_t pid);

// The files that running processes this user may look into hold open under `folder` (and
// the working folders that lie under it), `folder` given as the system names it (no link
// on the way); the program itself among them.
std::vector<std::filesystem::path> files_open_under(const std::filesystem::path& folder);

}  // namespace velkaro::platform
