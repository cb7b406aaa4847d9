// The prompt builders' list helpers: script lines, timed texts, event and scene notes,
// window slices.
#include "director/prompt/helpers.h"

#include <cmath>

#include <fmt/format.h>

#include "director/prompt_parts/prompt_parts.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kReviewNoteMarker, "【审稿】");

std::optional<double> numeric_t(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    const auto it = v.find("t");
    if (it == v.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

const std::string* string_member(const Json& v, const char* key) {
    const auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

bool is_own_cast(const Json& e) {
    const std::string* type = string_member(e, "type");
    const auto self = e.find("self");
    return type && *type == "spell_cast" && self != e.end() && self->is_number_integer() && *self == 1;
}

bool kept_and_spoken(const DirSeg& s) { return s.keep && !trim_unicode_white(s.narration).empty(); }

// A finite whole number below 1e15 as a JSON integer, another finite number as a float,
// anything else as null.
Json range_number(double x) {
    if (!std::isfinite(x)) return nullptr;
    if (std::trunc(x) == x && std::fabs(x) < 1e15) return static_cast<std::int64_t>(x);
    return x;
}

}  // namespace

bool append_piece(std::string& to, Result<std::string> piece, Error& error) {
    if (!piece) {
        error = std::move(piece.error());
        return false;
    }
    to += *piece;
    return true;
}

std::string format_one_decimal(double x) {
    if (!std::isfinite(x)) return format_tenths(x);
    return fmt::format("{:.1f}", x);
}

std::vector<std::string> collect_script_lines(const std::vector<DirSeg>& segs) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (!kept_and_spoken(segs[i])) continue;
        out.push_back(fmt::format("#{} [{}–{}s] {}", i, format_tenths(segs[i].t_start), format_tenths(segs[i].t_end),
                                  trim_unicode_white(segs[i].narration)));
    }
    return out;
}

std::vector<std::string> collect_script_lines_from(const std::vector<DirSeg>& segs, double t) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (!kept_and_spoken(segs[i]) || !(segs[i].t_start >= t - 0.5)) continue;
        out.push_back(fmt::format("#{} [{}s] {}", i, format_one_decimal(segs[i].t_start),
                                  trim_unicode_white(segs[i].narration)));
    }
    return out;
}

std::vector<EventNote> collect_event_notes(const Json& list) {
    std::vector<EventNote> out;
    if (!list.is_array()) return out;
    for (const auto& e : list) {
        const auto t = numeric_t(e);
        if (!t) continue;
        if (is_own_cast(e)) continue;
        const std::string* desc = string_member(e, "desc");
        if (!desc) continue;
        out.push_back({*t, first_chars(*desc, 60)});
    }
    return out;
}

std::vector<std::string> format_window_event_notes(const std::vector<EventNote>& notes, double s, double e,
                                                   std::size_t n) {
    std::vector<std::string> out;
    for (const auto& note : notes) {
        if (out.size() >= n) break;
        if (note.t >= s - 1.0 && note.t < e) out.push_back(fmt::format("{}s {}", format_one_decimal(note.t), note.text));
    }
    return out;
}

Json compact_scene_notes(const Json& list, std::size_t n) {
    Json out = Json::array();
    if (!list.is_array()) return out;
    std::size_t seen = 0;
    for (const auto& e : list) {
        if (seen++ >= n) break;
        const auto t = numeric_t(e);
        if (!t) continue;
        const std::string* text = string_member(e, "text");
        if (!text) continue;
        std::string head = first_chars(*text, 160);
        if (trim_unicode_white(head).empty()) continue;
        const double r = round_to_tenth(*t);
        out.push_back(Json{{"t", std::isfinite(r) ? Json(r) : Json(nullptr)}, {"text", std::move(head)}});
    }
    return out;
}

Json clip_ranges_to_window(const std::vector<std::pair<Json, Json>>& ranges, double a, double b) {
    Json out = Json::array();
    for (const auto& [start, end] : ranges) {
        const double s = start.is_number() ? std::max(start.get<double>(), a) : a;
        const double e = end.is_number() ? std::min(end.get<double>(), b) : b;
        if (e - s > 0.2) out.push_back(Json::array({range_number(s), range_number(e)}));
    }
    return out;
}

Json keep_entries_in_window(const Json& list, double a, double b) {
    Json out = Json::array();
    if (!list.is_array()) return out;
    for (const auto& e : list)
        if (const auto t = numeric_t(e); t && a <= *t && *t < b) out.push_back(e);
    return out;
}

bool is_typed_or_labelled_click(const Json& event) {
    if (!event.is_object()) return false;
    const std::string* type = string_member(event, "type");
    if (!type) return false;
    if (*type == "typed") return true;
    if (*type != "click") return false;
    const std::string* label = string_member(event, "underCursor");
    return label && !trim_unicode_white(*label).empty();
}

Json collect_input_events(const Json& list) {
    Json out = Json::array();
    if (!list.is_array()) return out;
    for (const auto& e : list)
        if (is_typed_or_labelled_click(e)) out.push_back(e);
    return out;
}

bool moment_fits_style(std::string_view style, std::string_view kind) {
    if (style != "game_teach") return true;
    return kind != "near" && kind != "habit" && kind != "stolen" && kind != "hanging";
}

Json keep_opener_event_types(const Json& list) {
    Json out = Json::array();
    if (!list.is_array()) return out;
    for (const auto& e : list) {
        if (!e.is_object()) continue;
        const std::string* type = string_member(e, "type");
        if (type && (*type == "kill" || *type == "flag" || *type == "death" || *type == "assist" ||
                     *type == "situation"))
            out.push_back(e);
    }
    return out;
}

Json window_view(const Json& timeline, double w0, double w1) {
    if (!timeline.is_object()) return timeline;
    Json out = timeline;
    // Only the lists are cut: a key that holds anything else is copied as it is.
    for (const char* key : {"events", "scenes", "speech", "gameEvents", "userNotes", "visualNotes"})
        if (const auto it = timeline.find(key); it != timeline.end() && it->is_array())
            out[key] = keep_entries_in_window(*it, w0, w1);
    for (const char* key : {"compressed", "cutscenes", "fastForward"}) {
        const auto it = timeline.find(key);
        if (it == timeline.end() || !it->is_array()) continue;
        std::vector<std::pair<Json, Json>> ranges;
        for (const auto& r : *it)
            if (r.is_array() && r.size() >= 2) ranges.emplace_back(r[0], r[1]);
        out[key] = clip_ranges_to_window(ranges, w0, w1);
    }
    return out;
}

std::string_view review_note_marker() { return kReviewNoteMarker.get(); }

std::vector<std::string> collect_review_notes(const Json& notes) {
    std::vector<std::string> out;
    if (!notes.is_array()) return out;
    const std::string_view marker = review_note_marker();
    for (const auto& e : notes) {
        if (!e.is_array() || e.size() < 2 || !e[1].is_string()) continue;
        const auto& text = e[1].get_ref<const std::string&>();
        if (text.find(marker) != std::string::npos) out.push_back(text);
    }
    return out;
}

bool ending_lands(std::string_view text, const std::vector<std::string>& anchors) {
    for (const auto& a : anchors) {
        if (a.empty() || a.find_first_of("0123456789") != std::string::npos) continue;
        if (text.find(a) != std::string_view::npos) return true;
    }
    return false;
}


}  // namespace velkaro::director
