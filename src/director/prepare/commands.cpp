// The preparation and slot-fitting commands.
#include "director/prepare/commands.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "director/prepare/fit.h"
#include "director/prepare/prepare.h"
#include "director/rules/text_forms.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/payload_command.h"
#include "settings/prompt_pack.h"
#include "util/log.h"

namespace velkaro::director {

namespace {

const Json* payload_field(const Json& payload, const char* key) {
    if (!payload.is_object()) return nullptr;
    const auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}

struct KeptLine {
    std::string text;
    double t_start;
    std::optional<double> at;
};

void log_pull_forward(const std::vector<KeptLine>& before, const std::vector<DirSeg>& after) {
    static const auto log = log_for("director_fit");
    if (!log->should_log(spdlog::level::info)) return;
    for (const auto& e : before) {
        const auto it = std::ranges::find_if(after, [&](const DirSeg& s) { return s.narration == e.text; });
        if (it == after.end()) continue;
        if (!(it->t_start < e.t_start - 1.0)) continue;
        const std::string detail = e.at ? fmt::format("{:.1f}s, spoken {:.1f}s after it", *e.at, e.t_start - *e.at) : "none";
        log->info("[Fit] moved earlier: \"{}\" {:.1f}s → {:.1f}s (its moment on arrival at={})", first_chars(e.text, 16), e.t_start,
                  it->t_start, detail);
    }
}

}  // namespace

Result<Json> director_prepare(const Json& payload) {
    auto req = read_prepare_req(payload);
    if (!req) return fail("director_prepare: bad payload: {}", req.error().message);
    return write_prepare_result(prepare_director_facts(std::move(*req)));
}

Result<Json> director_objective_state(const Json& payload) {
    const Json* at = payload_field(payload, "at");
    if (!at || !at->is_number()) return fail_text("director_objective_state: at");
    std::vector<CounterTick> ticks;
    if (const Json* v = payload_field(payload, "counterTicks"))
        if (auto r = parse_counter_tick_list(*v)) ticks = std::move(*r);
    std::vector<TurnInCue> cues;
    if (const Json* v = payload_field(payload, "turnInCues"))
        if (auto r = parse_turn_in_cue_list(*v)) cues = std::move(*r);
    return Json(format_objectives_block(compute_objective_state(ticks, at->get<double>(), cues)));
}

Result<Json> director_stale_claims(const Json& payload) {
    // An absent list is read as null, and refused as one.
    const Json* segs_json = payload_field(payload, "segments");
    auto segs = parse_dir_seg_list(segs_json ? *segs_json : Json(nullptr));
    if (!segs) return fail("director_stale_claims: {}", segs.error().message);
    std::vector<double> done_at;
    if (const Json* v = payload_field(payload, "doneAt"))
        if (auto r = parse_f64_list(*v)) done_at = std::move(*r);
    Json out = Json::array();
    for (const auto& c : find_stale_claims(*segs, done_at, 1.0)) out.push_back(write_stale_claim(c));
    return out;
}

Result<Json> director_fit_slots(const Json& payload) {
    auto req = read_fit_req(payload);
    if (!req) return fail("director_fit_slots: {}", req.error().message);
    FitSlotsResult result;
    if (req->only_overlong) {
        result.segments = std::move(req->segments);
    } else {
        std::vector<KeptLine> before;
        for (const auto& s : req->segments)
            if (is_spoken(s)) before.push_back({s.narration, s.t_start, s.at});
        result = fit_narration_slots(std::move(req->segments), req->out_dur, req->cps_cjk, req->cps_latin, req->seams);
        log_pull_forward(before, result.segments);
    }
    for (std::size_t i = 0; i < result.segments.size(); ++i)
        if (is_line_overlong(result.segments, i, req->out_dur, req->cps_cjk, req->cps_latin)) result.overlong.push_back(i);
    return write_fit_slots_result(result);
}

Result<Json> director_overlong_prompt(const Json& payload, const Json& pack) {
    auto req = read_overlong_req(payload);
    if (!req) return fail("director_overlong_prompt: {}", req.error().message);
    OverlongPromptResult out;
    for (std::uint64_t idx : req->idxs)
        if (auto item = build_overlong_item(req->segments, idx, req->keep_words, req->out_dur, req->cps_cjk, req->cps_latin))
            // A line already within its budget cannot be shortened to fit: asking for it
            // would tell the model that a line of 4 characters is longer than 6.
            if (item->units > static_cast<std::size_t>(std::max<std::int64_t>(item->max, 0))) out.items.push_back(std::move(*item));
    auto prompt = build_overlong_repair_prompt(pack, out.items, req->unit);
    if (!prompt) return std::unexpected(prompt.error());
    auto retry = build_overlong_retry_suffix(pack, req->unit);
    if (!retry) return std::unexpected(retry.error());
    out.prompt = std::move(*prompt);
    out.retry_suffix = std::move(*retry);
    return write_overlong_prompt_result(out);
}

Result<void> register_prepare_commands() {
    return app::register_payload_commands(app::CommandKind::Async, {
        {cmd::director_prepare, &director_prepare},
        {cmd::director_objective_state, &director_objective_state},
        {cmd::director_stale_claims, &director_stale_claims},
        {cmd::director_fit_slots, &director_fit_slots},
        {cmd::director_overlong_prompt, [](const Json& p) { return director_overlong_prompt(p, settings::director_pack()); }},
    });
}

}  // namespace velkaro::director
