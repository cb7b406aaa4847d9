// Reading the export option records: points, boxes, masks, ink, stickers, texts and their
// lists.
#include "export_options/export_options.h"

#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

namespace velkaro::export_options {

using namespace records;

template <std::size_t N>
static Result<std::array<double, N>> read_numbers_n(const Json& v) {
    return read_fixed<double, N>(v, &read_number, fmt::format("an array of length {}", N));
}

namespace {

Result<Point2> read_point2(const Json& v) { return read_numbers_n<2>(v); }
Result<Point3> read_point3(const Json& v) { return read_numbers_n<3>(v); }
Result<std::array<double, 4>> read_box4(const Json& v) { return read_fixed<double, 4>(v, &read_number, "a tuple of size 4"); }
Result<std::vector<Point3>> read_point3_list(const Json& v) { return read_list_of<Point3>(v, &read_point3); }
Result<std::vector<Point2>> read_point2_list(const Json& v) { return read_list_of<Point2>(v, &read_point2); }
Result<std::array<std::optional<double>, 5>> read_mask_square(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a tuple of size 5"));
    if (v.size() != 5) return std::unexpected(invalid_length(v.size(), "a tuple of size 5"));
    std::array<std::optional<double>, 5> out;
    for (std::size_t i = 0; i < 5; ++i) {
        if (i == 4 && v[i].is_null()) continue;
        auto d = read_number(v[i]);
        if (!d) return std::unexpected(d.error());
        out[i] = *d;
    }
    return out;
}
Result<std::vector<std::array<std::optional<double>, 5>>> read_mask(const Json& v) {
    return read_list_of<std::array<std::optional<double>, 5>>(v, &read_mask_square);
}

}  // namespace

namespace {
Result<std::vector<compositing::InkDab>> read_ink_mask(const Json& v) {
    auto squares = read_mask(v);
    if (!squares) return std::unexpected(squares.error());
    std::vector<compositing::InkDab> out;
    for (const auto& q : *squares) out.push_back({*q[0], *q[1], *q[2], *q[3], q[4]});
    return out;
}
}  // namespace

Result<InkCfg> read_ink_cfg(const Json& v) {
    static const std::vector<Field<InkCfg>> fields = {
        required("kind", &InkCfg::kind, &read_text),
        required("w", &InkCfg::w, &read_number),
        optional("pts", &InkCfg::pts, &read_point3_list),
        optional("from", &InkCfg::from, &read_point2),
        optional("to", &InkCfg::to, &read_point2),
        optional("t0", &InkCfg::t0, &read_number),
        optional("t1", &InkCfg::t1, &read_number),
        optional("head", &InkCfg::head, &read_number),
        optional("drag", &InkCfg::drag, &read_point3_list),
        optional("at", &InkCfg::at, &read_point2),
        optional("num", &InkCfg::num, &read_u32),
        optional("r", &InkCfg::r, &read_number),
        optional("ring", &InkCfg::ring, &read_number),
        optional("mask", &InkCfg::mask, &read_ink_mask),
    };
    return read_record(v, "InkCfg", fields, 2);
}

Result<StickerExportConfig> read_sticker_export_config(const Json& v) {
    using S = StickerExportConfig;
    static const std::vector<Field<S>> fields = {
        required("sticker_type", &S::sticker_type, &read_text),
        required("tracking", &S::tracking, &read_text),
        required("pos_x", &S::pos_x, &read_number),
        required("pos_y", &S::pos_y, &read_number),
        required("scale", &S::scale, &read_number),
        optional("scale_x", &S::scale_x, &read_number),
        optional("scale_y", &S::scale_y, &read_number),
        with_default("angle", &S::angle, &read_number),
        required("color", &S::color, &read_text),
        required("start", &S::start, &read_number),
        required("end", &S::end, &read_number),
        required("anim_style", &S::anim_style, &read_text),
        optional("image_path", &S::image_path, &read_text),
        optional("opacity", &S::opacity, &read_number),
        optional("redact_fill", &S::redact_fill, &read_text),
        optional("feather", &S::feather, &read_number),
        optional("radius", &S::radius, &read_number),
        optional("cell", &S::cell, &read_number),
        optional("track_t", &S::track_t, &read_number_list),
        optional("track_x", &S::track_x, &read_number_list),
        optional("track_y", &S::track_y, &read_number_list),
        optional("track_s", &S::track_s, &read_number_list),
        optional("track_k", &S::track_k, &read_number_list),
        optional("track_k_max", &S::track_k_max, &read_number),
        optional("film_start", &S::film_start, &read_number),
        optional("film_end", &S::film_end, &read_number),
        optional("vec_x", &S::vec_x, &read_number),
        optional("vec_y", &S::vec_y, &read_number),
        optional("stroke", &S::stroke, &read_number),
        optional("badge_num", &S::badge_num, &read_u32),
        optional("badge_corner", &S::badge_corner, &read_text),
        optional("hide_frame", &S::hide_frame, &read_flag),
        optional("shape", &S::shape, &read_text),
        optional("head", &S::head, &read_flag),
        optional("lead", &S::lead, &read_point2_list),
        optional("lead_box", &S::lead_box, &read_box4),
        optional("lead_rr", &S::lead_rr, &read_number),
        optional("lead_w", &S::lead_w, &read_number),
        optional("lead_dot", &S::lead_dot, &read_number),
        optional("lead_color", &S::lead_color, &read_text),
        optional("lead_alpha", &S::lead_alpha, &read_number),
        optional("ink", &S::ink, &read_ink_cfg),
    };
    return read_record(v, "StickerExportConfig", fields, 12);
}

namespace {
Result<std::vector<std::string>> read_text_list(const Json& v) { return read_list_of<std::string>(v, &read_text); }
}  // namespace

Result<TextBgExport> read_text_bg_export(const Json& v) {
    using T = TextBgExport;
    static const std::vector<Field<T>> fields = {
        required("colors", &T::colors, &read_text_list),
        required("alphas", &T::alphas, &read_number_list),
        with_default("positions", &T::positions, &read_number_list),
        with_default("angle", &T::angle, &read_number),
        required("radius", &T::radius, &read_number),
        required("w", &T::w, &read_number),
        required("h", &T::h, &read_number),
    };
    auto r = read_record(v, "TextBgExport", fields, 7);
    return r;
}

Result<TextExportConfig> read_text_export_config(const Json& v) {
    using T = TextExportConfig;
    static const std::vector<Field<T>> fields = {
        required("start", &T::start, &read_number),
        required("end", &T::end, &read_number),
        required("text", &T::text, &read_text),
        optional("font", &T::font, &read_text),
        required("font_size", &T::font_size, &read_number),
        required("color", &T::color, &read_text),
        required("pos_x", &T::pos_x, &read_number),
        required("pos_y", &T::pos_y, &read_number),
        required("anim_style", &T::anim_style, &read_text),
        with_default("keycap", &T::keycap, &read_flag),
        optional("opacity", &T::opacity, &read_number),
        optional("bg", &T::bg, &read_text_bg_export),
        optional("grad", &T::grad, &read_text_bg_export),
    };
    return read_record(v, "TextExportConfig", fields, 9);
}

Result<ChapterSpan> read_chapter_span(const Json& v) {
    static const std::vector<Field<ChapterSpan>> fields = {
        required("start", &ChapterSpan::start, &read_number),
        required("end", &ChapterSpan::end, &read_number),
        required("label", &ChapterSpan::label, &read_text),
    };
    return read_record(v, "ChapterSpan", fields, 3);
}

Result<TransitionExportConfig> read_transition_export_config(const Json& v) {
    using T = TransitionExportConfig;
    static const std::vector<Field<T>> fields = {
        required("time", &T::time, &read_number),
        required("style", &T::style, &read_text),
        required("duration", &T::duration, &read_number),
    };
    return read_record(v, "TransitionExportConfig", fields);
}

Result<CoverTransitionConfig> read_cover_transition_config(const Json& v) {
    using T = CoverTransitionConfig;
    static const std::vector<Field<T>> fields = {
        required("style", &T::style, &read_text),
        required("duration", &T::duration, &read_number),
    };
    return read_record(v, "CoverTransitionConfig", fields);
}

Result<CardBadge> read_card_badge(const Json& v) {
    using T = CardBadge;
    static const std::vector<Field<T>> fields = {
        required("x", &T::x, &read_number),
        required("y", &T::y, &read_number),
        required("num", &T::num, &read_u32),
        required("color", &T::color, &read_text),
        optional("stroke", &T::stroke, &read_number),
    };
    return read_record(v, "CardBadge", fields);
}

namespace {
Result<std::vector<TextExportConfig>> read_text_list_field(const Json& v) { return read_list_of(v, &read_text_export_config); }
Result<std::vector<CardBadge>> read_badge_list(const Json& v) { return read_list_of(v, &read_card_badge); }
}  // namespace

Result<InsertExportConfig> read_insert_export_config(const Json& v) {
    using T = InsertExportConfig;
    static const std::vector<Field<T>> fields = {
        required("image_path", &T::image_path, &read_text),
        required("time", &T::time, &read_number),
        required("duration", &T::duration, &read_number),
        with_default("volume", &T::volume, &read_number),
        with_default("in_offset", &T::in_offset, &read_number),
        with_default("fade", &T::fade, &read_number),
        with_default("fit", &T::fit, &read_text),
        with_default("zoom", &T::zoom, &read_number),
        with_default("ofs_x", &T::ofs_x, &read_number),
        with_default("ofs_y", &T::ofs_y, &read_number),
        with_default("texts", &T::texts, &read_text_list_field),
        with_default("at_end", &T::at_end, &read_flag),
        optional("guide_panel", &T::guide_panel, &read_text),
        with_default("badges", &T::badges, &read_badge_list),
    };
    return read_record(v, "InsertExportConfig", fields);
}

Result<AvatarClip> read_avatar_clip(const Json& v) {
    using T = AvatarClip;
    static const std::vector<Field<T>> fields = {
        required("path", &T::path, &read_text),
        required("tStart", &T::t_start, &read_number),
        required("dur", &T::dur, &read_number),
        required("x", &T::x, &read_number),
        required("y", &T::y, &read_number),
        required("size", &T::size, &read_number),
        with_default("offset", &T::offset, &read_number),
        with_default("radius", &T::radius, &read_number),
        with_default("aspect", &T::aspect, &read_number),
        with_default("zoom", &T::zoom, &read_number),
        with_default("ofsX", &T::ofs_x, &read_number),
        with_default("ofsY", &T::ofs_y, &read_number),
        with_default("borderWFrac", &T::border_w_frac, &read_number),
        with_default("borderC1", &T::border_c1, &read_text),
        with_default("borderC2", &T::border_c2, &read_text),
        with_default("holdPad", &T::hold_pad, &read_number),
    };
    return read_record(v, "AvatarClip", fields);
}

Result<PipVideoClip> read_pip_video_clip(const Json& v) {
    using T = PipVideoClip;
    static const std::vector<Field<T>> fields = {
        required("path", &T::path, &read_text),
        required("tStart", &T::t_start, &read_number),
        required("dur", &T::dur, &read_number),
        required("x", &T::x, &read_number),
        required("y", &T::y, &read_number),
        required("wFrac", &T::w_frac, &read_number),
        required("hFrac", &T::h_frac, &read_number),
        with_default("angle", &T::angle, &read_number),
        with_default("fade", &T::fade, &read_flag),
        with_default("volume", &T::volume, &read_number),
    };
    return read_record(v, "PipVideoClip", fields);
}

Result<SfxCueCfg> read_sfx_cue_cfg(const Json& v) {
    using T = SfxCueCfg;
    static const std::vector<Field<T>> fields = {
        required("kind", &T::kind, &read_text),
        required("variant", &T::variant, &read_u8),
        required("film", &T::film, &read_number),
        optional("card_film", &T::card_film, &read_number, false),
        optional("card_edge", &T::card_edge, &read_text, false),
        optional("card_rank", &T::card_rank, &read_usize),
        optional("card_at_end", &T::card_at_end, &read_flag),
        optional("card_offset", &T::card_offset, &read_number),
        required("gain", &T::gain, &read_number),
    };
    return read_record(v, "SfxCueCfg", fields);
}

Result<VoiceoverTake> read_voiceover_take(const Json& v) {
    constexpr std::string_view expected = "a tuple of size 5";
    if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
    if (v.size() < 5) return std::unexpected(invalid_length(v.size(), expected));
    if (v.size() > 5) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    VoiceoverTake t;
    auto path = read_text(v[0]);
    if (!path) return std::unexpected(path.error());
    t.path = std::move(*path);
    double* nums[] = {&t.start, &t.in_point, &t.length, &t.gain};
    for (std::size_t i = 0; i < 4; ++i) {
        auto d = read_number(v[i + 1]);
        if (!d) return std::unexpected(d.error());
        *nums[i] = *d;
    }
    return t;
}

}  // namespace velkaro::export_options
