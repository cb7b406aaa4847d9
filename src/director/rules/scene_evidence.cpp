// Evidence lists from the on-screen texts, the day part of a text, the marker-scene clause
// rule and the text-rules stage.
#include "director/rules/scene_evidence.h"
#include "director/rules/utf8_step.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "director/prompt_parts/game_events.h"
#include "director/rules/evidence_shift.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Names shown in brackets or corner quotes: items, spells, quests.
VK_PROTECTED_PATTERN(kCaptureTexts, R"([「\[【]([^」\]】\n]{1,32})[」\]】])");
// What the player earned or received, as the screen announces it.
VK_PROTECTED_PATTERN(kTimedCaptures,
                     R"((?:获得成就|获得了|获得|earned|received)\s*[:：]?\s*([^\s，,。.！!\]]{2,40}))");
// An achievement as the game's chat announces it: "<who>获得了成就[<name>]！", OCR may drop
// or change the brackets and read the colon of a system line.
VK_PROTECTED_PATTERN(kAchievementCaptures, R"(获得了?成就\s*[:：]?\s*[\[【「［]?([^\]】」］！!。\n]{1,40}))");

// Words that place a moment at night, and by day, in both Chinese scripts and English.
VK_PROTECTED_WORDS(kNightPhrases,
                   "夜晚", "深夜", "半夜", "黑夜", "晚上", "夜里", "凌晨", "入夜", "夜色", "夜深", "星空", "夜裡",
                   "night", "midnight", "evening", "after dark");
VK_PROTECTED_WORDS(kDayPhrases,
                   "白天", "白昼", "正午", "中午", "烈日", "晌午", "艳阳", "白晝", "艷陽", "daytime", "daylight",
                   "noon", "midday");
// What makes a time-of-day word part of another name: 白天鹅, 夜精灵, night elf,
// nightmare, Nightborne, a day mode; 晚上好 is a greeting.
VK_PROTECTED_WORDS(kDayFollowWords,
                   "鹅", "鵝", "精灵", "精靈", "好", " elf", " elves", "mare", "borne", "模式", " mode");
VK_PROTECTED_TEXT(kDayExclusionA, "模式");
VK_PROTECTED_TEXT(kDayExclusionB, "主题");
VK_WORD_LIST_VIEW(kNightView, kNightPhrases);
VK_WORD_LIST_VIEW(kDayView, kDayPhrases);
VK_WORD_LIST_VIEW(kFollowView, kDayFollowWords);

// Claims that the boss fight is over or under way, which no line before it shows may make.
VK_PROTECTED_WORDS(kCutoffFirst, "击败了首领", "首领倒下", "首领被击杀", "拿下了首领", "boss is down", "defeated the boss",
                   "killed the boss");
VK_PROTECTED_WORDS(kCutoffSecond, "首领战", "boss fight", "开怪");
VK_PROTECTED_WORDS(kCutoffThird, "开荒", "转阶段", "phase two");
VK_WORD_LIST_VIEW(kCutoffFirstView, kCutoffFirst);
VK_WORD_LIST_VIEW(kCutoffSecondView, kCutoffSecond);
VK_WORD_LIST_VIEW(kCutoffThirdView, kCutoffThird);

VK_PROTECTED_TEXT(kMarkerRuleHead, "[marker scene] cut claims spoken before the boss shows: ");
VK_PROTECTED_TEXT(kMarkerRuleMid, " line(s): ");

std::string_view group_text(const RegexMatch& m, int g) {
    auto v = m.group(static_cast<std::size_t>(g));
    return v ? *v : std::string_view();
}

}  // namespace

std::vector<std::string_view> collect_present_texts(const std::vector<VisibleScene>& scenes) {
    std::vector<std::string_view> out;
    for (const auto& s : scenes)
        if (s.text) out.push_back(*s.text);
    return out;
}

namespace {

// cast_action_name, as a view of the line.
std::optional<std::string_view> cast_action_view(std::string_view line) {
    static constexpr std::string_view kLeads[] = {"施放: ", "开启大招: "};
    for (auto lead : kLeads) {
        if (!line.starts_with(lead)) continue;
        std::string_view rest = line.substr(lead.size());
        std::size_t cut = rest.size();
        for (std::string_view stop : {"(", "【", "（"}) cut = std::min(cut, rest.find(stop));
        const std::string_view name = trim_unicode_white(rest.substr(0, cut));
        if (name.empty()) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> cast_action_name(std::string_view line) {
    if (const auto name = cast_action_view(line)) return std::string(*name);
    return std::nullopt;
}

bool is_cast_of_action(std::string_view line, std::string_view name) { return cast_action_view(line) == name; }

std::vector<std::string> collect_capture_texts(const std::vector<VisibleScene>& scenes,
                                               const std::optional<std::vector<TimedText>>& casts) {
    std::vector<std::string> out;
    auto add = [&](std::string_view t) {
        if (!t.empty() && std::ranges::find(out, t) == out.end()) out.emplace_back(t);
    };
    const Regex& re = kCaptureTexts.get();
    for (const auto& s : scenes) {
        if (!s.text) continue;
        for (const auto& m : re.find_all(*s.text)) add(trim_unicode_white(group_text(m, 1)));
    }
    if (casts)
        for (const auto& [t, line] : *casts)
            if (auto name = cast_action_name(line)) add(*name);
    return out;
}

namespace {
// Group 1 of each match, trimmed, each distinct name once with the time of its first scene.
std::vector<std::pair<std::string, double>> collect_first_captures(const std::vector<VisibleScene>& scenes,
                                                                  const Regex& re) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& s : scenes) {
        if (!s.text) continue;
        for (const auto& m : re.find_all(*s.text)) {
            const std::string_view name = trim_unicode_white(group_text(m, 1));
            if (name.empty() || std::ranges::any_of(out, [&](const auto& e) { return e.first == name; })) continue;
            out.emplace_back(std::string(name), s.t);
        }
    }
    return out;
}
}  // namespace

std::vector<std::pair<std::string, double>> collect_timed_captures(const std::vector<VisibleScene>& scenes) {
    return collect_first_captures(scenes, kTimedCaptures.get());
}

std::vector<std::pair<std::string, double>> collect_regex_captures_per_segment(const std::vector<VisibleScene>& scenes) {
    return collect_first_captures(scenes, kAchievementCaptures.get());
}

std::vector<Json> visible_scenes_to_json(const std::vector<VisibleScene>& scenes) {
    std::vector<Json> out;
    for (const auto& s : scenes) {
        Json j = Json::object();
        j["t"] = finite_or_null(s.t);
        j["text"] = s.text.value_or(std::string());
        out.push_back(std::move(j));
    }
    return out;
}

std::vector<SceneReading> collect_scene_readings(const std::vector<VisibleScene>& scenes) {
    std::vector<SceneReading> out;
    for (const auto& g : extract_scene_captures(Json(visible_scenes_to_json(scenes))))
        for (const auto& [value, t] : g.samples) out.push_back({value, t});
    std::ranges::stable_sort(out, {}, &SceneReading::t);
    return out;
}

bool mentions_phrase_outright(std::string_view text, std::string_view phrase) {
    if (phrase.empty()) return false;
    static constexpr std::u32string_view kComparison = U"我跟像比";
    for (std::size_t pos = 0;;) {
        const std::size_t hit = text.find(phrase, pos);
        if (hit == std::string_view::npos) return false;
        pos = hit + phrase.size();
        bool rejected = false;
        if (hit > 0) {
            std::size_t b = hit - 1;
            while (b > 0 && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
            char32_t prev = 0;
            utf8_step(text, b, prev);
            rejected = kComparison.find(prev) != std::u32string_view::npos;
        }
        const std::string_view rest = text.substr(pos);
        std::string_view rest_wo = rest;
        if (rest.size() > 2 && rest.starts_with("我")) rest_wo.remove_prefix(std::string_view("我").size());
        const std::string next6 = first_chars(rest, 6);
        for (auto w : kFollowView.get()) {
            if (rejected || w.empty()) break;
            rejected = rest.starts_with(w) || rest_wo.starts_with(w) ||
                       (char_count(w) >= 2 && next6.find(w) != std::string::npos);
        }
        if (!rejected)
            rejected = next6.find(kDayExclusionA.get()) != std::string::npos ||
                       next6.find(kDayExclusionB.get()) != std::string::npos;
        if (!rejected) return true;
    }
}

std::vector<bool> flag_clauses_mentioning_phrases(const std::vector<std::string_view>& clauses,
                                                  const std::vector<std::string_view>& phrases, const WordSet* any) {
    std::vector<bool> flags;
    flags.reserve(clauses.size());
    for (auto c : clauses)
        flags.push_back((any == nullptr || any->any_in(c)) &&
                        std::ranges::any_of(phrases, [&](std::string_view p) { return mentions_phrase_outright(c, p); }));
    return flags;
}

std::vector<std::string_view> concat_word_lists(std::optional<std::span<const std::string_view>> a,
                                                std::optional<std::span<const std::string_view>> b) {
    std::vector<std::string_view> out;
    if (a) out.insert(out.end(), a->begin(), a->end());
    if (b) out.insert(out.end(), b->begin(), b->end());
    return out;
}

std::span<const std::string_view> night_phrases() { return kNightView.get(); }
std::span<const std::string_view> day_phrases() { return kDayView.get(); }

std::optional<std::string> daypart_word_check(std::string_view text) {
    auto found = [&](std::span<const std::string_view> list) {
        return std::ranges::any_of(list, [&](std::string_view p) { return mentions_phrase_outright(text, p); });
    };
    const bool night = found(kNightView.get());
    const bool day = found(kDayView.get());
    if (night && !day) return std::string("night");
    if (day && !night) return std::string("day");
    return std::nullopt;
}

std::vector<bool> flag_cutoff_clauses(const std::vector<std::string_view>& clauses, const DirSeg& seg, bool near) {
    const Json* kw = seg.extra_value("keyWord");
    std::vector<bool> flags;
    for (auto c : clauses) {
        bool f = false;
        if (kw && kw->is_string() && c.find(kw->get_ref<const std::string&>()) != std::string_view::npos)
            f = false;
        else if (contains_any_word(c, kCutoffFirstView.get()))
            f = true;
        else if (near)
            f = contains_any_word(c, kCutoffSecondView.get()) || contains_any_word(c, kCutoffThirdView.get());
        flags.push_back(f);
    }
    return flags;
}

std::vector<std::string> apply_clause_rule_b(std::vector<DirSeg>& segs, double cutoff, bool post_processing) {
    std::vector<std::string> notes;
    for (auto& s : segs) {
        if (!s.keep || !(s.t_start < cutoff)) continue;
        const bool near = s.t_start >= cutoff - 25 && !post_processing;
        const std::string before = s.narration;
        const auto clauses = split_clauses(before);
        const auto flags = flag_cutoff_clauses(clauses, s, near);
        if (std::ranges::none_of(flags, [](bool f) { return f; })) continue;
        std::string rebuilt = rejoin_clauses(drop_flagged_clauses(clauses, flags));
        notes.push_back(fmt::format("「{}」@{:.1f}s", first_chars(before, 16), s.t_start));
        rewrite_or_drop(s, std::move(rebuilt));
    }
    return notes;
}

namespace {

// Both requests carry the game evidence as their RuleEvidenceReq part.
template <typename Req>
TextRulesEvidence evidence_of(const Req& req) {
    TextRulesEvidence ev;
    static_cast<RuleEvidenceReq&>(ev) = static_cast<const RuleEvidenceReq&>(req);
    bool first = true;
    for (auto t : collect_present_texts(req.scenes_raw)) {
        if (!first) ev.scene_text += '\n';
        ev.scene_text.append(t);
        first = false;
    }
    ev.scene_captures = collect_timed_captures(req.scenes_raw);
    if (!ev.daypart) ev.daypart = daypart_word_check(req.brief);
    ev.text_times = collect_scene_readings(req.scenes_raw);
    ev.scene_and_cast_words = collect_capture_texts(req.scenes_raw, req.own_casts);
    return ev;
}

}  // namespace

TextRulesEvidence build_text_rules_evidence(const PostprocessReq& req) { return evidence_of(req); }

TextRulesEvidence build_text_rules_evidence(const TextRulesReq& req) {
    TextRulesEvidence ev = evidence_of(req);
    ev.marker_time = first_scene_phrase_time(req.scenes_raw);
    return ev;
}

void run_text_rules_stage(const PostprocessReq& req, std::vector<DirSeg>& segs, std::vector<std::string>& log) {
    run_text_rules(segs, req.style, req.lang, req.persona, req.my_class, req.game_ver, build_text_rules_evidence(req),
                   log);
    const auto marker = first_scene_phrase_time(req.scenes_raw);
    if (!marker) return;
    const auto notes = apply_clause_rule_b(segs, *marker, true);
    if (notes.empty()) return;
    std::string line(kMarkerRuleHead.get());
    line += std::to_string(notes.size());
    line += kMarkerRuleMid.get();
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i) line += " | ";
        line += notes[i];
    }
    log.push_back(std::move(line));
}

}  // namespace velkaro::director
