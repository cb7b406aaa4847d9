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

// A take being recorded: its file, the sound server's source it records from and what the
// device lists call that source.
struct VoiceoverStart {
    std::string path;
    std::string device;
    std::string label;
    Json to_json() const;
};
// Starts a take for the video from `microphone`, the person's choice of microphone as the
// recording takes it ("__auto__" or empty: the automatic choice). `input_override`
// replaces the microphone input arguments (tests feed a generated tone).
Result<VoiceoverStart> voiceover_record_start(std::string_view video_path, std::string_view microphone = "__auto__",
                                              std::optional<std::vector<std::string>> input_override = std::nullopt);
// Ends the take: {"path", "duration"} of the levelled take (or the raw one).
Result<Json> voiceover_record_stop();
// Deletes a take file: a ".wav" named like a take, lying beside the video it belongs to
// (or in the recordings folder), not a link.
Result<void> voiceover_delete(std::string_view path);

}  // namespace velkaro::recording
