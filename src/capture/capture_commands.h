// Registers the capture commands with the command registry. Called once at start-up.
#pragma once

namespace velkaro::capture {

// Registers every command of the capture module.
void register_capture_commands();

}  // namespace velkaro::capture
