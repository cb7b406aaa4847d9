// The IPC commands of the director's beats and highlight reel: beat_extract,
// highlight_reel_select.
#pragma once

#include "util/result.h"

namespace velkaro::director {

// Registers the commands with the command registry. Call once at start-up.
Result<void> register_beats_commands();

}  // namespace velkaro::director
