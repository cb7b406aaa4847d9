// The opening hook's prompt and the kind of story moment at a chosen time.
#include "director/prompt/hook_prompt.h"

#include <cmath>

#include "director/prompt/frame.h"
#include "director/prompt/helpers.h"
#include "director/prompt_parts/casts.h"
#include "director/prompt_parts/notes.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/story_moments.h"
#include "kernel/command_names.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// The style notes: hype, game, teach and game_teach, summary, game_fun, game_epic,
// talkthrough, game_musing, any other style.
VK_PROTECTED_WORDS(kHookStyleNotes,
                   "Hype: open on the loudest moment and hit hard from the first word.",
                   "Game commentary: open on a moment of play that puts the viewer right into the match.",
                   "Teaching: open on the moment that shows what the viewer is about to learn.",
                   "Summary: open on the outcome or the turn that the whole video explains.",
                   "Fun: open on the funniest or most absurd moment, told deadpan.",
                   "Epic: open on the moment with the most at stake, told like the start of a saga.",
                   "Talkthrough: open on what the recording sets out to do, in the narrator's own voice.",
                   "Musing: open quietly, on an image of the world rather than on action.",
                   "Open on the moment that makes a viewer want to see the rest.");
VK_WORD_LIST_VIEW(kHookStyleNoteView, kHookStyleNotes);
// The cold-open note: before "to", between "to" and "at", after "at".
VK_PROTECTED_WORDS(kColdOpenPieces, "COLD OPEN: the first ",
                   " seconds of the video replay the moment that comes later at ",
                   "s. The hook line is spoken over that replay: it must fit the replayed moment and must not "
                   "give away how it ends.\n");
VK_WORD_LIST_VIEW(kColdOpenView, kColdOpenPieces);
// The candidate line: before the kind, before the time, before the text.
VK_PROTECTED_WORDS(kCandidatePieces, "[", "] @", "s \u2014 ");
VK_WORD_LIST_VIEW(kCandidateView, kCandidatePieces);

constexpr const char* kReducedKeys[] = {"events", "speech", "gameEvents", "counters", "turnins", "cutscenes", "stalls", "cuts"};

std::string_view hook_style_note(std::string_view style) {
    const auto n = kHookStyleNoteView.get();
    if (style == "hype") return n[0];
    if (style == "game") return n[1];
    if (style == "teach" || style == "game_teach") return n[2];
    if (style == "summary") return n[3];
    if (style == "game_fun") return n[4];
    if (style == "game_epic") return n[5];
    if (style == "talkthrough") return n[6];
    if (style == "game_musing") return n[7];
    return n[8];
}

bool is_game_style(std::string_view style) { return style.size() >= 4 && style.starts_with("game"); }

const Json* member(const Json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    const auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

bool non_empty_array(const Json* v) { return v && v->is_array() && !v->empty(); }

Json reduced_timeline(const Json& projected, std::string_view style) {
    Json out = Json::object();
    for (const char* key : kReducedKeys)
        if (const Json* v = member(projected, key)) out[key] = *v;
    const Json* events = member(projected, "gameEvents");
    if (is_game_style(style) && non_empty_array(events)) {
        if (out.contains("events") && out["events"].is_array()) out["events"] = collect_input_events(out["events"]);
        const Json kept = drop_battleground_only_events(*events);
        out["gameEvents"] = rank_notable_casts(std::vector<Json>(kept.begin(), kept.end()));
    }
    return out;
}

std::string cold_open_note(const Json& projected) {
    const Json* cold = member(projected, "coldOpen");
    if (!cold || !cold->is_object()) return {};
    const Json* to = member(*cold, "to");
    if (!to || !to->is_number() || !(to->get<double>() > 0)) return {};
    const Json* at = member(*cold, "at");
    const auto p = kColdOpenView.get();
    return std::string(p[0]) + format_tenths(to->get<double>()) + std::string(p[1]) +
           format_tenths(at && at->is_number() ? at->get<double>() : 0.0) + std::string(p[2]);
}

std::string audience_text(std::string_view audience) {
    std::string_view a = trim_unicode_white(audience);
    if (a.size() > 6 && a.starts_with("custom:")) a.remove_prefix(7);
    return a.empty() ? std::string("(not specified)") : first_chars(a, 120);
}

// The best story moment as the candidate note (game styles but the musing one), else the
// no-candidate note when the recording has game events.
Result<std::string> candidate_note(const Json& pack, const HookReq& req) {
    if (!is_game_style(req.style) || req.style == "game_musing") return std::string();
    std::vector<StoryMoment> kept;
    for (auto& m : collect_story_moments(req.projected, req.recent_kinds))
        if (moment_fits_style(req.style, m.kind)) kept.push_back(std::move(m));
    if (kept.empty()) {
        if (!non_empty_array(member(req.projected, "gameEvents"))) return std::string();
        return fill_prompt_template(pack, "hookNoCandidates", {});
    }
    const auto p = kCandidateView.get();
    const StoryMoment& top = kept.front();
    return fill_prompt_template(pack, "hookCandidates",
                                {{"top", std::string(p[0]) + top.kind + std::string(p[1]) + format_tenths(top.t) +
                                             std::string(p[2]) + top.desc}});
}

}  // namespace

std::string hook_max_len(bool counts_characters, double cps) {
    const double rate = std::isfinite(cps) && cps > 0.5 ? cps : counts_characters ? 4.0 : 2.5;
    const std::int64_t n = std::clamp<std::int64_t>(saturating_int(std::round(rate * 3.2)), counts_characters ? 8 : 5,
                                                    counts_characters ? 18 : 12);
    return std::to_string(n) + (counts_characters ? " characters" : " words");
}

Result<std::string> build_hook_prompt(const Json& pack, const HookReq& req) {
    const NarrationLanguage& language = lookup_narration_language(req.lang);
    const std::string brief =
        trim_unicode_white(req.brief).empty() ? std::string("(none)") : first_chars(req.brief, 600);
    auto prompt = fill_prompt_template(pack, "hookPrompt",
                                       {{"timeline", reduced_timeline(req.projected, req.style).dump()},
                                        {"outDur", format_tenths(req.out_dur)},
                                        {"langName", std::string(language.name)},
                                        {"brief", brief},
                                        {"audience", audience_text(req.audience)},
                                        {"styleNote", std::string(hook_style_note(req.style))},
                                        {"maxLen", hook_max_len(language.counts_characters, req.cps)},
                                        {"coldOpen", cold_open_note(req.projected)}});
    if (!prompt) return prompt;
    std::string out = std::move(*prompt);
    for (auto note : {&build_log_review_note, &build_quest_route_note, &build_loot_roll_note}) {
        auto text = note(pack, req.projected);
        if (!text) return text;
        out += *text;
    }
    auto candidates = candidate_note(pack, req);
    if (!candidates) return candidates;
    out += *candidates;
    auto cuts = build_cuts_note(pack, req.projected);
    if (!cuts) return cuts;
    return out + *cuts;
}

Result<Json> director_hook_prompt(const Json& payload, const Json& pack) {
    return run_frame(cmd::director_hook_prompt, payload, &read_hook_req,
                     [&](const HookReq& req) { return as_json(build_hook_prompt(pack, req)); });
}

Result<Json> director_hook_kind(const Json& payload, const Json&) {
    if (!payload.is_object()) return fail_text("director_hook_kind: at");
    const auto at = payload.find("at");
    if (at == payload.end() || !at->is_number() || !std::isfinite(at->get<double>()))
        return fail_text("director_hook_kind: at");
    const auto projected = payload.find("projected");
    const auto style = payload.find("style");
    return Json(classify_hook_kind(projected == payload.end() ? Json() : *projected,
                                   style != payload.end() && style->is_string() ? style->get_ref<const std::string&>()
                                                                                : std::string_view(),
                                   at->get<double>()));
}

}  // namespace velkaro::director
