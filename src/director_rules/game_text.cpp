#include "director_rules/game_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "director_rules/clauses.h"
#include "director_rules/evidence_shift.h"
#include "director_rules/filters.h"
#include "director_rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_WORDS(kCopulaMarkers, "就是", "算是", "成了", "变成");
VK_PROTECTED_TEXT(kZoneMarker, "进入区域");
VK_PROTECTED_TEXT(kSeenLead, "[区域]");
VK_PROTECTED_TEXT(kSeenNote, "（画面上同时出现了这个区域名，时间可信，可以按这个时间讲到达）");
VK_PROTECTED_TEXT(kMovedLead, "[区域]");
VK_PROTECTED_TEXT(kMovedNote, "（画面上稍后才出现这个区域名，时间已挪到画面出现时）");
VK_PROTECTED_TEXT(kUnseenLead, "[区域]");
VK_PROTECTED_TEXT(kUnseenNote, "（画面上没有看到这个区域名，不要讲具体到达时刻）");
VK_PROTECTED_WORDS(kCompleteAlternatives, "完成", "已完成");
VK_PROTECTED_WORDS(kRewardAlternatives, "奖励", "报酬");
VK_PROTECTED_WORDS(kQuestStatePhrases, "任务", "目标", "进度", "objective", "progress");
VK_PROTECTED_TEXT(kTurnInLabel, "交任务");
VK_PROTECTED_TEXT(kQuestLabel, "任务状态");

constexpr std::string_view kStopWords[] = {
    "about", "after", "again", "there", "these", "those", "which", "would", "could", "should", "their",
    "other", "where", "while", "right", "first", "level", "start", "click", "press", "quest", "character",
    "settings", "options", "continue", "cancel", "accept", "decline", "inventory", "objectives", "campaign",
    "search", "create", "delete", "enter", "window", "button", "default", "select", "confirm", "close", "world"};

bool neighbour(char32_t c) {
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

char32_t widened(char32_t c) {
    switch (c) {
        case '!': return U'！';
        case ',': return U'，';
        case ':': return U'：';
        case ';': return U'；';
        case '?': return U'？';
        default: return 0;
    }
}

bool has(std::string_view text, std::string_view p) { return text.find(p) != std::string_view::npos; }

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view skip_leading_white(std::string_view s) {
    while (!s.empty()) {
        char32_t c;
        const std::size_t len = decode_utf8_scalar(s, 0, c);
        if (!is_unicode_white_space(c)) break;
        s.remove_prefix(len);
    }
    return s;
}

}  // namespace

std::size_t widen_cjk_punct(std::vector<DirSeg>& segs) {
    std::size_t changed = 0;
    for (auto& s : segs) {
        if (extra_flag_true(s, "opener")) continue;
        const auto cps = utf8_code_points(s.narration);
        std::u32string out(cps.begin(), cps.end());
        bool any = false;
        for (std::size_t i = 0; i < cps.size(); ++i) {
            const char32_t w = widened(cps[i]);
            if (!w) continue;
            if ((i > 0 && neighbour(cps[i - 1])) || (i + 1 < cps.size() && neighbour(cps[i + 1]))) {
                out[i] = w;
                any = true;
            }
        }
        if (!any) continue;
        s.narration = utf8_from_code_points(out);
        ++changed;
    }
    return changed;
}

std::vector<std::string> copula_subjects(std::string_view text) {
    static constexpr std::u32string_view kMarks = U"，,。.；;！!？?";
    std::vector<std::string> out;
    std::vector<std::string> pieces(1);
    for (char32_t c : utf8_code_points(text)) {
        if (kMarks.find(c) != std::u32string_view::npos) pieces.emplace_back();
        else append_utf8(pieces.back(), c);
    }
    for (const auto& p : pieces) {
        std::optional<std::size_t> first;
        auto consider = [&](std::string_view m) {
            const auto at = p.find(m);
            if (!m.empty() && at != std::string::npos && (!first || at < *first)) first = at;
        };
        for (auto m : kCopulaMarkers.get()) consider(m);
        consider("是");
        consider("像");
        if (first) out.push_back(p.substr(0, *first));
    }
    return out;
}

std::vector<std::string> extract_keywords(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        if (!ascii_letter(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && (ascii_letter(text[j]) || (text[j] >= '0' && text[j] <= '9') || text[j] == '_')) ++j;
        if (j - i < 5) {
            i = j;
            continue;
        }
        const std::string_view candidate = text.substr(i, std::min<std::size_t>(j - i, 24));
        i += candidate.size();
        const std::string lower = ascii_lower(candidate);
        if (std::find(std::begin(kStopWords), std::end(kStopWords), lower) != std::end(kStopWords)) continue;
        if (std::find(out.begin(), out.end(), candidate) != out.end()) continue;
        out.emplace_back(candidate);
    }
    return out;
}

std::pair<std::size_t, std::size_t> anchor_zone_events(std::vector<EventRecord>& events,
                                                       const std::vector<VisibleScene>& zone_scenes, double lead) {
    auto scenes = lowercased_scene_texts(zone_scenes);
    sort_by_time(scenes);
    std::size_t moved = 0, noted = 0;
    const std::string_view marker = kZoneMarker.get();
    for (auto& e : events) {
        const std::string_view text = skip_leading_white(e.text ? std::string_view(*e.text) : std::string_view());
        if (!text.starts_with(marker) || text.size() <= marker.size()) continue;
        std::string_view rest = text.substr(marker.size());
        if (rest.starts_with(":")) rest.remove_prefix(1);
        else if (rest.starts_with("：")) rest.remove_prefix(std::string_view("：").size());
        else continue;
        rest = skip_leading_white(rest);
        if (rest.empty() || has(rest, "\n")) continue;
        const std::string name(trim_unicode_white(rest));
        std::vector<std::string> keys;
        for (const auto& k : extract_keywords(name)) keys.push_back(ascii_lower(k));
        const SceneText* found = nullptr;
        for (const auto& s : scenes) {
            if (std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return has(s.text, k); })) {
                found = &s;
                break;
            }
        }
        if (found && e.t + 0.05 >= found->t) {
            e.text = std::string(kSeenLead.get()) + name + std::string(kSeenNote.get());
            ++noted;
        } else if (found) {
            e.t = std::round((found->t + lead) * 10) / 10;
            e.text = std::string(kMovedLead.get()) + name + std::string(kMovedNote.get());
            ++moved;
        } else {
            e.text = std::string(kUnseenLead.get()) + name + std::string(kUnseenNote.get());
            ++noted;
        }
    }
    return {moved, noted};
}

bool is_turn_in_text(std::string_view lower) {
    const auto any = [&](std::string_view plain, std::span<const std::string_view> alts) {
        return has(lower, plain) || std::any_of(alts.begin(), alts.end(), [&](std::string_view a) { return !a.empty() && has(lower, a); });
    };
    return any("complete", kCompleteAlternatives.get()) && any("reward", kRewardAlternatives.get()) &&
           !has(lower, "decline");
}

bool is_quest_state_text(std::string_view lower) {
    if (has(lower, "decline")) return true;
    std::size_t n = 0;
    for (auto p : kQuestStatePhrases.get())
        if (!p.empty() && has(lower, p)) ++n;
    return n >= 2 || is_turn_in_text(lower);
}

std::vector<std::pair<std::string, double>> quest_state_lines(const std::vector<PanelText>& panels, double gap) {
    struct Candidate {
        const std::string* text;
        double t;
        std::string lower;
    };
    std::vector<Candidate> candidates;
    for (const auto& p : panels) {
        if (!std::isfinite(p.t) || !p.text || p.text->empty()) continue;
        std::string lower = lower_full(*p.text);
        if (is_quest_state_text(lower)) candidates.push_back({&*p.text, p.t, std::move(lower)});
    }
    sort_by_time(candidates);
    std::vector<std::pair<std::string, double>> out;
    double previous = -std::numeric_limits<double>::infinity();
    for (const auto& c : candidates) {
        if (c.t - previous >= gap) {
            std::string tidy;
            for (auto w : split_unicode_white(*c.text)) {
                if (!tidy.empty()) tidy += ' ';
                tidy.append(w);
            }
            const std::string_view label = is_turn_in_text(c.lower) ? kTurnInLabel.get() : kQuestLabel.get();
            out.emplace_back(std::string(label) + ":" + first_chars(tidy, 110), c.t);
        }
        previous = c.t;
    }
    return out;
}

}  // namespace velkaro::director
