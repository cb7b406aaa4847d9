// The combat-log parsing command's work: read the log for the recording, pick the
// game's parser, add the version and key-binding facts, run the WoW passes, and keep
// the WoW log's copy beside the video.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game_parsers/common/game_event.h"
#include "game_parsers/keybinds.h"
#include "game_parsers/other_parsers.h"
#include "game_parsers/wow_review.h"
#include "input/mouse_event.h"
#include "util/result.h"

namespace velkaro::analysis {

using game_parsers::GameHighlightEvent;

struct ParseRequest {
    std::string log_path;
    std::uint64_t base_ms = 0;
    std::uint64_t duration_ms = 0;
    std::string player_name;
    std::string game_type;
    std::int32_t tz_minutes = 0;
    std::optional<std::string> video_path;
    // Workers that prepare WoW log lines ahead of the parser's sequential pass: 1 keeps the
    // parse on the calling thread, 0 uses all cores. The events are the same either way.
    std::size_t line_threads = 1;
};

// Key presses (with a key code) and clicks of an input log, in log order.
std::vector<game_parsers::KeyPress> collect_input_records(const MouseLog& events);

// Appends one "situation" event per narration line of a review.
void review_lines_to_events(const std::vector<game_parsers::WowMoment>& lines, std::vector<GameHighlightEvent>& events);

// The worker's body. Errors are those of the reading window.
Result<std::vector<GameHighlightEvent>> parse_game_log_events(const ParseRequest& request);

}  // namespace velkaro::analysis
