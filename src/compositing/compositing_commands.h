// The IPC commands of the compositing module.
#pragma once

#include "util/result.h"

namespace velkaro::compositing {

// Registers spotlight_track (asynchronous; its one argument `payload` is handed to the
// resolver unchanged) and is_vfx_overlay_active (no arguments, a JSON boolean) with the
// command registry. Call once at start-up.
Result<void> register_compositing_commands();

}  // namespace velkaro::compositing
