// The narration review of a film: the film check's request read the way the review prompt
// reads it (with the draft trace), and the text model's reply to that prompt turned into
// film-check issues: one per criticised line (at most five), and one about the narration
// as a whole when the model's mean score is low.
//
// What this build does not yet have: the facts of the recording (the facts block of the
// draft's projected timeline) and its story moments. Without facts, a criticism that a
// line is "wrong" cannot cite the log and is dropped, and a low score always gives the
// flat-narration issue.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "director/film_check/film_records.h"
#include "director/film_check/narration_review.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::film_review {

struct ReviewContext {
    film_check::FilmInput input;  // only the fields the review reads
    std::optional<Json> trace;    // the parsed draft trace
};

// Copies what the review reads and fills a blank style, brief, persona or opener from the
// draft trace (a file whose name ends "_draft_trace.json"). Never fails.
ReviewContext resolve_review_input(const film_check::FilmInput& input);

// The lines the prompt numbers "#0", "#1", ...: non-blank text, end after start, by start.
std::vector<film_check::Span> collect_reviewable_lines(const film_check::FilmInput& input);

// The three marks of the reply for the style, each a number from 1 to 10; their mean when
// all three are usable.
std::optional<double> collect_review_scores(const Json& answer, std::string_view style);

// Whether a "wrong" or "invented" criticism may stand: the disputed words are in the line
// and in neither the facts nor the brief, and (for "wrong") the cited log words are in the
// facts and are not the disputed words. Keys are compact forms.
struct ClaimGate {
    bool stands = false;
    bool in_line = false;
    bool in_evidence = false;
    bool record_ok = false;
};
ClaimGate claim_gate(std::string_view kind, std::string_view claim, std::string_view record, std::string_view line,
                     std::string_view facts_key, std::string_view brief_key);

// Letters and digits only (Unicode Alphabetic or numeric), case kept.
std::string alnum_text(std::string_view text);
// Whether the text holds a CJK unified ideograph (U+4E00..U+9FFF).
bool has_cjk(std::string_view text);

Result<film_check::NarrationReview> build_narration_review_issues(const film_check::FilmInput& input,
                                                                  std::string_view reply);

}  // namespace velkaro::film_review
