// The IPC commands of speech synthesis (and, as they are built, recognition and talking
// avatars). Registered by the composition root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kernel/commands.h"

namespace velkaro::voice {

void register_voice_commands();

// A local engine's voice as a command names it: "engine", "voice" and "sid", read in that
// order (the first bad one fails with the dispatch's argument error).
struct LocalVoiceArgs {
    std::optional<std::string> engine;
    std::optional<std::string> voice;
    std::optional<std::uint32_t> sid;
};
Result<LocalVoiceArgs> read_local_voice_args(const app::CommandContext& ctx, const Json& args);

}  // namespace velkaro::voice
