// The narration review of a film: the film check's request read the way the review prompt
// reads it (with the draft trace), and the text model's reply to that prompt turned into
// film-check issues: one per criticised line (at most five), and one about the narration
// as a whole when the model's mean score is low.
// "Wrong" and "invented" criticisms are checked against the facts of the recording (the
// facts block of the draft's projected timeline) and the brief.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "director/film_check/film_records.h"
#include "director/film_check/narration_review.h"
#include "director/film_review/claim_check.h"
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

// The facts text of the draft trace's projected timeline (empty without one): the facts
// block and what the recording shows (its screen text and its own voice).
std::string review_facts(const ReviewContext& ctx);

// The language code of the narration the lines are written in: Chinese when a third of
// their words are Chinese characters, else `given` (English in place of a Chinese one).
std::string narration_language(const std::vector<film_check::Span>& lines, std::string_view given);

// The review's issues against the given facts text (searched line by line and as its
// compact key).
Result<film_check::NarrationReview> review_issues_with_facts(const ReviewContext& ctx, std::string_view facts,
                                                             std::string_view reply);

// The review prompt: the head for the style ("filmReviewTeach" / "filmReviewHuman") and
// "filmReviewTask" filled with the brief excerpt, persona, opener, length, language,
// facts, the numbered script and the answer's JSON shape.
Result<std::string> build_film_review_prompt(const Json& pack, const film_check::FilmInput& input);

// The brief as the prompt shows it: 1700 characters, or 1200 before the task marker and
// 500 from it.
std::string brief_excerpt(std::string_view brief);

// `film_review_prompt`: the payload (or its "payload" member) read as the film check's input.
Result<Json> film_review_prompt(const Json& payload, const Json& pack);
Result<void> register_film_review_commands();

}  // namespace velkaro::film_review
