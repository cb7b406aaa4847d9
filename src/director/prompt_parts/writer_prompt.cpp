// The narration-writing prompt's sections from the projected timeline: digests, briefs,
// tone, task and rules, audience.
#include "director/prompt_parts/writer_prompt.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "director/prompt_parts/battlegrounds.h"
#include "director/prompt_parts/casts.h"
#include "director/prompt_parts/game_events.h"
#include "director/prompt_parts/game_notes.h"
#include "director/prompt_parts/notes.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/pvp.h"
#include "director/prompt_parts/timeline_lines.h"
#include "util/protected.h"
#include "util/result_try.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// The fight-summary events of the musing style.
VK_PROTECTED_TEXT(kChainLead, "这一仗你的出手顺序: ");
VK_PROTECTED_TEXT(kChainFrom, "(从 ");
VK_PROTECTED_TEXT(kChainTo, " 秒打到 ");
VK_PROTECTED_TEXT(kChainEnd, " 秒)");
VK_PROTECTED_TEXT(kNoBeatsText, "(no picked moments in this stretch: follow the facts and the screen)");
VK_PROTECTED_TEXT(kNoTrialText, "(no single trial stands out: the journey itself is the trial)");

// Halves away from zero, saturating; NaN gives 0.
std::int64_t round_away(double x) {
    if (std::isnan(x)) return 0;
    return saturating_int(std::round(x));
}

std::string as_patterns(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += "- ";
        out += lines[i];
    }
    return out;
}

bool member_is_nonempty_array(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return false;
    const auto it = obj.find(std::string(key));
    return it != obj.end() && it->is_array() && !it->empty();
}

// The note on the captions the recogniser was unsure of ("rough": true in "speech"): how
// many of them, and that they are no record of what was said. Nothing when none is rough.
Result<std::string> build_rough_speech_note(const Json& pack, const Json& projected) {
    const auto it = projected.is_object() ? projected.find("speech") : projected.end();
    if (!projected.is_object() || it == projected.end() || !it->is_array()) return std::string();
    std::size_t rough = 0;
    for (const auto& c : *it) {
        if (!c.is_object()) continue;
        const auto r = c.find("rough");
        if (r != c.end() && r->is_boolean() && r->get<bool>()) ++rough;
    }
    if (rough == 0) return std::string();
    return fill_prompt_template(pack, "roughSpeech", {{"rough", std::to_string(rough)}, {"all", std::to_string(it->size())}});
}

// The values every section reads, computed once per prompt.
struct Derived {
    const Json& pack;
    const Json& projected;  // integerized
    std::string_view lang;
    double out_dur;
    std::string_view style;
    const StyleProfile& profile;
    const NarrationLanguage& row;
    std::string unit;
    std::string cps_text;
    std::int64_t per5;
    std::int64_t twenty;
    double min_seg;
    bool game_style;
    bool game;  // a game style or a game's log: the game's wording and keys
    bool musing;
    bool sparse;
    TimeRanges compressed;
    TimeRanges cutscenes;
    SegmentBudget budget;
};

// What the event digests hand to the later blocks and to the output.
struct Digests {
    std::string gameplay_layout;
    std::vector<std::string> pvp_lines;
    bool pvp_checked = false;
    std::vector<std::string> game_notes;
    std::vector<Json> event_list;
    std::vector<Json> shown;
    std::string musing_facts;
    std::string game_events;
    std::string creator_marks;
    std::string compressed;
    std::string cutscenes;
    std::string quest_dialogs;
    std::string continuous;
    std::string projected_copy;
    std::string progress_lines;
};

#define VK_TRY_APPEND(out, expr)                                  \
    do {                                                          \
        auto vk_r_ = (expr);                                      \
        if (!vk_r_) return std::unexpected(std::move(vk_r_.error())); \
        (out) += *vk_r_;                                          \
    } while (0)

Result<Digests> build_digests(const Derived& d) {
    Digests g;
    const Json& p = d.projected;
    if (d.game_style)
        VELKARO_TRY_SET(g.gameplay_layout,
                   fill_prompt_template(d.pack, d.musing ? "gameplayLayoutMusing" : "gameplayLayout", {}));

    std::vector<Json> events;
    if (const auto it = p.find("gameEvents"); it != p.end() && it->is_array())
        events.assign(it->begin(), it->end());
    {
        Json filtered = drop_battleground_only_events(Json(std::move(events)));
        events.assign(filtered.begin(), filtered.end());
    }
    const bool pvp_style = d.style == "game" || d.style == "game_fun" || d.style == "game_musing";
    if (pvp_style) {
        g.pvp_lines = build_pvp_brief(events);
        g.pvp_checked = true;
    }
    if (d.style == "game_fun") g.game_notes = build_game_notes(events);

    if (d.musing) {
        std::vector<Json> merged;
        for (const auto& e : events)
            if (is_key_event(e)) merged.push_back(e);
        for (auto& c : build_cast_chains(events)) merged.push_back(std::move(c));
        order_events_by_t(merged);
        auto [situations, shown] = partition_situation_events(merged);
        g.shown = std::move(shown);
        VELKARO_TRY_SET(g.musing_facts, build_musing_facts(d.pack, situations, !g.shown.empty()));
        g.event_list = std::move(merged);
    } else {
        const bool rank = d.style == "game" || d.style == "game_fun" || d.style == "game_epic";
        g.event_list = rank ? rank_notable_casts(std::move(events)) : std::move(events);
        g.shown = g.event_list;
    }
    if (!g.shown.empty())
        VELKARO_TRY_SET(g.game_events, fill_prompt_template(d.pack, d.musing ? "gameEventsMusing" : "gameEvents",
                                                       {{"events", compact_json(Json(g.shown))}}));

    if (const auto it = p.find("userNotes"); it != p.end() && it->is_array()) {
        const auto kept = collect_user_notes(*it);
        if (!kept.empty())
            VELKARO_TRY_SET(g.creator_marks,
                       fill_prompt_template(d.pack, "creatorMarks", {{"notes", compact_json(Json(kept))}}));
    }

    if (!d.compressed.empty()) {
        const std::string ranges = format_time_ranges(d.compressed);
        if (d.profile.continuous)
            VELKARO_TRY_SET(g.compressed, fill_prompt_template(d.pack, "compressedCont", {{"ranges", ranges}}));
        else
            VELKARO_TRY_SET(g.compressed, fill_prompt_template(d.pack, "compressedSparse",
                                                          {{"ranges", ranges},
                                                           {"speakable", format_tenths(d.budget.speakable)},
                                                           {"outDur", format_tenths(d.out_dur)}}));
    }

    if (!d.cutscenes.empty()) {
        const char* key = d.style == "game_epic" ? "cutscenesRiff" : d.style == "game_fun" ? "cutscenesRiffFun" : "cutscenes";
        VELKARO_TRY_SET(g.cutscenes, fill_prompt_template(d.pack, key, {{"ranges", format_time_ranges(d.cutscenes)}}));
    }

    if (const auto dialogs = collect_quest_dialogs(g.event_list); !dialogs.empty())
        VELKARO_TRY_SET(g.quest_dialogs,
                   fill_prompt_template(d.pack, "questDialogs", {{"dialogs", compact_json(Json(dialogs))}}));

    if (d.profile.continuous) {
        // A film with cuts in it is no single take.
        const auto cuts = d.projected.is_object() ? d.projected.find("cuts") : d.projected.end();
        const bool cut = d.projected.is_object() && cuts != d.projected.end() && cuts->is_array() && !cuts->empty();
        VK_TRY_APPEND(g.continuous,
                      fill_prompt_template(d.pack, cut ? "continuousCut" : "continuousTake", {{"outDur", format_tenths(d.out_dur)}}));
    }
    if (d.style == "game" || d.style == "game_fun" || d.style == "game_epic") {
        std::string life;
        VELKARO_TRY_SET(life, fill_prompt_template(d.pack,
                                              d.lang.size() >= 2 && d.lang.starts_with("zh") ? "lifeLinkSaid_thoughts"
                                                                                             : "lifeLinkUnsaid_thoughts",
                                              {}));
        VK_TRY_APPEND(g.continuous,
                      fill_prompt_template(d.pack, "gameThoughts", {{"cps", d.cps_text}, {"lifeLink", std::move(life)}}));
    }

    return g;
}

// The projected copy: the fifteen keys in their fixed order, with the shown events, the
// musing style's progress lines lifted out of the scenes and the input events condensed.
Result<void> build_projected_copy(const Derived& d, Digests& g) {
    const Json& p = d.projected;
    static constexpr std::string_view kCopied[] = {"video",       "events",     "scenes",      "speech",   "gameEvents",
                                                   "userNotes",   "visualNotes", "compressed", "fastForward", "counters",
                                                   "stalls",      "turnins",    "signals",     "cutscenes", "cuts"};
    Json copy = Json::object();
    for (std::string_view key : kCopied)
        if (const auto it = p.find(std::string(key)); it != p.end()) copy[std::string(key)] = *it;
    if (copy.contains("gameEvents")) copy["gameEvents"] = Json(g.shown);
    if (d.musing && copy.contains("scenes") && copy["scenes"].is_array()) {
        auto [kept, system_lines] = format_system_messages(copy["scenes"]);
        std::vector<std::string> lines;
        if (const auto it = p.find("progressLines"); it != p.end() && it->is_array())
            for (const auto& l : *it)
                if (l.is_string()) lines.push_back(l.get<std::string>());
        if (lines.empty()) lines = std::move(system_lines);
        if (!lines.empty()) {
            copy["scenes"] = std::move(kept);
            VELKARO_TRY_SET(g.progress_lines, fill_prompt_template(d.pack, "progressMusing", {{"lines", join_texts(lines, " | ")}}));
        }
    }
    if (d.game_style && !g.event_list.empty() && copy.contains("events"))
        copy["events"] = condense_input_events(copy["events"]);
    g.projected_copy = compact_json(copy);
    return {};
}

Result<std::string> build_briefs(const Derived& d, const std::vector<Json>& events) {
    std::string out;
    const auto direct = [&](const std::string& key) {
        if (const auto it = d.pack.find(key); it != d.pack.end() && it->is_string()) out += it->get<std::string>();
    };
    const auto version_note = pick_bg_version_note(events);
    if (const auto name = find_bg_map_name(events)) {
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "bgBrief_general", {}));
        const auto map_key = bg_brief_key_for_map(*name);
        if (map_key) VK_TRY_APPEND(out, fill_prompt_template(d.pack, *map_key, {}));
        if (d.style == "game_teach" && version_note) {
            const std::string version = *version_note == "bgVer_retail" ? "retail" : "titan";
            direct("bgTactics_" + version);
            if (map_key && map_key->starts_with("bgBrief_"))
                direct("bgTactics_" + version + "_" + std::string(map_key->substr(8)));
        }
    } else if (find_arena_hint(events)) {
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "bgBrief_arena", {}));
        const auto maps = d.pack.find("arenaMaps_titan");
        if (version_note == "bgVer_titan" && maps != d.pack.end() && maps->is_string())
            out += maps->get<std::string>();
        else
            VK_TRY_APPEND(out, fill_prompt_template(d.pack, "bgBrief_arena_maps", {}));
        if (ascii_lower(d.lang).starts_with("zh")) direct("arenaTerms_zh");
    } else {
        return out;
    }
    if (version_note) VK_TRY_APPEND(out, fill_prompt_template(d.pack, *version_note, {}));
    return out;
}

Result<std::string> build_tone_block(const Derived& d, const Digests& g, std::string_view feel) {
    std::string out;
    VK_TRY_APPEND(out, fill_prompt_template(d.pack, "tone_" + std::string(d.profile.name), {}));
    const std::string_view s = d.style;
    if (s == "game" || s == "game_fun" || s == "game_teach" || s == "game_musing") {
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "viewerWarmth", {}));
        if (s == "game_teach") {
            if (const auto note = pick_teach_note(g.event_list, d.projected)) {
                VK_TRY_APPEND(out, fill_prompt_template(d.pack, note->key, {{"why", note->why}}));
                if (note->key == "teach_pvp") VK_TRY_APPEND(out, build_pvp_know_how(d.pack, g.event_list));
            }
        } else if (s == "game_musing") {
            const auto lines = format_game_event_lines(g.event_list, d.projected, d.out_dur);
            const std::string beats =
                lines.empty() ? std::string(kNoBeatsText.get()) : join_texts(render_event_lines(lines), "\n");
            VK_TRY_APPEND(out, fill_prompt_template(d.pack, "musingBeats", {{"beats", beats}}));
        }
    } else if (s == "game_epic") {
        const auto counts = summarize_activity_counts(d.projected, d.out_dur);
        if (counts.any) {
            TemplateValues values;
            for (const auto& [k, v] : counts.values) values.emplace_back(k, v);
            VK_TRY_APPEND(out, fill_prompt_template(d.pack, "epicLedger", values));
        }
        const auto picks = pick_epic_trial_and_rest(d.projected);
        const std::string trial =
            picks.trial ? format_trial(picks.trial->first, picks.trial->second) : std::string(kNoTrialText.get());
        const std::string rations =
            picks.rest ? format_rest_span(picks.rest->first, picks.rest->second) : "(none in this stretch)";
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "epicPlan", {{"trial", trial}, {"rations", rations}}));
        if (d.out_dur <= 30) VK_TRY_APPEND(out, fill_prompt_template(d.pack, "epicShortPayoff", {}));
    }
    if (!g.pvp_lines.empty())
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "behaviorPatterns", {{"patterns", as_patterns(g.pvp_lines)}}));
    if (s == "game_fun") {
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "comedyCraft", {}));
        if (!g.game_notes.empty())
            VK_TRY_APPEND(out, fill_prompt_template(d.pack, "comedyPatterns", {{"patterns", as_patterns(g.game_notes)}}));
    }
    if (g.pvp_checked) VK_TRY_APPEND(out, fill_prompt_template(d.pack, "lyricMoment", {}));
    if (d.game_style) VK_TRY_APPEND(out, build_briefs(d, g.event_list));
    VK_TRY_APPEND(out, build_feel_note(d.pack, feel, d.style));
    return out;
}

std::string int_text(std::int64_t v) { return std::to_string(v); }

Result<std::string> build_task_and_rules(const Derived& d, const std::string& tone, bool monologue) {
    std::string out;
    const std::string seg_min = int_text(d.budget.seg_min), seg_max = int_text(d.budget.seg_max);
    if (monologue) {
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "monologueTask",
                                                {{"outDur", format_tenths(d.out_dur)},
                                                 {"langName", std::string(d.row.name)},
                                                 {"tone", tone},
                                                 {"cps", d.cps_text},
                                                 {"unit", d.unit},
                                                 {"segMin", seg_min},
                                                 {"segMax", seg_max},
                                                 {"twenty", int_text(d.twenty)}}));
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "ruleNoRepeat", {}));
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "rule5", {}));
        if (!d.row.counts_characters && d.game)
            VK_TRY_APPEND(out, fill_prompt_template(d.pack, "foreignNames", {{"langName", std::string(d.row.name)}}));
        return out;
    }
    VK_TRY_APPEND(out, fill_prompt_template(d.pack, "taskHead",
                                            {{"segMin", seg_min},
                                             {"segMax", seg_max},
                                             {"paceSecs", format_number_text(d.budget.pace_secs)}}));
    if (d.profile.continuous) {
        const double mid = (static_cast<double>(d.budget.seg_min) + static_cast<double>(d.budget.seg_max)) * 0.5;
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "taskTileCont", {{"mid", int_text(round_away(mid))}, {"segMin", seg_min}}));
    } else if (!d.sparse) {
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "taskNoGaps", {}));
    }
    VK_TRY_APPEND(out, fill_prompt_template(d.pack, "rulesHead", {{"langName", std::string(d.row.name)}, {"tone", tone}}));
    VK_TRY_APPEND(out, fill_prompt_template(d.pack, "ruleNoRepeat", {}));
    if (d.sparse && !d.game_style) VK_TRY_APPEND(out, fill_prompt_template(d.pack, "rule2b", {}));
    // The length rule says the speaking rate once, in its own words; a second note of the
    // same rate ("words at about 3.2 per second") after it only repeated it.
    VK_TRY_APPEND(out, fill_prompt_template(d.pack, "rule3",
                                            {{"cps", d.cps_text},
                                             {"unit", d.unit},
                                             {"per5", int_text(d.per5)}}));
    if (d.profile.continuous) {
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "rule3cont", {}));
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "rule3contHardCap", {}));
    } else {
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "rule3one", {}));
    }
    VK_TRY_APPEND(out, fill_prompt_template(d.pack, d.profile.continuous ? "rule4cont" : "rule4sparse", {}));
    VK_TRY_APPEND(out, fill_prompt_template(d.pack, "rule5", {}));
    VK_TRY_APPEND(out, fill_prompt_template(d.pack, "rule6",
                                            {{"outDur", format_tenths(d.out_dur)}, {"minSeg", format_tenths(d.min_seg)}}));
    VK_TRY_APPEND(out, fill_prompt_template(d.pack, "rule7", {}));
    if (!d.row.counts_characters && d.game)
        VK_TRY_APPEND(out, fill_prompt_template(d.pack, "foreignNames", {{"langName", std::string(d.row.name)}}));
    return out;
}

Result<std::string> build_audience(const Json& pack, std::string_view audience) {
    const std::string_view a = trim_unicode_white(audience);
    if (a.empty()) return std::string();
    if (a.starts_with("custom:")) {
        const std::string_view r = trim_unicode_white(a.substr(7));
        if (r.empty()) return std::string();
        return fill_prompt_template(pack, "audienceCustom", {{"text", std::string(r)}});
    }
    if (a == "peers" || a == "public" || a == "friends" || a == "beginners" || a == "stakeholders")
        return fill_prompt_template(pack, "audience_" + std::string(a), {});
    return fill_prompt_template(pack, "audienceCustom", {{"text", std::string(a)}});
}

}  // namespace

double usable_speaking_rate(double cps, bool counts_characters) {
    if (std::isfinite(cps) && cps > 0.5) return cps;
    return counts_characters ? 4.0 : 2.5;
}

std::vector<Json> build_cast_chains(const std::vector<Json>& events) {
    std::vector<Json> out;
    const std::string_view connector = merged_casts_connector();
    for (const auto& span : collect_engage_spans(events)) {
        std::vector<std::pair<std::string, std::uint64_t>> entries;
        for (const auto& e : events) {
            if (!e.is_object() || is_other_side(e) || json_text(e, "type") != "spell_cast") continue;
            const auto it = e.find("t");
            if (it == e.end() || !it->is_number()) continue;
            const double t = it->get<double>();
            if (!(span.start <= t && t <= span.end)) continue;
            const std::string_view desc = json_text(e, "desc");
            if (desc.find(connector) != std::string_view::npos) {
                std::string_view piece = desc.substr(0, desc.find(connector));
                piece = piece.substr(0, piece.find('('));
                std::size_t from = 0;
                while (true) {
                    const auto at = piece.find(" → ", from);
                    const std::string_view part = trim_unicode_white(piece.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
                    if (!part.empty()) entries.emplace_back(std::string(part), 0);
                    if (at == std::string_view::npos) break;
                    from = at + std::string_view(" → ").size();
                }
                continue;
            }
            std::string_view dd = desc.substr(0, desc.find("【"));
            if (const auto at = dd.find(": "); at != std::string_view::npos) dd = dd.substr(at + 2);
            dd = trim_unicode_white(dd.substr(0, dd.find('(')));
            if (dd.empty()) continue;
            if (!entries.empty() && entries.back().first == dd) ++entries.back().second;
            else entries.emplace_back(std::string(dd), 1);
        }
        if (entries.empty()) continue;
        std::string chain;
        for (const auto& [name, count] : entries) {
            if (!chain.empty()) chain += " → ";
            chain += count > 1 ? name + "×" + std::to_string(count) : name;
        }
        Json ev = Json::object();
        ev["t"] = std::isfinite(span.start) ? Json(span.start) : Json(nullptr);
        ev["type"] = "spell_cast";
        ev["desc"] = std::string(kChainLead.get()) + chain + std::string(kChainFrom.get()) + format_whole(span.start) +
                     std::string(kChainTo.get()) + format_whole(span.end) + std::string(kChainEnd.get());
        ev["self"] = 1;
        out.push_back(std::move(ev));
    }
    return out;
}

std::string format_trial(double t, std::string_view text) { return fmt::format("@{}s — {}", format_tenths(t), text); }

std::string format_rest_span(double start, double end) {
    return fmt::format("@{}s–{}s (the expedition rests)", format_tenths(start), format_tenths(end));
}

std::string counter_text_or_none(const Json& projected, std::string_view key) {
    const std::string_view v = json_text(projected, key);
    return v.empty() ? std::string("(none)") : std::string(v);
}

Result<std::string> assemble_writer_prompt(const WriterPromptRequest& req) {
    static const Json kEmptyPack = Json::object();
    const Json& pack = req.pack ? *req.pack : kEmptyPack;
    const Json projected = req.projected.is_object() ? integerize_json_numbers(req.projected) : Json::object();
    const NarrationLanguage& row = lookup_narration_language(req.lang);
    const StyleProfile& profile = style_profile(req.style);
    const double cps = usable_speaking_rate(req.cps, row.counts_characters);
    const auto pairs_of = [&](const char* key) {
        const auto it = projected.find(key);
        return it != projected.end() && it->is_array() ? collect_number_pairs(*it) : TimeRanges{};
    };
    Derived d{
        .pack = pack,
        .projected = projected,
        .lang = req.lang,
        .out_dur = req.out_dur,
        .style = req.style,
        .profile = profile,
        .row = row,
        .unit = std::string(length_unit_word(row)),
        .cps_text = format_tenths(cps),
        .per5 = round_away(cps * 5.0),
        .twenty = round_away(cps * 20.0),
        .min_seg = std::max(8.0 / cps, 2.0),
        .game_style = req.style.size() >= 4 && req.style.starts_with("game"),
        .game = (req.style.size() >= 4 && req.style.starts_with("game")) || projected.contains("gameEvents"),
        .musing = req.style == "game_musing",
        .sparse = req.force_sparse && !profile.continuous,
        .compressed = pairs_of("compressed"),
        .cutscenes = pairs_of("cutscenes"),
        .budget = {},
    };
    d.budget = compute_segment_budget(d.compressed, req.out_dur, req.style, req.force_sparse, req.budget_override,
                                      d.cutscenes);

    auto digests = build_digests(d);
    if (!digests) return std::unexpected(std::move(digests.error()));
    Digests& g = *digests;

    std::string brief_text;
    if (const std::string_view b = trim_unicode_white(req.brief); !b.empty())
        VELKARO_TRY_SET(brief_text, fill_prompt_template(pack, req.style == "game_teach" ? "briefWrapTeach" : "briefWrap",
                                                    {{"brief", std::string(b)}}));
    std::string audience;
    VELKARO_TRY_SET(audience, build_audience(pack, req.audience));
    if (auto copied = build_projected_copy(d, g); !copied) return std::unexpected(std::move(copied.error()));
    std::string tone;
    VELKARO_TRY_SET(tone, build_tone_block(d, g, req.feel));

    std::string out;
    out.reserve(48000);
    out += brief_text;
    out += audience;
    VK_TRY_APPEND(out, fill_prompt_template(pack, "opening", {{"outDur", format_tenths(req.out_dur)}}));
    out += g.projected_copy;
    out += '\n';
    out += g.gameplay_layout;
    out += g.musing_facts;
    out += g.game_events;
    VK_TRY_APPEND(out, build_log_review_note(pack, projected));
    VK_TRY_APPEND(out, build_quest_route_note(pack, projected));
    VK_TRY_APPEND(out, build_loot_roll_note(pack, projected));
    out += g.progress_lines;
    out += g.creator_marks;
    VK_TRY_APPEND(out, build_visual_notes_note(pack, projected));
    out += g.compressed;
    out += g.continuous;
    out += g.cutscenes;
    out += '\n';
    VK_TRY_APPEND(out, fill_prompt_template(pack, d.game ? "readingEvents" : "readingEventsDesktop", {}));
    VK_TRY_APPEND(out, build_rough_speech_note(pack, projected));
    VK_TRY_APPEND(out, fill_prompt_template(pack, "groundingRules", {}));
    if (member_is_nonempty_array(projected, "signals"))
        VK_TRY_APPEND(out, fill_prompt_template(pack, "signalCues", {{"cues", compact_json(projected["signals"])}}));
    if (!json_text(projected, "counters").empty())
        VK_TRY_APPEND(out, fill_prompt_template(pack, "progressCounters",
                                                {{"counters", std::string(json_text(projected, "counters"))},
                                                 {"stalls", counter_text_or_none(projected, "stalls")},
                                                 {"turnins", counter_text_or_none(projected, "turnins")}}));
    VK_TRY_APPEND(out, build_task_and_rules(d, tone, req.monologue));
    VK_TRY_APPEND(out, build_cuts_note(pack, projected));
    VK_TRY_APPEND(out, build_length_budget(pack, profile.name, req.out_dur, row.counts_characters));
    out += g.quest_dialogs;
    return out;
}

Result<std::string> assemble_writer_prompt(const Json& pack, const Json& projected, std::string_view lang,
                                           double out_dur, std::string_view style, std::string_view brief, double cps,
                                           bool force_sparse, std::optional<SegmentOverride> budget_override,
                                           std::string_view audience, bool monologue, std::string_view feel) {
    WriterPromptRequest req;
    req.pack = &pack;
    req.projected = projected;
    req.lang = std::string(lang);
    req.out_dur = out_dur;
    req.style = std::string(style);
    req.brief = std::string(brief);
    req.cps = cps;
    req.force_sparse = force_sparse;
    req.budget_override = budget_override;
    req.audience = std::string(audience);
    req.monologue = monologue;
    req.feel = std::string(feel);
    return assemble_writer_prompt(req);
}

}  // namespace velkaro::director
