// The script-review prompt: the model reviews a finished narration and proposes a limited
// number of edits. For the musing style the builder checks every spoken line itself and
// hands the model the suspect lines, and points it at the lines over the closing ride.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/prompt/requests.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// The chosen plan's through-line, stance and callback (200 characters each) between their
// labels, when that text is longer than 30 bytes; "(none)" when the plan is not an object
// with "chosen" or the text is that short.
std::string review_plan_text(std::string_view plan);
// The note on the narration style, by exact style word.
std::string_view review_style_note(std::string_view style);
// floor(spoken lines / 8), clamped to 3..12.
std::int64_t review_base_edits(std::size_t spoken_lines);

// One flag at most per spoken line, the first rule that fires: goal talk, a persona word the
// persona lacks, the second and later work mention, a listed stock word, a line that talks
// to the viewer, a general truth ("#{} GENERAL TRUTH: {}").
std::vector<std::string> collect_review_flags(const std::vector<DirSeg>& segs, std::string_view persona);
// (general truths, the other flags), each in the order given.
std::pair<std::vector<std::string>, std::vector<std::string>> split_general_truths(const std::vector<std::string>& flags);

// The spoken lines (by their index) holding a name, a number or a date that nothing of
// `projected` (screen texts, typing, clicks, speech) nor the person's brief shows in any
// of its forms (shown_facts.h), each with what is missing.
std::vector<std::string> collect_unbacked_claims(const std::vector<DirSeg>& segs, const Json& projected,
                                                 std::string_view brief = {});

struct ReviewFlags {
    std::string text;            // the flags value of the template, possibly empty
    std::int64_t max_edits = 0;  // the edit budget after the flags widened it
};
// The flags value: in every style the names and numbers nothing in the recording shows
// (each widens the budget, to 18); for style "game_musing" also the other flags, the
// general truths when more than two, the moving-tail note when more than four lines follow
// the last moving stretch that starts at 0.6 × outDur or later and ends within 30 s of the
// end; with the budget grown by the extra general truths (to 18) and the tail lines (to 20).
ReviewFlags build_review_flags(const ReviewReq& req, std::int64_t base_edits);

// "scriptReview" filled with outDur, styleNote, plan, persona (1500 characters or "(none)"),
// facts, flags, script, maxEdits and langName, in this order. `req.projected` has already
// had its moving stretches turned into game events for the musing style.
Result<std::string> build_review_prompt(const Json& pack, const ReviewReq& req);

// `director_claim_check`: {lines: [text], projected, brief} → for each line the claims
// nothing of the recording shows (unsupported_claims of shown_facts.h), in its order.
Result<Json> director_claim_check(const Json& payload, const Json& pack);
Result<Json> director_review_prompt(const Json& payload, const Json& pack);

}  // namespace velkaro::director
