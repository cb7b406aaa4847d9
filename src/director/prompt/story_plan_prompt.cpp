// The story-plan prompt from a reduced timeline, the language, the length, the brief and
// the style's flavour.
#include "director/prompt/story_plan_prompt.h"

#include "director/prompt/helpers.h"
#include "director/prompt_parts/casts.h"
#include "director/prompt_parts/facts.h"
#include "director/prompt_parts/game_events.h"
#include "director/prompt_parts/game_notes.h"
#include "director/prompt_parts/notes.h"
#include "director/prompt_parts/opening_rules.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/pvp.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kHeadFun,
                  "Style: light-hearted game commentary. Find the comedy the recording really holds (the "
                  "mishaps, the timing, the small absurdities) and plan a story that pays it off.\n");
VK_PROTECTED_TEXT(kHeadEpic,
                  "Style: an epic chronicle of the play. Plan the recording as a saga: a quest with a goal, "
                  "trials that grow harder, a turning point and a hard-won end. Every chapter must rest on a "
                  "real moment of the recording; keep the grandeur in the telling, never in invented deeds.\n");
VK_PROTECTED_TEXT(kHeadMusing,
                  "Style: a quiet first-person musing over the play. The narrator is the player, thinking aloud "
                  "while the game goes on: small observations, half-serious thoughts, a life outside the game "
                  "that the play now and then brushes against. There is no audience to entertain and nothing "
                  "to teach; the voice is calm, honest and a little wry.\n"
                  "Plan the musing as one line of thought that the recording carries from start to end:\n"
                  "- a through-line: the one thing the player keeps coming back to, said in a single plain "
                  "sentence;\n"
                  "- a stance: how the player looks at it (amused, tired, stubborn, tender), kept the same "
                  "throughout;\n"
                  "- turns: the few moments where the thought shifts because of what happens on screen, each "
                  "tied to its time;\n"
                  "- chapters that follow the recording in order, each with the question it holds and how it "
                  "ends;\n"
                  "- riffs: short side thoughts that spring from a moment on screen, wander off and hand back "
                  "to the play;\n"
                  "- a callback: a phrase from the opening that the ending returns to.\n"
                  "Stay with what the recording shows: moving from place to place, repeating a task, a fight, "
                  "a death, a counter creeping up. The musing grows out of those plain facts; it never invents "
                  "events, places or people, and it never explains game mechanics to the listener.\n"
                  "Long stretches of travel or repetition are not empty: they are where the thought can "
                  "breathe. Plan them as room for riffs rather than as gaps to fill with play-by-play.\n"
                  "Avoid the stock devices of commentary: no greetings, no questions to the viewer, no "
                  "promises of what comes next, no summaries of what was just seen, no moral at the end.\n");
VK_PROTECTED_TEXT(kHeadDefault,
                  "Style: narrate what the recording shows in order, for a viewer who was not there. Plan a "
                  "story with a clear start, the moments that matter and an ending that lands.\n");
VK_PROTECTED_TEXT(kPvpLeadIn, "\nHow the player fought in this match (facts):\n");
VK_PROTECTED_TEXT(kGameNotesLeadIn,
                  "\nComic material the game events hold (facts you may build jokes on; never invent more of "
                  "the same kind):\n");
VK_PROTECTED_TEXT(kSceneLeadIn, "\nSystem messages seen on screen: ");

constexpr std::string_view kCallback = "\"callback\":\"\u2026\"";
constexpr std::string_view kRiffs =
    ",\"riffs\":[{\"t0\":28,\"t1\":55,\"springboard\":\"\u2026\",\"thought\":\"\u2026\",\"path\":\"\u2026\","
    "\"handsBackTo\":\"\u2026\"}]";

const Json* member_of(const Json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    const auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

std::vector<Json> array_items(const Json* v) {
    return v && v->is_array() ? std::vector<Json>(v->begin(), v->end()) : std::vector<Json>{};
}

bool is_game_style(std::string_view style) { return style.substr(0, 4) == "game"; }
bool is_cast_style(std::string_view style) { return style == "game" || style == "game_fun" || style == "game_epic"; }
bool is_brief_style(std::string_view style) {
    return style == "game" || style == "game_fun" || style == "game_musing";
}

std::string bullet_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back("- " + l);
    return join_lines(out);
}

}  // namespace

std::vector<std::string> format_plan_candidate_lines(const std::vector<StoryMoment>& moments) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < moments.size(); ++i)
        out.push_back(std::to_string(i + 1) + ". [" + moments[i].kind + "] @" + format_tenths(moments[i].t) +
                      "s \u2014 " + moments[i].desc);
    return out;
}

Result<std::string> build_story_plan_prompt(const Json& pack, const Json& projected, std::string_view lang,
                                            std::string_view style, std::string_view brief, double out_dur) {
    const NarrationLanguage& language = lookup_narration_language(lang);
    const Json* game_events = member_of(projected, "gameEvents");
    const bool games_present = game_events && game_events->is_array() && !game_events->empty();
    const std::vector<Json> events = array_items(game_events);

    // The reduced timeline: ten members copied as they are, then changed per style.
    Json reduced = Json::object();
    for (const char* key : {"events", "speech", "gameEvents", "counters", "turnins", "cutscenes", "compressed", "stalls",
                            "cuts", "visualNotes"})
        if (const Json* v = member_of(projected, key)) reduced[key] = *v;
    if (is_game_style(style) && games_present && reduced.contains("events") && reduced["events"].is_array())
        reduced["events"] = collect_input_events(reduced["events"]);

    Error error;
    std::string musing;
    if (is_cast_style(style)) {
        if (reduced.contains("gameEvents") && reduced["gameEvents"].is_array())
            reduced["gameEvents"] = Json(rank_notable_casts(array_items(&reduced["gameEvents"])));
        if (const Json* scenes = member_of(projected, "scenes"); scenes && scenes->is_array()) {
            Json screen = compact_scene_notes(*scenes, 30);
            if (!screen.empty()) reduced["screenText"] = std::move(screen);
        }
    } else if (style == "game_musing") {
        if (reduced.contains("gameEvents") && reduced["gameEvents"].is_array()) {
            std::vector<Json> situations, others;
            for (const Json& e : array_items(&reduced["gameEvents"])) {
                if (!is_key_event(e)) continue;
                (is_situation_event(e) ? situations : others).push_back(e);
            }
            if (!append_piece(musing, build_musing_facts(pack, situations, !others.empty()), error))
                return std::unexpected(std::move(error));
            reduced["gameEvents"] = Json(std::move(others));
        }
        if (const Json* scenes = member_of(projected, "scenes"); scenes && scenes->is_array()) {
            auto [rest, progress] = split_scene_progress(*scenes);
            const auto messages = split_scene_texts(rest);
            if (!messages.empty()) {
                musing += kSceneLeadIn.get();
                for (std::size_t i = 0; i < messages.size(); ++i) musing += (i ? "; " : "") + messages[i];
            }
            if (!progress.empty()) {
                std::string lines;
                for (std::size_t i = 0; i < progress.size(); ++i) lines += (i ? " | " : "") + progress[i];
                if (!append_piece(musing, fill_prompt_template(pack, "progressMusing", {{"lines", lines}}), error))
                    return std::unexpected(std::move(error));
            }
        }
    }

    std::string body(style == "game_fun"      ? kHeadFun.get()
                     : style == "game_epic"   ? kHeadEpic.get()
                     : style == "game_musing" ? kHeadMusing.get()
                                              : kHeadDefault.get());
    if (is_brief_style(style))
        if (const auto lines = build_pvp_brief(events); !lines.empty())
            body += std::string(kPvpLeadIn.get()) + bullet_lines(lines);
    if (style == "game_fun")
        if (const auto notes = build_game_notes(events); !notes.empty())
            body += std::string(kGameNotesLeadIn.get()) + bullet_lines(notes);
    body += musing;
    if (!append_piece(body, build_log_review_note(pack, projected), error) ||
        !append_piece(body, build_quest_route_note(pack, projected), error) ||
        !append_piece(body, build_loot_roll_note(pack, projected), error))
        return std::unexpected(std::move(error));

    if (is_game_style(style) && style != "game_musing") {
        std::vector<StoryMoment> kept;
        for (auto& m : collect_story_moments(projected, {}))
            if (moment_fits_style(style, m.kind)) kept.push_back(std::move(m));
        if (!kept.empty() &&
            !append_piece(body, fill_prompt_template(pack, "planCandidates", {{"list", join_lines(format_plan_candidate_lines(kept))}}),
                    error))
            return std::unexpected(std::move(error));
        if (games_present && !append_piece(body, fill_prompt_template(pack, "briefWholeRecording", {}), error))
            return std::unexpected(std::move(error));
    }

    std::string flavour = std::move(body);
    if (is_cast_style(style)) {
        const bool zh = lang.size() >= 2 && lang.starts_with("zh");
        auto life = fill_prompt_template(pack, zh ? "lifeLinkSaid_plan" : "lifeLinkUnsaid_plan", {});
        if (!life) return life;
        auto thought = fill_prompt_template(pack, "storyPlanThought", {{"lifeLink", *life}});
        if (!thought) return thought;
        flavour += "\n" + *thought;
    } else if (style == "game_musing") {
        auto persona = fill_prompt_template(pack, "personaGeneral", {});
        if (!persona) return persona;
        flavour += "\n" + *persona;
    }

    std::string timeline = reduced.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!append_piece(timeline, build_visual_notes_note(pack, projected), error)) return std::unexpected(std::move(error));
    const std::string brief_text =
        trim_unicode_white(brief).empty() ? std::string("(none)") : first_chars(brief, 4000);
    auto prompt = fill_prompt_template(pack, "storyPlanPrompt",
                                       {{"timeline", std::move(timeline)},
                                        {"langName", std::string(language.name)},
                                        {"outDur", format_tenths(out_dur)},
                                        // A screen recording is a game only when a game log
                                        // gave its events or the person chose a game style.
                                        {"kind", games_present || is_game_style(style) ? "game recording" : "screen recording"},
                                        {"flavour", std::move(flavour)},
                                        {"brief", brief_text}});
    if (!prompt) return prompt;
    if (style == "game_musing")
        if (const std::size_t at = prompt->find(kCallback); at != std::string::npos)
            prompt->insert(at + kCallback.size(), kRiffs);
    return prompt;
}

Result<Json> director_story_plan_prompt(const Json& payload, const Json& pack) {
    auto req = read_story_plan_req(payload);
    if (!req) return fail("director_story_plan_prompt: {}", req.error().message);
    auto prompt = build_story_plan_prompt(pack, add_moving_events(req->projected, req->style), req->lang, req->style,
                                          req->brief, req->out_dur);
    if (!prompt) return std::unexpected(std::move(prompt.error()));
    return Json(std::move(*prompt));
}

}  // namespace velkaro::director
