// The records of a recording request and its replies: what the pages ask for when they
// start a recording (`RecordingOptions`, `CropRegion`), and what the start and the stop
// answer (`StartRecordingResult`, `StopRecordingResult`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::recording {

// A rectangle in the page's logical pixels.
struct CropRegion {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<double> dpi_scale;
};

// Every key optional; absent and null mean the same.
struct RecordingOptions {
    std::optional<std::uint32_t> fps;
    std::optional<std::string> quality;
    std::optional<bool> full_color_range;
    std::optional<std::string> output_path;
    std::optional<CropRegion> region;
    std::optional<std::int64_t> window_hwnd;
    std::optional<std::string> system_audio;
    std::optional<std::string> mic_audio;
    std::optional<bool> audio_only;
    std::optional<std::string> audio_format;
    std::optional<bool> replace_cursor;
    std::optional<bool> exclude_overlay;
    std::optional<std::uint32_t> max_output_height;
    std::optional<bool> hide_desktop_icons;
    // The wall-clock instant (Unix ms) a countdown shown to the person ends: everything is
    // made ready meanwhile, and the picture's first frame is grabbed no earlier.
    std::optional<std::uint64_t> start_at_unix_ms;

    std::uint32_t fps_or_default() const { return fps.value_or(30); }
    std::string quality_or_default() const { return quality.value_or("medium"); }
    std::string audio_format_or_default() const { return audio_format.value_or("wav"); }
};

// Reads the value under "options" (absent or null: every key absent). Unknown members are
// skipped; a known key of the wrong type or range fails with the reader's message.
Result<RecordingOptions> read_recording_options(const Json& value);
Result<CropRegion> read_crop_region(const Json& value);

// An optional unsigned 32-bit integer: null is absent; a fraction, a text or a negative
// or too large number is refused.
Result<std::optional<std::uint32_t>> read_u32_value(const Json& value);

struct StartRecordingResult {
    bool success = false;
    std::optional<std::string> encoder;
    std::optional<std::string> resolution;  // the capture-path label
    std::optional<std::string> error;
    // When the file's first frame was grabbed (Unix ms): the recording's start as the
    // record HUD counts it.
    std::optional<double> started_unix_ms;
    // What a started recording goes without (a chosen microphone that is not there ...).
    std::optional<std::string> warning;
    // The chosen microphone that is not in the recording (its name, or "__auto__" when
    // none was found), for the pages to say in their language.
    std::optional<std::string> microphone_missing;

    Json to_json() const;
    static StartRecordingResult failed(std::string error, std::optional<std::string> encoder = std::nullopt);
    static StartRecordingResult started(std::string encoder, std::string resolution);
};

struct StopRecordingResult {
    bool success = false;
    std::optional<std::string> path;
    std::optional<std::string> error;
    std::optional<std::string> mouse_log;
    // What a saved recording lost on the way (the sound stopped during it ...).
    std::optional<std::string> warning;
    // Where the sound stopped in the film, s, when it did before the picture's end.
    std::optional<double> sound_lost_at_s;
    // Where the microphone went away in the film, s (the sound server removed its source).
    std::optional<double> microphone_lost_at_s;
    // A take that lost frames (more than half a second's worth): how many, the picture's
    // length in the film and the take's, and why ("disk" or "computer").
    std::optional<std::uint64_t> frames_dropped;
    std::optional<double> picture_s;
    std::optional<double> take_s;
    std::optional<std::string> frames_lost_cause;

    Json to_json() const;
};

}  // namespace velkaro::recording
