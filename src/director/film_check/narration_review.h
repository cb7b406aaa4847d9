// The narration review's reply turned into film-check issues (the review's own module
// completes the reading of the reply's issues and scores).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "director/film_check/film_records.h"
#include "util/result.h"

namespace velkaro::film_check {

struct NarrationReview {
    std::vector<FilmIssue> issues;  // "narration_review" / "narration_flat", in merge order
    std::optional<double> mean;     // mean of the reply's three scores, when all three are given
};

// Fails with "film_review: the model's reply is not JSON" when even the lenient reader
// finds no JSON in the reply.
Result<NarrationReview> build_narration_review_issues(const FilmInput& input, std::string_view reply);

}  // namespace velkaro::film_check
