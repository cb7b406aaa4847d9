#include "director/film_check/narration_review.h"

#include <mutex>

namespace velkaro::film_check {
namespace {

std::mutex g_mutex;
NarrationReviewBuilder g_builder;

}  // namespace

void set_narration_review_builder(NarrationReviewBuilder builder) {
    std::lock_guard lock(g_mutex);
    g_builder = std::move(builder);
}

NarrationReviewBuilder narration_review_builder() {
    std::lock_guard lock(g_mutex);
    return g_builder;
}

Result<NarrationReview> run_narration_review(const FilmInput& input, std::string_view reply) {
    const auto builder = narration_review_builder();
    if (!builder) return fail_text("film_review: the narration review is not available");
    return builder(input, reply);
}

}  // namespace velkaro::film_check
