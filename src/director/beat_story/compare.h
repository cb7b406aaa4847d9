// Whether a revised set of beat lines is better than the set before it.
#pragma once

#include <utility>
#include <vector>

#include "director/beat_story/records.h"
#include "util/json.h"

namespace velkaro::director {

struct RevisionScore {
    double fixed = 0;    // weight of the problems the revision removed
    double regress = 0;  // weight of the problems it brought in
};

// Weights: fact 3, invented 2, anything else 1. An issue on a line whose text the other
// version also holds counts for nothing (so deleting a flagged line fixes its issue).
RevisionScore score_beat_revision(const std::vector<Line>& prev_lines, const std::vector<Issue>& prev_issues,
                                  const std::vector<Line>& next_lines, const std::vector<Issue>& next_issues);

// The compare command's reply {"accept", "fixed", "regress"} for its (unwrapped) payload
// holding the version objects "prev" and "next". Never fails.
Json compare_beat_versions(const Json& payload);

}  // namespace velkaro::director
