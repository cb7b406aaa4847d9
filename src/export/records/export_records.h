// Records shared by the export: the segment result, the cancel flag, the timing plan,
// the progress payload and the process-wide export settings that the export request
// writes and the segment renderer reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "compositing/spotlight.h"
#include "input/effects_config.h"
#include "input/mouse_event.h"
#include "util/json.h"

namespace velkaro::exporting {

struct ZoomExportResult {
    bool success = false;
    std::optional<std::string> path;
    std::optional<std::string> error;
    // The segment's length on the edited timeline (freezes and speed changes counted),
    // when its trim window has an end; not part of the reply.
    std::optional<double> edited_length;
    // The part carries the sound handed to `SegmentParams::on_sound_ready`.
    bool carries_ready_sound = false;
    // What the segment could not do as asked and went on without, for the person
    // ("export-warning"); not part of the reply.
    std::vector<std::string> warnings;

    static ZoomExportResult ok(std::string p) { return {true, std::move(p), std::nullopt}; }
    static ZoomExportResult failed(std::string e) { return {false, std::nullopt, std::move(e)}; }
};
// {"success": bool, "path": string|null, "error": string|null}
Json zoom_export_result_json(const ZoomExportResult& r);

// The size a film of `seconds` at `w`×`h` and `fps` frames a second comes to, for the
// room an export needs: 0.05 bits a pixel (what the encoder writes for a screen recording
// at its quality, generously) and 192 kbit/s of sound. A check against it refuses only an
// export that could never fit.
std::uint64_t estimated_film_bytes(double seconds, std::uint32_t w, std::uint32_t h, double fps);
// The room an export needs besides its films: the headers and index the muxer writes last.
inline constexpr std::uint64_t kExportFinishRoom = 8ull << 20;

// Codes that lead an "export-warning" the pages word in their language.
inline constexpr std::string_view kPlainCameraWarning = "PLAIN_CAMERA";  // the fallback crop made the picture
inline constexpr std::string_view kNoFadesWarning = "NO_FADES";          // the effects pass was left out
inline constexpr std::string_view kNoMusicWarning = "NO_MUSIC";          // the music bed could not be mixed in
inline constexpr std::string_view kNoOutroWarning = "NO_OUTRO";          // the outro could not be appended
// The reason a warning gives when the disk ran out of room.
inline constexpr std::string_view kDiskFilledUp = "the disk filled up";

// Codes that lead an "export-failed" text the pages word in their language; the English
// text follows the code unchanged ("EXPORT_NOT_DELIVERED: The film could not be delivered: …").
inline constexpr std::string_view kNotDeliveredFailure = "EXPORT_NOT_DELIVERED";    // the finished film did not reach its name
inline constexpr std::string_view kEffectsFailure = "EXPORT_EFFECTS_FAILED";         // the effects pass over the film
inline constexpr std::string_view kNoWorkFolderFailure = "EXPORT_NO_WORK_FOLDER";    // no private working folder could be made
inline constexpr std::string_view kDiskFullFailure = "EXPORT_DISK_FULL";             // the disk filled up under a step
inline constexpr std::string_view kSegmentFailure = "EXPORT_SEGMENT_FAILED";         // one segment of several
inline constexpr std::string_view kNoFolderFailure = "EXPORT_NO_FOLDER";             // the film's folder is not there
inline constexpr std::string_view kNotWritableFailure = "EXPORT_NOT_WRITABLE";       // the film cannot be made in its folder
inline constexpr std::string_view kFolderRefusedFailure = "EXPORT_FOLDER_REFUSED";   // a folder pages may not write to

// "CODE: text".
inline std::string coded_failure(std::string_view code, const std::string& text) { return std::string(code) + ": " + text; }

// The running export's cancel: set by `cancel_zoom_export`, cleared when a new export
// starts. The stages of an export read it through their context's token (export_context.h),
// every wait of a render at least every 100 ms; work outside an export never reads it.
extern std::atomic<bool> ZOOM_EXPORT_CANCEL;

// "VELKARO_TIME_IN_LOOP": false only for a value that trims to exactly "0".
bool time_in_loop_enabled();
// An environment switch that is off exactly when its trimmed value is "0"; `unset`
// when the variable is absent.
bool env_switch(const char* name, bool unset);
// A plain unsigned decimal number with one optional leading "+"; nothing otherwise.
std::optional<std::uint64_t> parse_plain_unsigned(std::string_view text);

struct SpeedRange {
    double start = 0;
    double end = 0;
    double speed = 1;
    bool operator==(const SpeedRange&) const = default;
};

struct TimingPiece {
    double start = 0;
    double end = 0;
    double focus_x = 0.5;
    double focus_y = 0.5;
    double speed = 1;
    double zoom_extra = 0;
    double duration = 0;
    bool is_freeze = false;
};

struct TimingPlan {
    std::vector<TimingPiece> pieces;
    double film_offset = 0;
    bool time_in_loop = false;
};

// The user highlights of a segment, parallel lists (entry i belongs to highlight i).
struct UserHighlights {
    std::vector<std::uint64_t> times_ms;
    std::vector<std::pair<double, double>> focus;
    std::vector<double> durations;
    std::vector<double> slow_motions;
    std::vector<double> zooms;
    std::vector<double> eases;
    std::vector<std::uint8_t> anchor_start;
    std::vector<std::uint8_t> follow_clicks;
    std::vector<std::uint8_t> focus_sets;

    std::size_t size() const { return times_ms.size(); }
    std::pair<double, double> focus_at(std::size_t i) const { return i < focus.size() ? focus[i] : std::pair{0.5, 0.5}; }
    double duration_at(std::size_t i) const { return i < durations.size() ? durations[i] : 1.0; }
    double slow_at(std::size_t i) const { return i < slow_motions.size() ? slow_motions[i] : 0.5; }
    double zoom_at(std::size_t i) const { return i < zooms.size() ? zooms[i] : 2.0; }
    double ease_at(std::size_t i) const { return i < eases.size() ? eases[i] : 0.0; }
    bool anchor_at(std::size_t i) const { return i < anchor_start.size() && anchor_start[i] == 1; }
    bool follow_at(std::size_t i) const { return i < follow_clicks.size() && follow_clicks[i] == 1; }
    bool focus_set_at(std::size_t i) const { return i < focus_sets.size() && focus_sets[i] == 1; }
};

// "export-progress" payload: {"stepInfo","percent"}, a whole percent written "7.0",
// a non-finite one as null.
struct ExportProgress {
    std::string step_info;
    double percent = 0;
    // The time left (s), when the export's pace is known: "secondsLeft" of the event.
    std::optional<double> seconds_left;
};
std::string export_progress_text(const ExportProgress& p);
Json export_progress_json(const ExportProgress& p);
// Emits "export-progress" to every window (a failed emit is ignored).
void emit_export_progress(const std::string& step, double percent, std::optional<double> seconds_left = std::nullopt);

inline constexpr std::uint32_t kUnsetPct = 0xFFFFFFFFu;

// The export-wide settings: the values of the export request (its defaults and limits
// applied) that the stages read while an export runs. Each accepted request replaces the
// whole value; a stage reads the value its export started with from its context.
struct ExportSettings {
    std::uint32_t guide_panel_layout = 0;  // 0 none; 1 "4:3", 2 "1:1", 3 "16:9"
    bool portrait_fill = false;
    bool canvas_mode = false;
    bool guide_has_steps = false;
    bool game_camera = false;
    bool motion_blur = false;
    std::uint32_t motion_blur_shutter_deg = 120;
    std::uint32_t click_sound = 0;
    std::uint32_t click_sound_volume_pct = 80;
    bool mute_original = false;
    std::uint32_t original_volume_pct = 100;
    bool original_volume_auto = false;
    std::uint32_t track_sys_volume_pct = kUnsetPct;  // kUnsetPct: not given
    std::uint32_t track_mic_volume_pct = kUnsetPct;
    std::uint32_t pip_corner_radius = 16;
    std::uint32_t canvas_scale_pct = 90;
    std::uint32_t canvas_follow_pct = 100;
    std::uint32_t canvas_bg_kind = 2;
    std::uint32_t canvas_bg_color = 0x2A2D3A;
    std::uint32_t canvas_bg_color2 = 0x12141C;
    std::uint32_t canvas_bg_mid = kUnsetPct;  // kUnsetPct: none
    std::uint32_t canvas_bg_angle = 180;
    std::uint32_t cursor_scale_pct = 100;
    std::vector<std::tuple<double, double, double>> audio_gain_ranges;
    std::optional<input::EffectsConfig> effects_override;
    std::vector<compositing::SpotSeg> spotlight_segments;
};
// The settings now in force (the initial values before the first request). The value
// returned never changes; a new request stores a new one.
std::shared_ptr<const ExportSettings> export_settings();
// Replaces the whole value, under the settings' one lock.
void replace_export_settings(ExportSettings settings);

// (width units, height units): "9:16", "4:3", "3:4", "1:1", "original" (0, 0); else (16, 9).
std::pair<std::uint32_t, std::uint32_t> parse_aspect_ratio(std::string_view name);

// The finishing passes' video-encoder arguments for the detected encoder
// (recording::detect_video_encoder, made once a run).
std::vector<std::string> export_encoder_args(std::string_view encoder);

// Removes every "highlight" event, keeping the order of the rest.
void drop_highlight_events(std::vector<MouseEvent>& events);

// Deletes each file (folders are left alone), ignoring errors.
void remove_temp_files(const std::vector<std::string>& paths);

// Rounds half away from zero and clears the lowest bit, clamped to the u32 range.
std::uint32_t even_u32(double v);
std::uint32_t round_u32(double v);

}  // namespace velkaro::exporting
