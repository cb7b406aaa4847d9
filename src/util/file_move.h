// Moving a finished file into its place, on one file system or across two (the export's
// folder on another disk, a USB stick, a tmpfs).
#pragma once

#include <filesystem>

#include "util/result.h"

namespace velkaro {

// Moves the regular file `from` to `to`, replacing what `to` names (a link there is
// replaced itself, never followed). On one file system a rename. Across file systems a
// copy: the room on `to`'s disk is checked first, the copy is written beside `to` under a
// temporary name (listed as a partial file while it is written), flushed, renamed into
// place, and only then is `from` removed. On failure `from` is where it was and no part
// of a copy is left; the error names the cause ("the disk holding … is full" ...).
Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velkaro
