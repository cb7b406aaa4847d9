// The prompt that fills the gaps of a cut monologue, and its command.
#include <cmath>

#include <fmt/format.h>

#include "director/prompt/builders.h"
#include "director/prompt/frame.h"
#include "director/prompt/helpers.h"
#include "director/prompt/monologue_prompt.h"
#include "director/prompt_parts/opening_rules.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/rules/classifiers.h"
#include "kernel/command_names.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Around the brief, and around the numbered narration.
VK_PROTECTED_WORDS(kRepairPieces, "\nThe user's brief (keep the fills true to it):\n", "\n",
                   "\nThe narration, gaps marked:\n", "\n");
VK_WORD_LIST_VIEW(kRepairView, kRepairPieces);

// "THROUGHLINE: …\nSTANCE: …\n" from the plan's chosen entry; empty when the plan is not an
// object with "chosen".
std::string throughline_note(std::string_view plan) {
    const auto parsed = parse_json_value(plan);
    if (!parsed || !parsed->is_object()) return {};
    const auto chosen = parsed->find("chosen");
    if (chosen == parsed->end()) return {};
    const auto member = [&](const std::string& key) -> std::string {
        if (!chosen->is_object()) return {};
        const auto it = chosen->find(key);
        return it != chosen->end() && it->is_string() ? first_chars(it->get_ref<const std::string&>(), 200) : std::string();
    };
    return fmt::format("THROUGHLINE: {}\nSTANCE: {}\n", member(std::string(story_plan_headline_key())), member("stance"));
}

Json time_or_null(double x) { return std::isfinite(x) ? Json(x) : Json(); }

}  // namespace

std::string format_gap_line(const MonologueGap& gap, std::size_t number, double cps, bool counts_characters,
                            const std::vector<std::string>& facts) {
    const double rate = cps > 0.5 ? cps : 4.0;
    const double dur = gap.end - gap.start;
    const std::int64_t most = std::max<std::int64_t>(saturating_int(std::floor(rate * dur * 0.85)), 6);
    const std::int64_t fewest = saturating_int(std::round(static_cast<double>(most) * 0.6));
    const char* sentences = dur <= 8 ? "one sentence" : dur <= 15 ? "two sentences" : "two or three sentences";
    const std::string data = facts.empty() ? std::string() : fmt::format("; data here: {}", fmt::join(facts, "; "));
    return fmt::format("[{}–{}s] ⟨GAP #{}, {} s: {}, about {}–{} {}{}⟩", format_one_decimal(gap.start),
                       format_one_decimal(gap.end), number, format_whole(dur), sentences, fewest, most,
                       counts_characters ? "characters" : "words", data);
}

Result<MonologueRepair> build_monologue_repair_prompt(const Json& pack, const MonoRepairReq& req) {
    const NarrationLanguage& language = lookup_narration_language(req.lang);
    const TimeRanges moving = moving_ranges(req.projected);
    TimeRanges cutscenes;
    if (req.projected.is_object())
        if (const auto it = req.projected.find("cutscenes"); it != req.projected.end())
            cutscenes = collect_number_pairs(*it);

    MonologueRepair out;
    for (const NarrationHole& h : find_narration_holes(req.segments, cutscenes)) {
        const bool on_moving = std::any_of(moving.begin(), moving.end(), [&](const auto& r) {
            return h.start >= r.first + 1.0 && h.end <= r.second + 1.0;
        });
        if (!on_moving) out.gaps.push_back({h.first, h.start, h.end});
    }
    if (out.gaps.empty()) return out;

    const Json timeline = add_moving_events(req.projected, req.style);
    const auto span = analysis::find_activity_span(own_casts_or_timeline(req.own_casts, req.projected), req.out_dur);
    std::vector<EventNote> notes;
    if (timeline.is_object())
        if (const auto it = timeline.find("gameEvents"); it != timeline.end()) notes = collect_event_notes(*it);

    std::vector<std::string> lines;
    std::size_t k = 0;
    for (std::size_t i = 0; i < req.segments.size(); ++i) {
        if (k < out.gaps.size() && out.gaps[k].index == i) {
            const auto& g = out.gaps[k];
            lines.push_back(format_gap_line(g, k, req.cps, language.counts_characters,
                                            format_window_event_notes(notes, g.start, g.end, 4)));
            ++k;
            continue;
        }
        const DirSeg& s = req.segments[i];
        const std::string_view text = trim_unicode_white(s.narration);
        if (s.keep && !text.empty()) lines.push_back(fmt::format("[{}s] {}", format_one_decimal(s.t_start), text));
    }

    const std::string lang_name(language.name);
    auto head = fill_prompt_template(pack, "monologueRepair", {{"outDur", format_tenths(req.out_dur)}, {"langName", lang_name}});
    if (!head) return std::unexpected(std::move(head.error()));
    std::string prompt = std::move(*head);
    // The game's own spelling of its names, for a game only.
    if (!language.counts_characters && (req.style.starts_with("game") || req.projected.contains("gameEvents"))) {
        auto names = fill_prompt_template(pack, "foreignNames", {{"langName", lang_name}});
        if (!names) return std::unexpected(std::move(names.error()));
        prompt += *names;
    }
    const auto p = kRepairView.get();
    if (!trim_unicode_white(req.brief).empty()) prompt += std::string(p[0]) + first_chars(req.brief, 2500) + std::string(p[1]);
    prompt += "\n" + throughline_note(req.story_plan);
    auto state = build_state_lines(pack, span, moving, 0, req.out_dur);
    if (!state) return std::unexpected(std::move(state.error()));
    prompt += *state;
    prompt += std::string(p[2]) + join_lines(lines) + std::string(p[3]);
    out.prompt = std::move(prompt);
    return out;
}

Result<Json> director_monologue_repair_prompt(const Json& payload, const Json& pack) {
    return run_frame(cmd::director_monologue_repair_prompt, payload, &read_mono_repair_req,
                     [&](const MonoRepairReq& req) -> Result<Json> {
                         auto r = build_monologue_repair_prompt(pack, req);
                         if (!r) return std::unexpected(std::move(r.error()));
                         Json gaps = Json::array();
                         for (const auto& g : r->gaps)
                             gaps.push_back(Json::array({g.index, time_or_null(g.start), time_or_null(g.end)}));
                         return Json{{"prompt", std::move(r->prompt)}, {"gaps", std::move(gaps)}};
                     });
}

}  // namespace velkaro::director
