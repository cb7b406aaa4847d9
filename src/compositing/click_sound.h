// Audio steps of a segment export: remixing a recording's separate system and microphone
// tracks, and synthesised mouse-click sounds mixed into (or replacing) the audio.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkaro::compositing {

// The two fields of an input-log mouse event the click mix reads.
struct ClickEvent {
    std::string type;  // "mousedown", "rclick", "mclick", "mouseup", "click", ...
    std::uint64_t t = 0;  // milliseconds from the start of the recording
};

struct ClickSoundSpec {
    double f = 0, f2 = 0, n = 0, tau = 0, amplitude = 0;
    std::uint32_t seed = 0;
    std::uint32_t samples = 0;
};

// The press (or release) sound of a click style: 2 and 3 are special, others standard.
ClickSoundSpec click_sound_spec(std::uint8_t style, bool press);
std::vector<float> synth_click(const ClickSoundSpec& spec);

struct AudioStepResult {
    std::filesystem::path output;
    std::vector<std::filesystem::path> temp_files;
};

// "<stem>_trackmix.m4a" from "<B>_sys.m4a" and "<B>_mic.m4a" beside the recording.
std::optional<AudioStepResult> mix_audio_tracks(const std::string& ffmpeg, const std::filesystem::path& recording,
                                                double sys_volume, double mic_volume, const std::string& stem);

// "<stem>_clicks.wav" with a click for every press/release, mixed into the source's
// audio (or alone, with the mute flag or when the source has no audio stream) as
// "<stem>_clickmix.m4a". Nothing when there is nothing to do or a step failed; the
// caller then keeps the audio it had.
std::optional<AudioStepResult> mix_click_sounds(const std::string& ffmpeg, const std::filesystem::path& source,
                                                const std::vector<ClickEvent>& events, std::uint8_t style,
                                                double volume, bool mute_original, const std::string& stem);

// Samples in the click track at 48 kHz (exposed for tests): the placements of the
// press and release sounds, and the counts.
struct ClickPlacement {
    std::uint64_t start;  // sample index
    bool press;
};
struct ClickPlan {
    std::vector<ClickPlacement> placements;
    std::uint64_t length = 0;  // samples
    std::uint64_t downs = 0, ups = 0;
};
ClickPlan plan_click_track(const std::vector<ClickEvent>& events, std::uint8_t style);

}  // namespace velkaro::compositing
