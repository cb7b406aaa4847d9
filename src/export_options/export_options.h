// Export option records sent by the editor page with an export request, and the one set
// of reading rules they share: a record reads from a JSON object by key (unknown keys
// skipped) or from a JSON array by position, with fixed failure texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compositing/burn_in.h"
#include "compositing/ink_render.h"
#include "util/record_reader.h"
#include "export_options/sfx_cue.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::export_options {

using Point2 = std::array<double, 2>;
using Point3 = std::array<double, 3>;

// The ink annotation of a sticker: the drawing module's record, read by the export
// request's record rules (object or array form).
using InkCfg = compositing::InkCfg;
Result<InkCfg> read_ink_cfg(const Json& v);

struct StickerExportConfig {
    std::string sticker_type;
    std::string tracking;
    double pos_x = 0, pos_y = 0, scale = 0;
    std::optional<double> scale_x, scale_y;
    double angle = 0;
    std::string color;
    double start = 0, end = 0;
    std::string anim_style;
    std::optional<std::string> image_path;
    std::optional<double> opacity;
    std::optional<std::string> redact_fill;
    std::optional<double> feather, radius, cell;
    std::optional<std::vector<double>> track_t, track_x, track_y, track_s, track_k;
    std::optional<double> track_k_max, film_start, film_end, vec_x, vec_y, stroke;
    std::optional<std::uint32_t> badge_num;
    std::optional<std::string> badge_corner;
    std::optional<bool> hide_frame;
    std::optional<std::string> shape;
    std::optional<bool> head;
    std::optional<std::vector<Point2>> lead;
    std::optional<std::array<double, 4>> lead_box;
    std::optional<double> lead_rr, lead_w, lead_dot;
    std::optional<std::string> lead_color;
    std::optional<double> lead_alpha;
    std::optional<InkCfg> ink;
};
Result<StickerExportConfig> read_sticker_export_config(const Json& v);

// The caption records are the burn-in's own (one record from the page to the drawing).
using TextBgExport = compositing::TextBgExport;
Result<TextBgExport> read_text_bg_export(const Json& v);

using TextExportConfig = compositing::TextExportConfig;
Result<TextExportConfig> read_text_export_config(const Json& v);

using ChapterSpan = compositing::ChapterSpan;
Result<ChapterSpan> read_chapter_span(const Json& v);

// A seam transition: "dissolve" cross-fades the two segments while they are joined;
// "white" dips through white, any other style through black.
struct TransitionExportConfig {
    double time = 0;
    std::string style;
    double duration = 0;
};
Result<TransitionExportConfig> read_transition_export_config(const Json& v);

// The transition from the cover into the film.
struct CoverTransitionConfig {
    std::string style;
    double duration = 0;
};
Result<CoverTransitionConfig> read_cover_transition_config(const Json& v);

// A numbered step marker drawn over a card (fractions of the frame; 0 draws no digits).
struct CardBadge {
    double x = 0, y = 0;
    std::uint32_t num = 0;
    std::string color;
    std::optional<double> stroke;
};
Result<CardBadge> read_card_badge(const Json& v);

// A full-screen card cut into the film at `time` (or appended, `at_end`).
struct InsertExportConfig {
    std::string image_path;
    double time = 0;
    double duration = 0;
    double volume = 1.0;
    double in_offset = 0.0;
    double fade = 0.35;
    std::string fit = "cover";
    double zoom = 1.0;
    double ofs_x = 0.5, ofs_y = 0.5;
    std::vector<TextExportConfig> texts;
    bool at_end = false;
    std::optional<std::string> guide_panel;
    std::vector<CardBadge> badges;
};
Result<InsertExportConfig> read_insert_export_config(const Json& v);

// A digital-human clip overlaid on the film.
struct AvatarClip {
    std::string path;
    double t_start = 0, dur = 0, x = 0, y = 0, size = 0;
    double offset = 0, radius = 0.06, aspect = 0, zoom = 1, ofs_x = 0.5, ofs_y = 0.5, border_w_frac = 0;
    std::string border_c1, border_c2;
    double hold_pad = 0;
};
Result<AvatarClip> read_avatar_clip(const Json& v);

// A picture-in-picture video box.
struct PipVideoClip {
    std::string path;
    double t_start = 0, dur = 0, x = 0, y = 0, w_frac = 0, h_frac = 0;
    double angle = 0;
    bool fade = true;
    double volume = 0;
};
Result<PipVideoClip> read_pip_video_clip(const Json& v);

// One sound-effect cue (sfx_cue.h): by film time, or anchored to an inserted card.
Result<SfxCueCfg> read_sfx_cue_cfg(const Json& v);

// One voice-over take: [path, film start, in-point, length, gain].
struct VoiceoverTake {
    std::string path;
    double start = 0, in_point = 0, length = 0, gain = 1;
};
Result<VoiceoverTake> read_voiceover_take(const Json& v);

// A list argument: none when absent or null; the first bad element fails the list.
template <typename T>
Result<std::optional<std::vector<T>>> read_list_argument(const Json& args, const char* key,
                                                          Result<T> (*reader)(const Json&)) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<std::vector<T>>{};
    auto list = records::read_list_of<T>(*it, reader);
    if (!list) return std::unexpected(list.error());
    return std::optional<std::vector<T>>(std::move(*list));
}

}  // namespace velkaro::export_options
