// The narration-writing prompt: from a recording's projected timeline (whole, cut to one
// window, or for a monologue) and the request's values, the sections of the prompt in
// their fixed order, each a filled template of the prompt pack. The first template that
// cannot be filled ends the prompt with its error; no partial text is returned.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/prompt_parts/prompt_parts.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

struct WriterPromptRequest {
    const Json* pack = nullptr;
    Json projected;  // the projected timeline; any non-object reads as {}
    std::string lang;
    double out_dur = 0;
    std::string style;
    std::string brief;
    double cps = 0;
    bool force_sparse = false;
    std::optional<SegmentOverride> budget_override;
    std::string audience;
    bool monologue = false;
    std::string feel;
};

// The style table under its other name.
inline const StyleProfile& style_profile(std::string_view style) { return lookup_style_profile(style); }

// A speaking rate the prompt can show: rates not above 0.5 (and non-finite ones) take the
// language's default (4 characters or 2.5 words a second).
double usable_speaking_rate(double cps, bool counts_characters);

// The musing style's fight summaries: the player's own casts inside each fight span folded
// into one synthetic "spell_cast" event.
std::vector<Json> build_cast_chains(const std::vector<Json>& events);

// "@{t}s — {text}" and "@{start}s–{end}s (the expedition rests)".
std::string format_trial(double t, std::string_view text);
std::string format_rest_span(double start, double end);

// The digest strings of the timeline: the member when it is a non-empty string, else "(none)".
std::string counter_text_or_none(const Json& projected, std::string_view key);

Result<std::string> assemble_writer_prompt(const WriterPromptRequest& req);
Result<std::string> assemble_writer_prompt(const Json& pack, const Json& projected, std::string_view lang,
                                           double out_dur, std::string_view style, std::string_view brief, double cps,
                                           bool force_sparse, std::optional<SegmentOverride> budget_override,
                                           std::string_view audience, bool monologue, std::string_view feel);

}  // namespace velkaro::director
