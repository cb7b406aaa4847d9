// The story beats' writer, critic and revise prompts built from the sheet and its lines.
#include "director/beat_story/prompts.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "director/beat_story/helpers.h"
#include "director/prompt_parts/notes.h"
#include "director/prompt_parts/prompt_parts.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// The member of a story plan's chosen plan that holds its through-line.
VK_PROTECTED_TEXT(kThroughlineKey, "throughline");
// A riff line: lead-in, the stretch's number, separator, the thought.
VK_PROTECTED_TEXT(kRiffLead, "RIFF for S");
VK_PROTECTED_TEXT(kRiffSeparator, ": ");

constexpr std::size_t kPlanValueChars = 240;
constexpr std::size_t kBriefChars = 4000;

// One decimal, the tenth nearest the stored value (ties to even).
std::string plain_tenths(double x) { return fmt::format("{:.1f}", x); }

// The member's string cut to the plan limit; empty for anything else.
std::string plan_text(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return {};
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return {};
    return first_chars(it->get_ref<const std::string&>(), kPlanValueChars);
}

std::optional<double> number_member(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<std::string> riff_line(const Json& riff, const Sheet& sheet) {
    if (!riff.is_object()) return std::nullopt;
    const auto t0 = number_member(riff, "t0");
    const auto t1 = number_member(riff, "t1");
    const std::string thought = plan_text(riff, "thought");
    if (!t0 || !std::isfinite(*t0) || thought.empty()) return std::nullopt;
    const double end = t1 && std::isfinite(*t1) && *t1 > *t0 ? *t1 : *t0 + 20;
    const Stretch* best = nullptr;
    double best_overlap = 0;
    for (const auto& s : sheet.stretches) {
        if (s.state == "riding") continue;
        const double overlap = std::min(end, s.t1) - std::max(*t0, s.t0);
        if (!best || overlap >= best_overlap) {
            best = &s;
            best_overlap = overlap;
        }
    }
    if (!best || !(best_overlap > 0)) return std::nullopt;
    const std::string springboard = plan_text(riff, "springboard");
    std::string line = std::string(kRiffLead.get()) + std::to_string(best->id) + std::string(kRiffSeparator.get()) + thought;
    if (!springboard.empty()) line += " (from 「" + springboard + "」)";
    return line;
}

}  // namespace

Result<std::string> build_beat_plan_block(const Json& pack, const Sheet& sheet, std::string_view story_plan) {
    const std::string_view trimmed = trim_unicode_white(story_plan);
    if (trimmed.empty()) return std::string();
    const auto plan = parse_json_value(trimmed);
    if (!plan || !plan->is_object()) return std::string();
    const auto chosen_it = plan->find("chosen");
    if (chosen_it == plan->end()) return std::string();
    const Json& chosen = *chosen_it;
    std::vector<std::string> lines;
    if (chosen.is_object()) {
        if (auto v = plan_text(chosen, kThroughlineKey.get()); !v.empty()) lines.push_back("THROUGHLINE: " + v);
        if (auto v = plan_text(chosen, "stance"); !v.empty()) lines.push_back("STANCE: " + v);
        if (const auto r = chosen.find("resonates"); r != chosen.end())
            if (auto v = plan_text(*r, "who"); !v.empty()) lines.push_back("WHO WILL RESONATE: " + v);
        if (const auto riffs = chosen.find("riffs"); riffs != chosen.end() && riffs->is_array())
            for (const auto& riff : *riffs)
                if (auto line = riff_line(riff, sheet)) lines.push_back(std::move(*line));
    }
    if (lines.empty()) return std::string();
    return fill_prompt_template(pack, "beatPlan", {{"plan", join_texts(lines, "\n")}});
}

Result<BeatPromptBody> build_beat_prompt_body(const Json& pack, const BeatPromptInput& in) {
    const Sheet& sheet = in.sheet;
    const NarrationLanguage& lang = lookup_narration_language(in.lang);
    const std::string unit(length_unit_word(lang));

    std::vector<std::string> beat_lines;
    for (const auto& b : sheet.beats)
        beat_lines.push_back(fmt::format("#{} [{}s] {}", b.id, plain_tenths(b.t), join_texts(b.facts, ";")));
    std::vector<std::string> visible;
    for (const auto& v : sheet.visible) visible.push_back("- " + v);

    std::string opener_block;
    if (const std::string_view opener = trim_unicode_white(in.opener); !opener.empty()) {
        auto filled = fill_prompt_template(pack, "beatOpener", {{"opener", std::string(opener)}});
        if (!filled) return std::unexpected(filled.error());
        opener_block = std::move(*filled);
    }
    const std::string_view brief_trimmed = trim_unicode_white(in.brief);
    std::string brief = brief_trimmed.empty() ? std::string("(none)") : first_chars(brief_trimmed, kBriefChars);
    auto plan = build_beat_plan_block(pack, sheet, in.story_plan);
    if (!plan) return std::unexpected(plan.error());

    auto facts = fill_prompt_template(pack, "beatFacts",
                                      {{"beats", join_texts(beat_lines, "\n")},
                                       {"stretches", join_texts(render_stretch_lines(sheet), "\n")},
                                       {"visible", visible.empty() ? std::string("(nothing else)") : join_texts(visible, "\n")},
                                       {"brief", std::move(brief)},
                                       {"plan", std::move(*plan)},
                                       {"opener", std::move(opener_block)}});
    if (!facts) return std::unexpected(facts.error());
    BeatPromptBody body{std::move(*facts), {}};
    if (!sheet.visual_notes.empty()) {
        std::vector<std::string> notes;
        for (const auto& [t, text] : sheet.visual_notes) notes.push_back(fmt::format("[{}s] {}", plain_tenths(t), text));
        auto guidance = fill_prompt_template(pack, "visualNotes", {});
        if (!guidance) return std::unexpected(guidance.error());
        body.facts += "\n\nvisualNotes:\n" + join_texts(notes, "\n") + *guidance;
    }

    auto rules = fill_prompt_template(
        pack, "beatRules", {{"cps", format_tenths(in.cps)}, {"unit", unit}, {"rideMax", std::to_string(sheet.ride_max)}});
    if (!rules) return std::unexpected(rules.error());
    body.rules = std::move(*rules);
    if (!lang.counts_characters) {
        auto names = fill_prompt_template(pack, "foreignNames", {{"langName", std::string(lang.name)}});
        if (!names) return std::unexpected(names.error());
        body.rules += *names;
    }
    auto budget = build_length_budget(pack, "game_musing", sheet.out_dur, lang.counts_characters);
    if (!budget) return std::unexpected(budget.error());
    body.rules += *budget;
    return body;
}

std::string render_script(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        const std::string ref = l.beat      ? fmt::format("beat #{}", *l.beat)
                                : l.stretch ? fmt::format("stretch S{}", *l.stretch)
                                            : std::string("?");
        out.push_back(fmt::format("L{} [{}] {}", i, ref, l.text));
    }
    return join_texts(out, "\n");
}

Result<std::string> build_beat_writer_prompt(const Json& pack, const BeatPromptInput& in) {
    auto body = build_beat_prompt_body(pack, in);
    if (!body) return std::unexpected(body.error());
    const NarrationLanguage& lang = lookup_narration_language(in.lang);
    return fill_prompt_template(pack, "beatWriter",
                                {{"outDur", format_tenths(in.sheet.out_dur)},
                                 {"langName", std::string(lang.name)},
                                 {"facts", std::move(body->facts)},
                                 {"rules", std::move(body->rules)}});
}

Result<std::string> build_beat_critic_prompt(const Json& pack, const BeatPromptInput& in, const std::vector<Line>& lines) {
    auto body = build_beat_prompt_body(pack, in);
    if (!body) return std::unexpected(body.error());
    const NarrationLanguage& lang = lookup_narration_language(in.lang);
    return fill_prompt_template(pack, "beatCritic",
                                {{"outDur", format_tenths(in.sheet.out_dur)},
                                 {"langName", std::string(lang.name)},
                                 {"facts", std::move(body->facts)},
                                 {"script", render_script(lines)}});
}

Result<std::string> build_beat_revise_prompt(const Json& pack, const BeatPromptInput& in, const std::vector<Line>& lines,
                                             const std::vector<Issue>& issues) {
    auto body = build_beat_prompt_body(pack, in);
    if (!body) return std::unexpected(body.error());
    const NarrationLanguage& lang = lookup_narration_language(in.lang);
    return fill_prompt_template(pack, "beatRevise",
                                {{"outDur", format_tenths(in.sheet.out_dur)},
                                 {"langName", std::string(lang.name)},
                                 {"problems", join_texts(render_issue_lines(issues), "\n")},
                                 {"script", render_script(lines)},
                                 {"facts", std::move(body->facts)},
                                 {"rules", std::move(body->rules)}});
}

}  // namespace velkaro::director
