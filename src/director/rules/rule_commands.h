// The rule commands through which the pages edit a narration plan: text rules, review
// edits, unsplit. Each is a pure function of its request value; a failed read answers
// with the command's error text and changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// {"segments", "log"} after the text rules, or "director_text_rules: {}".
Result<Json> director_text_rules(const Json& payload);

// The segment list with segment `idx` joined into the one before it, or
// "director_unsplit: {}" / "director_unsplit: idx".
Result<Json> director_unsplit(const Json& payload);

// One edit of a model review: the segment meant, the problem (quoting the words at fault
// in 「」) and the replacement (empty asks for the line to be dropped).
struct ReviewEdit {
    std::uint64_t i = 0;
    std::string problem;
    std::string text;
};
struct ApplyReviewReq {
    std::vector<DirSeg> segments;
    std::vector<ReviewEdit> edits;
    std::uint64_t max_edits = 0;
};
Result<ReviewEdit> read_review_edit(const Json& v);
Result<ApplyReviewReq> read_apply_review_req(const Json& v);

// The alphanumeric forms of the 「」 quotes of a problem text that have 3 or more characters.
std::vector<std::u32string> collect_quoted_phrases(std::string_view problem);
// Applies at most `limit` edits (1 when 0) that pass their checks; one log line each.
std::vector<std::string> apply_review_edits(std::vector<DirSeg>& segs, const std::vector<ReviewEdit>& edits,
                                            std::uint64_t limit);
// {"segments", "applied", "log"}, or "director_apply_review: {}".
Result<Json> director_apply_review(const Json& payload);

// Whether the segment carries the hold key with the value true.
bool is_flagged(const DirSeg& seg);

}  // namespace velkaro::director
