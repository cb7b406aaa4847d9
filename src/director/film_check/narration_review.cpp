#include "director/film_check/narration_review.h"

#include "util/json_loose.h"

namespace velkaro::film_check {

Result<NarrationReview> build_narration_review_issues(const FilmInput&, std::string_view reply) {
    auto found = find_json_with_key(reply, "issues");
    if (!found) found = parse_json_loose(reply);
    if (!found) return fail_text("film_review: the model's reply is not JSON");
    // The reply's issues and scores are read by the review's own rules, which this build
    // does not have yet: say so rather than report a review that found nothing.
    return fail_text("film_review: this build cannot read the review's findings");
}

}  // namespace velkaro::film_check
