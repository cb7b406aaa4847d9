// The narration review's reply turned into film-check issues. The review itself belongs to
// the director's review module; the composition root installs its builder here.
#pragma once

#include <functional>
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

// Turns the film check's request and the model's reply into the review's issues, or fails
// with a message the report keeps ("film_review: the model's reply is not JSON").
using NarrationReviewBuilder = std::function<Result<NarrationReview>(const FilmInput&, std::string_view)>;

void set_narration_review_builder(NarrationReviewBuilder builder);
NarrationReviewBuilder narration_review_builder();

// The installed builder's answer; without one, the failure "film_review: the narration
// review is not available".
Result<NarrationReview> run_narration_review(const FilmInput& input, std::string_view reply);

}  // namespace velkaro::film_check
