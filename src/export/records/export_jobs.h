// The export's job records: the options of one segment's render and of a whole export,
// filled once from the export request and read by every stage.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "compositing/burn_in.h"
#include "export/records/export_records.h"
#include "export_options/export_options.h"
#include "export_options/export_request.h"

namespace velkaro::exporting {

// The recorded webcam's window over the film, as the page sets it.
struct WebcamSettings {
    bool hidden = false;
    std::optional<double> x, y, scale;
    bool shrink_on_highlight = false;
    double rotation = 0;
    bool mirror = false;
    std::optional<std::string> aspect;
    std::optional<double> radius, border_width;
    std::optional<std::string> border_color;
    std::optional<double> latency_ms;
};

// One trim segment's render: its source, input log and every rendering option.
struct SegmentParams {
    std::string video_path;
    std::string mouse_log_path;  // empty: none
    std::optional<std::string> aspect;
    std::optional<double> strength;
    std::optional<bool> composite_cursor;
    std::optional<std::uint32_t> max_height;
    std::optional<bool> cursor_effects;
    std::optional<bool> smart_zoom;
    std::optional<std::int64_t> offset_ms;
    UserHighlights highlights;
    std::optional<double> trim_start, trim_end;
    std::optional<double> static_focus_x, static_focus_y, static_zoom;
    std::optional<std::string> output_path;
    std::vector<std::vector<double>> camera_keyframes;
    // The person's own zoom blocks over the automatic camera: [start s, end s, zoom, x, y].
    std::vector<std::vector<double>> own_zoom_blocks;
    std::optional<bool> smooth_cursor;
    std::optional<double> smart_escape_distance, smart_deadzone_radius;
    std::optional<std::uint32_t> target_fps;
    std::optional<bool> click_pan;
    std::vector<SpeedRange> speed_ranges;
    std::vector<std::pair<double, double>> cursor_hidden_ranges;
    bool audio_only = false;
    double film_offset = 0;
    bool emit_progress = true;
    // Times (s, on the segment's own output) where a picture starts key frames: the cuts
    // where the film's cards go, so that the stretches between them are copied whole.
    std::vector<double> key_times;
    // Where the render reports its percent instead of the pages' progress (none: the pages).
    std::function<void(double percent)> on_progress;
    // Called on the sound's own thread as soon as the segment's sound is made, with its
    // file and its length: the file goes with the segment's working files (link it to
    // keep it).
    std::function<void(const std::string& sound, double length)> on_sound_ready;
    WebcamSettings webcam;
    std::shared_ptr<compositing::BurnInSpec> burn_in;  // captions drawn in the frame loop
    std::vector<export_options::StickerExportConfig> stickers;
};

// One export, built by the export command and owned by the worker.
struct ExportJob {
    SegmentParams base;  // the source, its log and every rendering option
    std::vector<std::vector<double>> trim_segments;
    std::vector<export_options::TransitionExportConfig> transitions;
    std::vector<double> film_offsets;
    std::string aspect = "16:9";
    std::optional<std::string> save_dir, file_name;
    std::vector<export_options::InsertExportConfig> inserts;
    std::optional<std::string> text_font;
    std::optional<std::vector<export_options::SfxCueCfg>> sfx_cues;
    std::optional<std::vector<export_options::TextExportConfig>> user_texts;
    std::optional<std::vector<export_options::ChapterSpan>> chapter_bar;
    std::optional<std::string> chapter_bar_bg, chapter_bar_fill;
    bool brand_badge = false;
    std::optional<std::string> bgm_path;
    std::optional<double> bgm_volume, bgm_fade_in, bgm_fade_out;
    std::optional<bool> bgm_duck, loudness_norm;
    std::optional<double> audio_fade_in, audio_fade_out;
    std::vector<export_options::VoiceoverTake> voiceover_clips;
    double voiceover_volume = 1.0;
    // The volume ranges of the recording's sound (given on its own clock) on the edited
    // film, before its cards; set once the segments are planned.
    std::optional<std::vector<std::tuple<double, double, double>>> film_gain_ranges;
    std::optional<double> voice_duck_db;  // the own sound under a voice take (dB); the pass's default when absent
    std::vector<std::vector<double>> screen_fx;
    std::vector<export_options::PipVideoClip> pip_videos;
    std::vector<export_options::AvatarClip> avatars;
    std::optional<std::string> outro_type, outro_data, cover_data;
    double cover_duration = export_options::export_defaults::cover_duration;
    std::optional<export_options::CoverTransitionConfig> cover_transition;
    bool aigc = false;
    bool reveal = export_options::export_defaults::reveal;
};

}  // namespace velkaro::exporting
