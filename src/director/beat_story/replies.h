// Reading what the text models wrote back: the beat script (title, intent, lines) and a
// critic's review of it (issues per line, a story score and its reason).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/beat_story/records.h"

namespace velkaro::director {

struct BeatScript {
    std::string title;
    std::string intent;
    std::vector<Line> lines;  // at least one; each with exactly one of beat and stretch
};

// The script in a free-text reply (the last JSON object holding "lines"), entries that
// make no usable line skipped, a line that continues the one before in the same slot joined
// onto it. Nothing when no usable line is found.
std::optional<BeatScript> parse_beat_script(std::string_view raw);

// The text without its trailing soft punctuation (。，,.…!！?？;；、 and the space).
std::string_view trim_end_soft_punct(std::string_view text);

struct CriticReview {
    std::vector<Issue> issues;  // each on a line below the line count, ordered by line
    double story = 0;           // 0..10, or NaN
    std::string story_why;      // at most 200 characters
};

// The review in a critic's reply (the last JSON object holding "issues"); nothing when
// there is none. `line_count` is the number of lines of the script under review.
std::optional<CriticReview> parse_critic_reply(std::string_view reply, std::uint64_t line_count);

}  // namespace velkaro::director
