// Story moments: the moments of a recording that can carry a film's story (a dungeon
// cleared, a boss beaten or a wipe, the lesson of a fight, a death, a close call, a kill
// taken by others, a near miss or a habit, an objective left hanging), and the hook kind of
// the moment at a chosen time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace velkaro::director {

struct StoryMoment {
    std::string desc;
    std::string kind;  // "wipe", "clear", "boss", "takeaway", "death", "close", "stolen", "near", "habit", "hanging"
    double t = 0;
};

// The rank of a kind in the order above; any other word ranks after "hanging".
int story_moment_rank(std::string_view kind);

// Whether `a` comes before `b`: kinds in `avoid` after all others, then by rank, then by time.
bool story_moment_before(const std::vector<std::string>& avoid, const StoryMoment& a, const StoryMoment& b);

// The moments of the timeline's "gameEvents" (each kind once, its first event) and the
// longest stall (45 s or more) of its "stalls" lines, in story_moment_before's order (a
// stable order). Never fails: anything unreadable gives fewer moments.
std::vector<StoryMoment> collect_story_moments(const Json& projected, const std::vector<std::string>& avoid);

// Copies of the objects of `events` with a numeric "t" within 2.5 s of `at`, both bounds
// included, in order; none when `events` is not an array.
Json collect_events_near(const Json& events, double at);

// The text less its trailing characters that are neither letters nor digits.
std::string trim_trailing_non_alnum(std::string_view text);

// The kind of the first moment within 2.5 s of `at` among the game events near it and the
// stalls, for a style that begins with "game" other than "game_musing"; empty otherwise
// and when no moment lies that near.
std::string classify_hook_kind(const Json& projected, std::string_view style, double at);

}  // namespace velkaro::director
