// The whole-film monologue prompt and its command.
#include "director/prompt/monologue_prompt.h"

#include "director/beat_story/beat_sheet.h"
#include "director/prompt/builders.h"
#include "director/prompt/frame.h"
#include "director/prompt_parts/opening_rules.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/story_plan_block.h"
#include "director/prompt_parts/writer_prompt.h"
#include "kernel/command_names.h"

namespace velkaro::director {

namespace {

// (t, "text" when it is a string) of an object with a numeric "t".
std::optional<VisibleScene> read_scene_item(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    const auto t = v.find("t");
    if (t == v.end() || !t->is_number()) return std::nullopt;
    VisibleScene scene{t->get<double>(), std::nullopt};
    if (const auto text = v.find("text"); text != v.end() && text->is_string()) scene.text = text->get<std::string>();
    return scene;
}

std::vector<VisibleScene> collect_scene_items(const Json& projected) {
    std::vector<VisibleScene> out;
    if (!projected.is_object()) return out;
    const auto scenes = projected.find("scenes");
    if (scenes == projected.end() || !scenes->is_array()) return out;
    for (const auto& s : *scenes)
        if (auto item = read_scene_item(s)) out.push_back(std::move(*item));
    return out;
}

}  // namespace

Result<std::string> build_monologue_prompt(const Json& pack, const MonologueReq& req) {
    const Json timeline = add_moving_events(req.projected, req.style);
    auto prompt = assemble_writer_prompt(pack, timeline, req.lang, req.out_dur, req.style, req.brief, req.cps, false,
                                         std::nullopt, req.audience, true, req.feel);
    if (!prompt) return prompt;
    std::string out = std::move(*prompt);

    auto plan = build_story_plan_block(pack, req.story_plan, 0, req.out_dur, 0, 1);
    if (!plan) return plan;
    out += *plan;

    const Json* cold_open = nullptr;
    if (req.projected.is_object())
        if (const auto it = req.projected.find("coldOpen"); it != req.projected.end()) cold_open = &*it;
    auto opening = build_opening_rules(pack, req.style, req.opener, req.opener_kind, req.hook_at, cold_open, true);
    if (!opening) return opening;
    out += *opening;

    const auto casts = own_casts_or_timeline(req.own_casts, req.projected);
    const auto span = analysis::find_activity_span(casts, req.out_dur);
    auto state = build_state_lines(pack, span, moving_ranges(req.projected), 0, req.out_dur);
    if (!state) return state;
    out += *state;

    if (req.style == "game_musing") {
        const Sheet sheet = build_beat_sheet(req.projected, collect_scene_items(req.projected), casts, req.out_dur);
        if (!sheet.visible.empty()) {
            std::vector<std::string> lines;
            for (const auto& fact : sheet.visible) lines.push_back("- " + fact);
            auto facts = fill_prompt_template(pack, "visibleFacts", {{"list", join_lines(lines)}});
            if (!facts) return facts;
            out += *facts;
        }
    }
    return out;
}

Result<Json> director_monologue_prompt(const Json& payload, const Json& pack) {
    return run_frame(cmd::director_monologue_prompt, payload, &read_monologue_req,
                     [&](const MonologueReq& req) { return as_json(build_monologue_prompt(pack, req)); });
}

}  // namespace velkaro::director
