// The IPC commands of the director scan: ai_director_scan, plan_full_frames,
// pointer_targets and director_retime_take.
#pragma once

#include "util/result.h"

namespace velkaro::director {

// Registers the commands with the command registry. Call once at start-up.
Result<void> register_scan_commands();

}  // namespace velkaro::director
