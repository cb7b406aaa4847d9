// The installed narration review builder and its run.
#include "director/film_check/narration_review.h"

#include "kernel/installed.h"

namespace velkaro::film_check {
namespace {

app::Installed<NarrationReviewBuilder> g_builder;

}  // namespace

void set_narration_review_builder(NarrationReviewBuilder builder) {
    g_builder.set(std::move(builder));
}

NarrationReviewBuilder narration_review_builder() {
    return g_builder.get();
}

Result<NarrationReview> run_narration_review(const FilmInput& input, std::string_view reply) {
    const auto builder = narration_review_builder();
    if (!builder) return fail_text("film_review: the narration review is not available");
    return builder(input, reply);
}

}  // namespace velkaro::film_check
