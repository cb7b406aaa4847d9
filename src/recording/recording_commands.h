// The IPC commands of recording sessions. Start-up calls `register_recording_commands`
// once, after the command registry exists.
#pragma once

namespace velkaro::recording {

void register_recording_commands();

}  // namespace velkaro::recording
