// The window and whole-film writing prompts and their commands.
#include "director/prompt/window_prompt.h"

#include <cmath>

#include "analysis/activity_span.h"
#include "director/prepare/prepare.h"
#include "director/prompt/builders.h"
#include "director/prompt/helpers.h"
#include "director/prompt/window_parts.h"
#include "director/prompt_parts/opening_rules.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/story_plan_block.h"
#include "director/prompt_parts/writer_prompt.h"

namespace velkaro::director {

namespace {

const Json* member_of(const Json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    const auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

TimeRanges pairs_of(const Json& v, const char* key) {
    const Json* list = member_of(v, key);
    return list ? collect_number_pairs(*list) : TimeRanges{};
}

std::optional<SegmentOverride> segment_override(const std::optional<BudgetOverride>& b) {
    if (!b) return std::nullopt;
    return SegmentOverride{b->seg_min, b->seg_max};
}

// The styles whose later windows get the ledger of what earlier windows said.
bool keeps_narrative_ledger(std::string_view style) {
    return style == "game" || style == "game_fun" || style == "game_epic" || style == "game_musing";
}

// The writer prompt over `view`, the story plan block of window k of n over [w0, w1] and the
// opening rules, appended in that order; false, with the error, at the first that fails.
template <typename Req>
bool append_writer_pieces(std::string& prompt, const Json& pack, const Json& view, const Req& req, double w0, double w1,
                          std::uint64_t k, std::uint64_t n, const Json* cold_open, bool first, Error& error) {
    return append_piece(prompt,
                        assemble_writer_prompt(pack, view, req.lang, req.out_dur, req.style, req.brief, req.cps,
                                               req.force_sparse, segment_override(req.budget_override), req.audience,
                                               false, req.feel),
                        error) &&
           append_piece(prompt, build_story_plan_block(pack, req.story_plan, w0, w1, k, n), error) &&
           append_piece(prompt,
                        build_opening_rules(pack, req.style, req.opener, req.opener_kind, req.hook_at, cold_open, first),
                        error);
}

}  // namespace

Result<WindowPromptResult> build_window_prompt(const Json& pack, const WindowReq& req) {
    const Json& projected = req.projected;
    Json view = window_view(add_moving_events(projected, req.style), req.w0, req.w1);

    if (req.style == "game_musing") {
        const Json* scenes = member_of(projected, "scenes");
        const auto lines = scenes ? progress_lines_of_scenes(*scenes, req.w0, req.w1) : std::vector<std::string>{};
        if (!lines.empty() && view.is_object()) view["progressLines"] = lines;
    }

    const SegmentBudget budget = compute_segment_budget(pairs_of(view, "compressed"), req.w1 - req.w0, req.style,
                                                        req.force_sparse, segment_override(req.budget_override),
                                                        pairs_of(view, "cutscenes"));
    const std::string objectives =
        format_objectives_block(compute_objective_state(req.counter_ticks, req.w0, req.turn_in_cues));

    Error error;
    std::string prompt;
    if (!append_writer_pieces(prompt, pack, view, req, req.w0, req.w1, req.k, req.n, member_of(projected, "coldOpen"),
                              req.k == 0, error))
        return std::unexpected(std::move(error));

    std::string rules;
    if (!append_piece(rules,
                build_window_block(pack, req.w0, req.w1, budget.seg_min, budget.seg_max, req.k, req.n, req.prev_tail,
                                   objectives),
                error))
        return std::unexpected(std::move(error));

    if (req.style == "game_musing") {
        const auto span = analysis::find_activity_span(own_casts_or_timeline(req.own_casts, projected), req.out_dur);
        if (!append_piece(rules, build_state_lines(pack, span, moving_ranges(projected), req.w0, req.w1), error))
            return std::unexpected(std::move(error));
    }
    if ((req.style == "game_fun" || req.style == "game_epic") && req.k != 0) {
        const auto used = count_used_formulas(req.prev_narrations);
        if (!used.empty() &&
            !append_piece(rules, fill_prompt_template(pack, "usedFormulas", {{"list", render_used_formulas(used)}}), error))
            return std::unexpected(std::move(error));
    }
    if (req.style == "game_epic") {
        const std::string kills = pick_count_text(summarize_activity_counts(projected, req.out_dur), "kills");
        if (!append_piece(rules,
                    fill_prompt_template(pack, "epicWindowDuties", {{"ledger", epic_ledger_text(req.k, req.n, kills)}}),
                    error) ||
            (req.out_dur <= 30 && !append_piece(rules, fill_prompt_template(pack, "epicShortPayoff", {}), error)) ||
            !append_piece(rules, fill_prompt_template(pack, "epicDensity", {}), error))
            return std::unexpected(std::move(error));
    }
    if (keeps_narrative_ledger(req.style) && req.k != 0 && !req.prev_narrations.empty()) {
        const std::string said = render_said_lines(req.prev_narrations);
        if (!said.empty() && !append_piece(rules, fill_prompt_template(pack, "narrativeLedger", {{"said", said}}), error))
            return std::unexpected(std::move(error));
    }
    if (req.k != 0) {
        const bool word_language = !lookup_narration_language(req.lang).counts_characters;
        const auto names = collect_names_in_use(req.prev_narrations, word_language);
        std::string list;
        for (std::size_t i = 0; i < names.size(); ++i) list += (i ? "\u3001" : "") + names[i];
        if (!names.empty() && !append_piece(rules, fill_prompt_template(pack, "namesInUse", {{"list", list}}), error))
            return std::unexpected(std::move(error));
    }

    WindowPromptResult out;
    out.prompt = std::move(prompt) + rules;
    out.seg_min = budget.seg_min;
    out.seg_max = budget.seg_max;
    out.pace_secs = budget.pace_secs;
    out.need_spoken = compute_need_spoken(req.style, budget.seg_min);
    return out;
}

Json window_prompt_reply(const WindowPromptResult& r) {
    Json out = Json::object();
    out["prompt"] = r.prompt;
    out["segMin"] = r.seg_min;
    out["segMax"] = r.seg_max;
    out["paceSecs"] = std::isfinite(r.pace_secs) ? Json(r.pace_secs) : Json(nullptr);
    out["needSpoken"] = r.need_spoken;
    return out;
}

Result<std::string> build_whole_film_prompt(const Json& pack, const BuildReq& req) {
    const Json timeline = add_moving_events(req.timeline, req.style);
    Error error;
    std::string prompt;
    if (!append_writer_pieces(prompt, pack, timeline, req, 0, req.out_dur, 0, 1, member_of(req.timeline, "coldOpen"), true,
                              error) ||
        (req.agent_pacing && !append_piece(prompt, fill_prompt_template(pack, "agentPacing", {}), error)))
        return std::unexpected(std::move(error));
    return prompt;
}

Result<Json> director_window_prompt(const Json& payload, const Json& pack) {
    auto req = read_window_req(payload);
    if (!req) return fail("director_window_prompt: {}", req.error().message);
    auto r = build_window_prompt(pack, *req);
    if (!r) return std::unexpected(std::move(r.error()));
    return window_prompt_reply(*r);
}

Result<Json> director_build_prompt(const Json& payload, const Json& pack) {
    auto req = read_build_req(payload);
    if (!req) return fail("director_build_prompt: {}", req.error().message);
    auto r = build_whole_film_prompt(pack, *req);
    if (!r) return std::unexpected(std::move(r.error()));
    return Json(std::move(*r));
}

}  // namespace velkaro::director
