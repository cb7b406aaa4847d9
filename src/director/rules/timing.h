// When narration is heard: the voice start of a segment, the spoken length of a clause,
// and the rule that removes claims spoken before their evidence.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"

namespace velkaro::director {

inline constexpr double kWordsPerSecond = 2.6;
inline constexpr double kCjkCharsPerSecond = 4.1;
inline constexpr double kLandingDelay = 0.8;

// Seconds a clause takes to speak: ASCII words / 2.6 + ideographs (U+4E00..9FFF) / 4.1.
double spoken_clause_seconds(std::string_view clause);
// When the segment's voice begins: the key word lands 0.8 s after `at`, or the voice starts
// 0.8 s after an `at` inside the span (at least 1 s before its end), else at tStart.
double estimate_voice_start(const DirSeg& seg);

// When each clause of one segment is heard: the voice start plus the spoken length of the
// clauses before it, never beyond the segment's duration (at least 0.5 s).
struct ClauseTiming {
    double base = 0;
    double offset = 0;
    double duration = 0.5;
    static ClauseTiming for_segment(const DirSeg& seg);
    // The clause's time; advances the offset by its spoken length.
    double next(std::string_view clause);
};

using ClauseTest = std::function<bool(std::string_view)>;

struct PrematureWindows {
    double lookback = 0;
    double lookahead = 0;
};
// One flag per clause: the test holds, the key word is absent, nothing backs the clause in
// [t − lookback, t + 1] and evidence follows in (t + 1, t + lookahead].
std::vector<bool> flag_premature_clauses(const std::vector<std::string_view>& clauses, const DirSeg& seg,
                                         const std::vector<double>& evidence, PrematureWindows windows,
                                         const ClauseTest& test);
// Removes premature claims from the kept segments; one note per changed segment.
std::vector<std::string> apply_premature_claim_rule(std::vector<DirSeg>& segs, const std::vector<double>& evidence,
                                                    PrematureWindows windows, const ClauseTest& test,
                                                    std::string_view label);
// The evidence time of talk that belongs at the end: the largest of 0 and every tEnd, less
// 20 s (−20 for an empty plan).
double end_talk_evidence_time(const std::vector<DirSeg>& segs);

}  // namespace velkaro::director
