// The narration segment and on-screen text records read from and written as JSON, and the
// held segments the passes set aside and put back.
#include "director/rules/utf8_step.h"
#include "director/rules/building_blocks.h"

#include <algorithm>
#include <cmath>

#include "util/protected.h"
#include "util/record_reader.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kHoldKey, "hold");

constexpr std::string_view kNamedKeys[] = {"tStart", "tEnd", "narration", "keep", "at", "ev", "whatHappened", "c"};

bool is_named_key(std::string_view key) {
    return std::find(std::begin(kNamedKeys), std::end(kNamedKeys), key) != std::end(kNamedKeys);
}

}  // namespace

void DirSeg::set_extra(std::string_view key, Json value) {
    for (auto& [k, v] : extra)
        if (k == key) {
            v = std::move(value);
            return;
        }
    extra.emplace_back(std::string(key), std::move(value));
}

bool DirSeg::remove_extra(std::string_view key) {
    for (std::size_t i = 0; i < extra.size(); ++i)
        if (extra[i].first == key) {
            if (i + 1 != extra.size()) extra[i] = std::move(extra.back());
            extra.pop_back();
            return true;
        }
    return false;
}

Result<DirSeg> read_dir_seg(const Json& v) {
    using namespace records;
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct DirSeg"));
    static const std::vector<Field<DirSeg>> fields = {
        field("tStart", Presence::Required, &DirSeg::t_start, &read_number),
        field("tEnd", Presence::Required, &DirSeg::t_end, &read_number),
        field("narration", Presence::Default, &DirSeg::narration, &read_text),
        field("keep", Presence::Default, &DirSeg::keep, &read_flag),
        optional_field("at", &DirSeg::at, &read_number),
        optional_field("ev", &DirSeg::ev, &read_text),
        optional_field("whatHappened", &DirSeg::what_happened, &read_text),
        optional_field("c", &DirSeg::c, &read_text),
    };
    auto seg = read_record<DirSeg>(v, "DirSeg", fields);
    if (!seg) return seg;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (!is_named_key(it.key())) seg->extra.emplace_back(it.key(), it.value());
    return seg;
}

Json finite_or_null(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }

Json write_dir_seg(const DirSeg& seg) {
    Json out = Json::object();
    out["tStart"] = finite_or_null(seg.t_start);
    out["tEnd"] = finite_or_null(seg.t_end);
    if (seg.what_happened) out["whatHappened"] = *seg.what_happened;
    out["narration"] = seg.narration;
    out["keep"] = seg.keep;
    if (seg.c) out["c"] = *seg.c;
    if (seg.ev) out["ev"] = *seg.ev;
    if (seg.at) out["at"] = finite_or_null(*seg.at);
    for (const auto& [k, v] : seg.extra) out[k] = v;
    return out;
}

DirSeg new_dir_seg(double t_start, double t_end, std::string narration) {
    DirSeg s;
    s.t_start = t_start;
    s.t_end = t_end;
    s.narration = std::move(narration);
    return s;
}

Json write_dir_segs(const std::vector<DirSeg>& segs) {
    Json out = Json::array();
    for (const auto& s : segs) out.push_back(write_dir_seg(s));
    return out;
}

bool is_spoken(const DirSeg& seg) { return seg.keep && !is_unicode_blank(seg.narration); }

Result<VisibleScene> read_visible_scene(const Json& v) {
    using namespace records;
    static const std::vector<Field<VisibleScene>> fields = {
        field("t", Presence::Required, &VisibleScene::t, &read_number),
        optional_field("text", &VisibleScene::text, &read_text),
    };
    return read_record<VisibleScene>(v, "VisibleScene", fields, ArrayForm{.min_elements = 1});
}

Result<std::vector<VisibleScene>> parse_visible_scene_list(const Json& v) {
    return records::read_list_of<VisibleScene>(v, &read_visible_scene);
}

std::string_view hold_key() { return kHoldKey.get(); }

std::vector<HeldSegment> take_held_segments(std::vector<DirSeg>& segs) {
    const std::string_view key = hold_key();
    const auto is_held = [key](const DirSeg& seg) {
        const Json* v = seg.extra_value(key);
        return v && v->is_boolean() && v->get<bool>();
    };
    std::vector<HeldSegment> held;
    // Mostly none is held: the segments then stay where they are, not moved to a new list.
    if (std::none_of(segs.begin(), segs.end(), is_held)) return held;
    std::vector<DirSeg> rest;
    rest.reserve(segs.size());
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (is_held(segs[i]))
            held.push_back({i, std::move(segs[i])});
        else
            rest.push_back(std::move(segs[i]));
    }
    segs = std::move(rest);
    return held;
}

void restore_held_segments(std::vector<DirSeg>& segs, std::vector<HeldSegment> held,
                           std::optional<std::size_t> expected) {
    const bool by_position = expected && *expected == segs.size();
    for (auto& h : held) {
        std::size_t at = segs.size();
        if (by_position) {
            at = std::min(h.former_position, segs.size());
        } else {
            for (std::size_t i = 0; i < segs.size(); ++i)
                if (segs[i].t_start > h.seg.t_start) {
                    at = i;
                    break;
                }
        }
        segs.insert(segs.begin() + static_cast<std::ptrdiff_t>(at), std::move(h.seg));
    }
}

}  // namespace velkaro::director

#include "director/rules/checks.h"
#include "director/rules/numerals.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {


std::vector<bool> flag_unknown_number_mentions(const std::vector<std::string_view>& clauses, const Regex& a,
                                           const Regex& b, const std::vector<std::int32_t>& allowed) {
    std::vector<bool> flags;
    flags.reserve(clauses.size());
    for (auto c : clauses) flags.push_back(clause_quotes_unlisted_number(c, a, b, allowed));
    return flags;
}

}  // namespace velkaro::director

namespace velkaro::director {

namespace {

VK_PROTECTED_WORDS(kSpanStopWords, "我们", "他们", "你们", "这个", "那个", "一个", "就是", "还是", "然后", "现在", "已经",
                   "没有", "不是", "可以", "时候", "自己", "什么", "这里", "那里", "一下", "的是", "这一", "那一");
VK_PLAIN_PATTERN(kSharedPercent, R"((\d{1,3})\s*[%％])");

}  // namespace

std::vector<std::string> extract_regex_spans(std::string_view text, const std::vector<std::string>& references) {
    std::string joined;
    for (std::size_t i = 0; i < references.size(); ++i) {
        if (i) joined += '\n';
        joined += references[i];
    }
    std::vector<std::string> out;
    auto add = [&](std::string s) {
        if (std::ranges::find(out, s) == out.end()) out.push_back(std::move(s));
    };
    for (const auto& m : kSharedPercent.get().find_all(text)) {
        const std::string digits(*m.group(1));
        if (joined.find(digits + "%") != std::string::npos || joined.find(digits + " %") != std::string::npos) add(digits + "%");
    }
    const auto cps = utf8_code_points(text);
    const auto stops = kSpanStopWords.get();
    for (std::size_t i = 0; i < cps.size();) {
        if (cps[i] < 0x4E00 || cps[i] > 0x9FFF) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < cps.size() && cps[j] >= 0x4E00 && cps[j] <= 0x9FFF) ++j;
        const std::size_t run = j - i;
        for (std::size_t len = std::min<std::size_t>(4, run); run >= 2 && len >= 2; --len) {
            for (std::size_t k = i; k + len <= j; ++k) {
                std::string piece = utf8_from_code_points(std::span<const char32_t>(cps.data() + k, len));
                if (std::ranges::find(stops, std::string_view(piece)) != stops.end()) continue;
                if (joined.find(piece) != std::string::npos) add(std::move(piece));
            }
        }
        i = j;
    }
    return out;
}

}  // namespace velkaro::director
