// The IPC commands of the input subsystem, and the route of the hooks' live events to
// the pages. Called once at start-up.
#pragma once

#include "util/result.h"

namespace velkaro::input {

// Registers `pen_log`, `start_game_telemetry`, `stop_game_telemetry`, and sends the
// hooks' live events ("mouse-move", "mouse-click", "keydown", ...) through the app's
// event emitter from now on.
Result<void> register_input_commands();

}  // namespace velkaro::input
