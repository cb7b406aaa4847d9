// Building a recording's beat sheet: the raw beats sorted, one stretch per beat with its
// state and line budget, and the visible facts.
#include "director/beat_story/beat_sheet.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "director/beat_story/helpers.h"
#include "director/prompt_parts/prompt_parts.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// The spell the activity finder reports for fishing in the game's log.
VK_PROTECTED_TEXT(kFishingSpell, "钓鱼");
// Facts of the beats made from the start, the moving spans and the activity.
VK_PROTECTED_TEXT(kOpeningFact, "视频开始");
VK_PROTECTED_TEXT(kRideFact, "一开场就骑在坐骑上赶路");
VK_PROTECTED_TEXT(kLeaveFact, "骑上坐骑，离开原地");
VK_PROTECTED_TEXT(kArriveFact, "到了地方，下坐骑");
VK_PROTECTED_TEXT(kFirstFishing, "第一次抛竿");
VK_PROTECTED_TEXT(kFirstLead, "开始一遍遍施放");
VK_PROTECTED_TEXT(kLastFishing, "最后一竿，这之后不再抛竿");
VK_PROTECTED_TEXT(kLastLead, "最后一次施放");
VK_PROTECTED_TEXT(kLastTail, "，之后不再重复");
VK_PROTECTED_TEXT(kStopFishing, "收竿，不钓了");
VK_PROTECTED_TEXT(kStopLead, "停了下来，不再施放");
// Game-event lines that state what the screen shows: a zone entered, an achievement earned.
VK_PROTECTED_WORDS(kVisiblePrefixes, "进入:", "获得成就:");
VK_WORD_LIST_VIEW(kVisiblePrefixView, kVisiblePrefixes);
VK_PROTECTED_TEXT(kVisibleLead, "画面:");
// On-screen words of a catch.
VK_PROTECTED_WORDS(kCatchPhrases, "钓到", "上钩", "鱼获");
VK_WORD_LIST_VIEW(kCatchPhraseView, kCatchPhrases);
VK_PROTECTED_TEXT(kCatchFact, "画面上的文字写着钓到了什么:鱼获只按画面上写着的名字说,别自己编。");
VK_PROTECTED_TEXT(kFishingFact, "玩家在钓鱼:抛竿,等浮漂,浮漂一沉就收竿,然后再抛,一轮一轮地重复;没上钩的那几竿画面上什么也不会写。");
// Why the beat form does not suit the recording.
VK_PROTECTED_TEXT(kWhyNoActivity, "录像里找不到反复做的同一个动作，不适合按节拍来讲");
VK_PROTECTED_TEXT(kWhyCombatLead, "录像里有战斗事件 ");
VK_PROTECTED_TEXT(kWhyCombatTail, " 个，节拍讲法只适合平静、一再重复的活动");

const Json* array_member(const Json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    const auto it = v.find(key);
    return it != v.end() && it->is_array() ? &*it : nullptr;
}

bool is_combat_event(const Json& e) {
    if (!e.is_object()) return false;
    const auto it = e.find("type");
    if (it == e.end() || !it->is_string()) return false;
    const auto& type = it->get_ref<const std::string&>();
    return type == "assist" || type == "engage" || type == "death" || type == "kill" || type == "flag";
}

// A floor or ceiling as a count: negative or not a number gives 0, beyond the range the largest.
std::uint64_t to_count(double x) {
    if (!(x > 0)) return 0;
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

std::string stretch_state(const Sheet& sheet, double mid) {
    const auto& moving = sheet.moving;
    if (std::any_of(moving.begin(), moving.end(), [&](const TimeSpan& m) { return m.first <= mid && mid <= m.second; }))
        return "riding";
    if (!sheet.activity) return "idle";
    const ActivitySpan& a = *sheet.activity;
    if (a.first > mid)
        return std::any_of(moving.begin(), moving.end(), [&](const TimeSpan& m) { return m.second <= a.first + 0.5; })
                   ? "arrived"
                   : "idle";
    if (a.stop >= mid) return "active";
    return std::any_of(moving.begin(), moving.end(),
                       [&](const TimeSpan& m) { return m.first >= a.stop && m.second <= mid; })
               ? "away"
               : "stopped";
}

Stretch make_stretch(const Sheet& sheet, std::uint64_t id, double t0, double t1) {
    const double w = std::min(12.0, std::max(3.5, 0.1 * sheet.out_dur));
    Stretch s{id, t0, t1, stretch_state(sheet, (t0 + t1) * 0.5), 0, 0};
    const double d = std::max(t1 - t0, 0.0);
    if (s.state == "riding") {
        s.lines_min = 0;
        s.lines_max = d >= 20 ? 1 : 0;
        return s;
    }
    const double x = std::max(d - 3, 0.0) * 0.8 / 5.5;
    std::uint64_t lo = to_count(std::floor(0.65 * x));
    std::uint64_t hi = to_count(std::ceil(1.3 * x));
    std::uint64_t extra = 0;
    if (s.state == "stopped") {
        lo = std::min<std::uint64_t>(lo, 2);
        hi = std::min<std::uint64_t>(hi, 3);
    } else if (d > w) {
        extra = to_count(std::ceil((d - 0.6) / (4.6 + w)));
    }
    s.lines_min = std::max(lo, extra);
    s.lines_max = std::max(hi, s.lines_min);
    return s;
}

}  // namespace

std::vector<TimeSpan> read_moving_spans(const Json& list) {
    std::vector<TimeSpan> out;
    for (const auto& [start, end] : collect_number_pairs(list))
        if (end > start) out.emplace_back(start, end);
    return out;
}

std::optional<TimedNote> read_visual_note(const Json& e) {
    if (!e.is_object()) return std::nullopt;
    const auto t = e.find("t");
    const auto note = e.find("note");
    if (t == e.end() || !t->is_number() || note == e.end() || !note->is_string()) return std::nullopt;
    return TimedNote{t->get<double>(), note->get<std::string>()};
}

std::vector<TimedNote> read_visual_notes(const Json& list) {
    std::vector<TimedNote> out;
    if (!list.is_array()) return out;
    for (const auto& e : list)
        if (auto n = read_visual_note(e)) out.push_back(std::move(*n));
    return out;
}

void drop_opening_fact(std::vector<std::string>& facts) { std::erase(facts, kOpeningFact.get()); }

Sheet build_beat_sheet(const Json& projected, const std::vector<VisibleScene>& scenes,
                       const std::vector<std::pair<double, std::string>>& own_casts, double out_dur) {
    Sheet sheet;
    sheet.out_dur = out_dur;
    sheet.ride_max = 3;
    static const Json kNoEvents = Json::array();
    const Json* events_ptr = array_member(projected, "gameEvents");
    const Json& events = events_ptr ? *events_ptr : kNoEvents;
    if (const Json* moving = array_member(projected, "moving")) sheet.moving = read_moving_spans(*moving);
    if (const Json* notes = array_member(projected, "visualNotes")) sheet.visual_notes = read_visual_notes(*notes);

    const auto casts = !own_casts.empty() ? own_casts : collect_own_casts(events);
    const auto span = analysis::find_activity_span(casts, out_dur);
    sheet.fishing = span && span->spell == kFishingSpell.get();

    std::vector<RawBeat> raw;
    raw.push_back({std::string(kOpeningFact.get()), {}, {}, "open", 0});
    for (const auto& [start, end] : sheet.moving) {
        if (start <= 1) raw.push_back({std::string(kRideFact.get()), {}, {}, "ride", 0});
        else raw.push_back({std::string(kLeaveFact.get()), {}, {}, "leave", start});
        if (end < out_dur - 1) raw.push_back({std::string(kArriveFact.get()), {}, {}, "arrive", end});
    }

    if (span) {
        ActivitySpan a = *span;
        const std::string spell = a.spell;
        const std::string close(fact_close_phrase());
        if (a.first > a.gap_max)
            raw.push_back({sheet.fishing ? std::string(kFirstFishing.get()) : std::string(kFirstLead.get()) + spell + close,
                           {}, {}, "first", a.first});
        double next_move = std::numeric_limits<double>::infinity();
        for (const auto& m : sheet.moving)
            if (m.first > a.last) next_move = std::min(next_move, m.first - 1);
        const double stop = std::max(a.last + 1, std::min(a.last + a.gap_max, next_move));
        if (out_dur - a.last > a.gap_max) {
            raw.push_back({sheet.fishing ? std::string(kLastFishing.get())
                                         : std::string(kLastLead.get()) + spell + std::string(kLastTail.get()),
                           {}, {}, "last", a.last});
            raw.push_back({sheet.fishing ? std::string(kStopFishing.get()) : std::string(kStopLead.get()) + spell + close,
                           {}, {}, "stop", stop});
            a.stop = stop;
        } else {
            a.stop = out_dur;
        }
        sheet.activity = a;
    }

    SceneEvidence ev = collect_scene_evidence(scenes, sheet.fishing);
    sheet.skill_name = std::move(ev.skill_name);
    sheet.skill = std::move(ev.skill);
    sheet.catches = std::move(ev.catches);
    sheet.achievements = std::move(ev.achievements);
    for (auto& b : ev.beats) raw.push_back(std::move(b));

    // Filter to [0, outDur), order by time (stable), merge beats close together.
    sort_raw_beats_by_time(raw, out_dur, [](const RawBeat& b) { return b.t; });
    for (auto& r : raw) {
        if (!sheet.beats.empty()) {
            Beat& prev = sheet.beats.back();
            const double diff = r.t - prev.t;
            if (diff < 1.5 || (r.kind == "stop" && diff < 4)) {
                if (std::find(prev.kinds.begin(), prev.kinds.end(), r.kind) == prev.kinds.end()) prev.kinds.push_back(r.kind);
                drop_opening_fact(prev.facts);
                prev.facts.push_back(std::move(r.fact));
                prev.numbers.insert(prev.numbers.end(), r.numbers.begin(), r.numbers.end());
                prev.items.insert(prev.items.end(), r.items.begin(), r.items.end());
                continue;
            }
        }
        sheet.beats.push_back({sheet.beats.size(), std::round(r.t * 10) / 10 + 0.0, {r.kind}, {std::move(r.fact)},
                               std::move(r.numbers), std::move(r.items)});
    }

    // Riding to the end: from the last span that runs to the end and starts in the second half.
    for (auto it = sheet.moving.rbegin(); it != sheet.moving.rend(); ++it)
        if (it->second >= out_dur - 30 && it->first >= 0.5 * out_dur) {
            sheet.ride_from = it->first;
            break;
        }
    if (sheet.ride_from && !sheet.beats.empty() && sheet.beats.back().kinds == std::vector<std::string>{"arrive"} &&
        out_dur - sheet.beats.back().t < 10)
        sheet.beats.pop_back();

    const auto combat = std::count_if(events.begin(), events.end(), is_combat_event);
    if (!span) {
        sheet.why = kWhyNoActivity.get();
    } else if (combat > 0) {
        sheet.why = std::string(kWhyCombatLead.get()) + std::to_string(combat) + std::string(kWhyCombatTail.get());
    } else {
        sheet.applicable = true;
    }

    for (const auto& e : events) {
        if (!e.is_object()) continue;
        const auto d = e.find("desc");
        if (d == e.end() || !d->is_string()) continue;
        std::string_view desc = d->get_ref<const std::string&>();
        const auto p = kVisiblePrefixView.get();
        if (desc.starts_with(p[0])) desc.remove_prefix(p[0].size());
        else if (desc.starts_with(p[1])) desc.remove_prefix(p[1].size());
        else continue;
        sheet.visible.push_back(std::string(kVisibleLead.get()) + std::string(trim_unicode_white(desc)));
    }
    const bool catch_seen = std::any_of(scenes.begin(), scenes.end(), [](const VisibleScene& s) {
        if (!s.text) return false;
        for (std::string_view phrase : kCatchPhraseView.get())
            if (s.text->find(phrase) != std::string::npos) return true;
        return false;
    });
    if (catch_seen) sheet.visible.emplace_back(kCatchFact.get());
    if (sheet.fishing) sheet.visible.emplace_back(kFishingFact.get());

    for (std::size_t i = 0; i < sheet.beats.size(); ++i) {
        const double t1 = i + 1 < sheet.beats.size() ? sheet.beats[i + 1].t : out_dur;
        sheet.stretches.push_back(make_stretch(sheet, i, sheet.beats[i].t, t1));
    }
    return sheet;
}

}  // namespace velkaro::director
