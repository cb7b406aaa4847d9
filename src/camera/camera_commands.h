// The IPC commands of the camera model.
#pragma once

#include "util/result.h"

namespace velkaro {

// Registers set_deadzone_config, get_deadzone_state, agent_focus_at and get_pending_zoom
// with the command registry. Call once at start-up.
Result<void> register_camera_commands();

}  // namespace velkaro
