// Export option records sent by the editor page with an export request, and the one set
// of reading rules they share: a record reads from a JSON object by key (unknown keys
// skipped) or from a JSON array by position, with fixed failure texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auto_zoom/compositing/ink_render.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::export_options {

// The text naming a JSON value in failure messages: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const Json& v);
// "invalid type: {found}, expected {expected}".
Error invalid_type(const Json& v, std::string_view expected);

// Value kinds.
Result<double> read_number(const Json& v);
Result<std::string> read_text(const Json& v);
Result<bool> read_flag(const Json& v);
Result<std::uint32_t> read_u32(const Json& v);
Result<std::int32_t> read_i32(const Json& v);
Result<std::vector<double>> read_number_list(const Json& v);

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

struct TextBgExport {
    std::vector<std::string> colors;
    std::vector<double> alphas;
    std::vector<double> positions;
    double angle = 90;
    double radius = 0;
    double w = 0, h = 0;
};
Result<TextBgExport> read_text_bg_export(const Json& v);

struct TextExportConfig {
    double start = 0, end = 0;
    std::string text;
    std::optional<std::string> font;
    double font_size = 0;
    std::string color;
    double pos_x = 0, pos_y = 0;
    std::string anim_style;
    bool keycap = false;
    std::optional<double> opacity;
    std::optional<TextBgExport> bg;
    std::optional<TextBgExport> grad;
};
Result<TextExportConfig> read_text_export_config(const Json& v);

struct ChapterSpan {
    double start = 0, end = 0;
    std::string label;
};
Result<ChapterSpan> read_chapter_span(const Json& v);

// A list argument: none when absent or null; the first bad element fails the list.
template <typename T>
Result<std::optional<std::vector<T>>> read_list_argument(const Json& args, const char* key,
                                                          Result<T> (*reader)(const Json&)) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<std::vector<T>>{};
    if (!it->is_array()) return std::unexpected(invalid_type(*it, "a sequence"));
    std::vector<T> out;
    for (const auto& e : *it) {
        auto r = reader(e);
        if (!r) return std::unexpected(r.error());
        out.push_back(std::move(*r));
    }
    return std::optional<std::vector<T>>(std::move(out));
}

}  // namespace velkaro::export_options
