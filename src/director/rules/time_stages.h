// Stages of the post-processing pass that move evidence times and segment starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/requests.h"

namespace velkaro::director {

// Removes the extra field "pre" from every segment unless the style is "game_musing".
void drop_pre_fields(std::vector<DirSeg>& segs, std::string_view style);

// The comparable key of an evidence label: trimmed, without a leading "typed ", before
// " @ ", after the last " → ", white space removed, lower-cased.
std::string evidence_mark_key(std::string_view text);

struct EvidenceMarkKey {
    double t = 0;
    std::string key;
};
// Finite marks whose key has at least two characters, in list order.
std::vector<EvidenceMarkKey> collect_evidence_mark_keys(const std::vector<EvMark>& marks);

// Moves a segment's `at` later to the closest mark (within 20 s of its start) whose key
// matches its `ev`. Appends one log line when it moved any.
void align_at_to_evidence_marks(std::vector<DirSeg>& segs, const std::vector<EvMark>& marks,
                                std::vector<std::string>& log);

// Moves a segment's start to 0.8 s after its result (its `at`, else the first click in
// (start + 1.5, end − minSlot)) when that gains more than 0.3 s. Appends one log line.
void shift_starts_after_result_clicks(std::vector<DirSeg>& segs, const std::vector<double>& result_clicks,
                                      double min_slot, std::vector<std::string>& log);

// The far-move count (> 3 s past the snapshot) and the details " | +4.0s→12.8s「…」 , …"
// of the six largest moves.
std::pair<std::size_t, std::string> describe_start_shifts(const std::vector<DirSeg>& segs,
                                                          const std::vector<double>& snapshot);

}  // namespace velkaro::director

namespace velkaro::director {

// game_musing: kept segments end at their numeric "pre" time (start pulled back to keep
// minSlot, the next start pushed where there is room, silent gap segments inserted); a
// "pre" that cannot be honoured is removed.
void end_segments_at_pre_times(std::string_view style, double min_slot, std::vector<DirSeg>& segs,
                               std::vector<std::string>& log);

}  // namespace velkaro::director
