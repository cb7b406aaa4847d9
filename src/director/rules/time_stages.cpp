// The post-processing stages that move evidence times and segment starts.
#include "director/rules/time_stages.h"
#include "director/rules/utf8_step.h"

#include "director/rules/filters.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kAlignHead, "[evidence marks] aligned the time of ");
VK_PROTECTED_TEXT(kAlignTail, " segment(s) with a later evidence mark of the same label");
VK_PROTECTED_TEXT(kClickHead, "[result clicks] moved starts of ");
VK_PROTECTED_TEXT(kClickFar, " segment(s) after their result, far moves ");
VK_PROTECTED_TEXT(kClickTail, " (>3s)");

VK_PROTECTED_TEXT(kPreHead, "[pre times] segment ends set: ");
VK_PROTECTED_TEXT(kPreMid, "; pre times removed (muted line or no room before the time): ");

bool hold_flag_set(const DirSeg& s) {
    const Json* v = s.extra_value(hold_key());
    return v && v->is_boolean() && v->get<bool>();
}
bool has_pre_value(const DirSeg& s) {
    const Json* v = s.extra_value("pre");
    return v && v->is_number();
}
bool is_thought(const DirSeg& s) {
    const Json* v = s.extra_value("thought");
    return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

void drop_pre_fields(std::vector<DirSeg>& segs, std::string_view style) {
    if (style == "game_musing") return;
    for (auto& s : segs) s.remove_extra("pre");
}

std::string evidence_mark_key(std::string_view text) {
    std::string_view t = trim_unicode_white(text);
    if (t.size() >= 6 && t.substr(0, 6) == "typed ") t.remove_prefix(6);
    if (auto at = t.find(" @ "); at != std::string_view::npos) t = t.substr(0, at);
    constexpr std::string_view kArrow = " \u2192 ";
    if (auto ar = t.rfind(kArrow); ar != std::string_view::npos) t = t.substr(ar + kArrow.size());
    std::string packed;
    for (std::size_t i = 0; i < t.size();) {
        char32_t c;
        const std::size_t len = utf8_step(t, i, c);
        if (!is_unicode_white_space(c)) packed.append(t.substr(i, len));
        i += len;
    }
    return unicode_lower(packed);
}

std::vector<EvidenceMarkKey> collect_evidence_mark_keys(const std::vector<EvMark>& marks) {
    std::vector<EvidenceMarkKey> out;
    for (const auto& m : marks) {
        if (!std::isfinite(m.t)) continue;
        std::string key = evidence_mark_key(m.label);
        if (char_count(key) >= 2) out.push_back({m.t, std::move(key)});
    }
    return out;
}

void align_at_to_evidence_marks(std::vector<DirSeg>& segs, const std::vector<EvMark>& marks,
                                std::vector<std::string>& log) {
    const auto keys = collect_evidence_mark_keys(marks);
    std::size_t count = 0;
    for (auto& s : segs) {
        if (!s.keep || hold_flag_set(s) || has_pre_value(s) || is_thought(s) || !s.ev) continue;
        const std::string k = evidence_mark_key(*s.ev);
        if (char_count(k) < 2) continue;
        const double r = (s.at && std::isfinite(*s.at)) ? *s.at : s.t_start;
        const EvidenceMarkKey* best = nullptr;
        for (const auto& m : keys) {
            if (!(std::fabs(m.t - s.t_start) <= 20.0)) continue;
            if (m.key.find(k) == std::string::npos && k.find(m.key) == std::string::npos) continue;
            if (!best || std::fabs(m.t - r) < std::fabs(best->t - r)) best = &m;
        }
        if (best && best->t > r + 0.5) {
            s.at = best->t;
            ++count;
        }
    }
    if (count > 0) log.push_back(std::string(kAlignHead.get()) + std::to_string(count) + std::string(kAlignTail.get()));
}

std::pair<std::size_t, std::string> describe_start_shifts(const std::vector<DirSeg>& segs,
                                                          const std::vector<double>& snapshot) {
    struct StartShift {
        double shift;
        double start;
        std::string preview;
    };
    std::size_t far = 0;
    std::vector<StartShift> shifts;
    for (std::size_t i = 0; i < segs.size() && i < snapshot.size(); ++i) {
        const double shift = segs[i].t_start - snapshot[i];
        if (!(shift > 3.0)) continue;
        ++far;
        std::string preview = first_chars(segs[i].narration, 18);
        if (!preview.empty()) shifts.push_back({shift, segs[i].t_start, std::move(preview)});
    }
    std::stable_sort(shifts.begin(), shifts.end(), [](const auto& a, const auto& b) { return a.shift > b.shift; });
    if (shifts.size() > 6) shifts.resize(6);
    std::string details;
    for (std::size_t i = 0; i < shifts.size(); ++i) {
        details += i == 0 ? " | " : " , ";
        details += fmt::format("+{:.1f}s→{:.1f}s「{}」", shifts[i].shift, shifts[i].start, shifts[i].preview);
    }
    return {far, details};
}

void shift_starts_after_result_clicks(std::vector<DirSeg>& segs, const std::vector<double>& result_clicks,
                                      double min_slot, std::vector<std::string>& log) {
    std::vector<double> snapshot;
    snapshot.reserve(segs.size());
    for (const auto& s : segs) snapshot.push_back(s.t_start);
    const std::vector<double> clicks = sorted_finite_times(result_clicks);

    std::size_t moved = 0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        DirSeg& s = segs[i];
        if (has_pre_value(s) || is_thought(s)) continue;
        const double start = s.t_start, end = s.t_end;
        double r;
        if (s.at && std::isfinite(*s.at)) {
            r = *s.at;
        } else {
            auto c = std::find_if(clicks.begin(), clicks.end(),
                                  [&](double x) { return x > start + 1.5 && x < end - min_slot; });
            if (c == clicks.end()) continue;
            r = *c;
        }
        if (r >= end || start + 0.3 >= r + 0.8) continue;
        const double n = std::min(end - min_slot, r + 0.8);
        if (!(start + 0.3 < n)) continue;
        s.t_start = n;
        // The segment before runs on to the new start, when it is the one playing before
        // this one: a list neighbour that starts later (an unsorted plan) is left alone.
        if (i > 0 && segs[i - 1].t_start <= start) segs[i - 1].t_end = n;
        ++moved;
    }
    if (moved == 0) return;
    auto [far, details] = describe_start_shifts(segs, snapshot);
    log.push_back(std::string(kClickHead.get()) + std::to_string(moved) + std::string(kClickFar.get()) +
                  std::to_string(far) + std::string(kClickTail.get()) + details);
}

}  // namespace velkaro::director

namespace velkaro::director {

void end_segments_at_pre_times(std::string_view style, double min_slot, std::vector<DirSeg>& segs,
                               std::vector<std::string>& log) {
    if (style != "game_musing") return;
    struct Gap {
        std::size_t at;
        double start, end;
    };
    std::vector<Gap> gaps;
    std::size_t ends_set = 0, removed = 0;
    const double half = 0.5 * min_slot;
    const std::size_t n = segs.size();
    for (std::size_t i = 0; i < n; ++i) {
        DirSeg& s = segs[i];
        const Json* pre = s.extra_value("pre");
        if (!pre || !pre->is_number()) continue;
        const double p = pre->get<double>();
        if (!std::isfinite(p)) continue;
        if (!s.keep || p <= s.t_start + half) {
            s.remove_extra("pre");
            ++removed;
            continue;
        }
        if (i + 1 < n) {
            DirSeg& next = segs[i + 1];
            if (next.t_start > p + 0.05) gaps.push_back({i + 1, p, next.t_start});
            else if (p > next.t_start && next.t_end - p >= min_slot) next.t_start = p;
        }
        s.t_end = p;
        ++ends_set;
        if (s.t_start > p - min_slot) {
            if (i == 0) {
                s.t_start = p - min_slot;
            } else if (p - 2 * min_slot > segs[i - 1].t_start) {
                s.t_start = p - min_slot;
                segs[i - 1].t_end = p - min_slot;
            }
        }
    }
    for (auto g = gaps.rbegin(); g != gaps.rend(); ++g) {
        DirSeg gap = new_dir_seg(g->start, g->end, std::string());
        gap.keep = false;
        segs.insert(segs.begin() + static_cast<std::ptrdiff_t>(g->at), std::move(gap));
    }
    if (ends_set + removed > 0)
        log.push_back(std::string(kPreHead.get()) + std::to_string(ends_set) + std::string(kPreMid.get()) +
                      std::to_string(removed));
}

}  // namespace velkaro::director
