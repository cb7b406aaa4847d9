// The WoW review and coaching commands' work: the log review of a recording, the
// crowd-control teaching moments, and the coach add-on's decisions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game_parsers/common/game_event.h"
#include "game_parsers/wow_review.h"
#include "platform/shell.h"
#include "util/json.h"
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

namespace velkaro::analysis {

// True when an input-log element belongs to a WoW client: its "proc" plus ".exe" is a
// client's executable name, or its "app" is "World of Warcraft" (ASCII case ignored).
bool input_log_mentions_wow(const Json& elements);

// The payload of the two commands below: the value of an inner "payload" key when the
// object has one (one level), else the payload itself.
const Json& effective_payload(const Json& payload);

// Whether the recording at the payload's "videoPath" was made with WoW in use, judged from
// its input log beside it (`<stem>_mouse.json` or `<stem>.velkaro_log.json`, regular files
// only). Every problem with the path or the log answers false.
bool wow_recording_check(const Json& payload);

// Sets the recording HUD's inner size (380 × 96 expanded, 260 × 40 collapsed); nothing
// when the HUD is not open. Errors are the window system's.
Result<void> record_hud_resize(platform::Shell* shell, const Json& payload);

}  // namespace velkaro::analysis
