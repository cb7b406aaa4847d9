// Voice-over takes: one microphone take at a time into "{video stem}_vo_{unix ms}.wav"
// beside the video, levelled on stop; and deleting a take.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::recording {

// Starts a take for the video; replies with the take's path. `input_override` replaces
// the microphone input arguments (tests feed a generated tone).
Result<std::string> voiceover_record_start(std::string_view video_path,
                                           std::optional<std::vector<std::string>> input_override = std::nullopt);
// Ends the take: {"path", "duration"} of the levelled take (or the raw one).
Result<Json> voiceover_record_stop();
// Deletes a take file: a ".wav" named like a take, lying beside the video it belongs to
// (or in the recordings folder), not a link.
Result<void> voiceover_delete(std::string_view path);

}  // namespace velkaro::recording
