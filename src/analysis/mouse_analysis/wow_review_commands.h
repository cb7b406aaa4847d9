// The WoW review and coaching commands' work: the log review of a recording, the
// crowd-control teaching moments, and the coach add-on's decisions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game_parsers/common/game_event.h"
#include "game_parsers/wow_review.h"
#include "util/result.h"

namespace velkaro::analysis {

// Reads the log (last stamp and skew only; no overlap check) and reviews it. Error:
// "Failed to read game log: {}".
Result<std::optional<game_parsers::WowLogReview>> wow_log_review(const std::string& log_path, std::uint64_t base_ms,
                                                                 std::uint64_t duration_ms, std::int32_t tz_minutes);

// The freeze-frame candidates of a "泰坦怀旧服" client's log; empty for other clients.
Result<std::vector<game_parsers::CcFreezeFrame>> wow_teach_moments(const std::string& log_path, std::uint64_t base_ms,
                                                                   std::uint64_t duration_ms,
                                                                   const std::string& player_name,
                                                                   std::int32_t tz_minutes, bool known_has_trinket);

// The coach add-on's decisions for the recording; empty when there is no add-on file or
// nothing usable in it.
std::vector<game_parsers::CoachDecisionEntry> review_coach_decisions(
    const std::string& log_path, std::uint64_t base_ms, std::uint64_t duration_ms, const std::string& player_name,
    const std::vector<game_parsers::GameHighlightEvent>& events);

}  // namespace velkaro::analysis
