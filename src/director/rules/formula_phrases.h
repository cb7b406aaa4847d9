// The set phrases of narration: list A (stock turns of phrase a narration should not lean on
// again and again) and list B (filler sentences that carry no fact). The window prompt counts
// and strips them; the narration passes check against the same two lists.
#pragma once

#include <span>
#include <string_view>

namespace velkaro::director {

std::span<const std::string_view> formula_phrases_a();
std::span<const std::string_view> formula_phrases_b();

}  // namespace velkaro::director
