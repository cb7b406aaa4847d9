// The IPC commands of speech synthesis (and, as they are built, recognition and talking
// avatars). Registered by the composition root.
#pragma once

namespace velkaro::voice {

void register_voice_commands();

}  // namespace velkaro::voice
