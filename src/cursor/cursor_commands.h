// The cursor pages' IPC commands: listing, asset queries, system cursor state, saving,
// packages, the cursor-lane scheme and project commands, custom cursors and frames.
#pragma once

#include "util/result.h"

namespace velkaro::cursor {

Result<void> register_cursor_commands();

}  // namespace velkaro::cursor
